// The built VST2 library driven through VSTPluginMain with the classic numbers hosts use,
// not through the headers the plug-in is built with (JUCE's own VST2 hosting shares those,
// so it cannot see a wrong constant).

#include "ClassicVst2Host.h"
#include "HostedRenderer.h"
#include "WaitUntil.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <set>
#include <string>
#include <vector>

namespace
{
namespace vst = zorv::test::classic_vst2;
using zorv::test::ClassicVst2Host;

class ClassicVst2HostTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_NE (host.effect(), nullptr) << ZORV_VST2_PATH << ": " << host.load_error();
        host.open();
    }

    // Both arrangements, as the plug-in reports them. They point into the plug-in's memory,
    // which holds as many speakers as the arrangement has channels.
    std::pair<const vst::Arrangement*, const vst::Arrangement*> speaker_arrangements()
    {
        vst::Arrangement* input = nullptr;
        vst::Arrangement* output = nullptr;
        EXPECT_EQ (
            host.dispatch (vst::eff_get_speaker_arrangement, 0, reinterpret_cast<std::intptr_t> (&input), &output), 1);
        return { input, output };
    }

    vst::Pin pin (bool input, int channel)
    {
        vst::Pin properties {};
        EXPECT_EQ (host.dispatch (
                       input ? vst::eff_get_input_properties : vst::eff_get_output_properties, channel, 0, &properties),
                   1);
        return properties;
    }

    ClassicVst2Host host { ZORV_VST2_PATH };
};

// The renderer plays the source for as long as the track exists, so the host must never cut
// the plug-in off after the input falls silent: the framework answers an infinite tail with
// the largest 32-bit number.
TEST_F (ClassicVst2HostTest, ReportsAnEndlessTail)
{
    host.resume();
    EXPECT_EQ (host.dispatch (vst::eff_get_tail_size), std::numeric_limits<std::int32_t>::max());
}

TEST_F (ClassicVst2HostTest, TakesBypassFromTheHost)
{
    host.resume();
    EXPECT_EQ (host.dispatch (vst::eff_set_bypass, 0, 1), 1);
    host.process_block();
    EXPECT_EQ (host.dispatch (vst::eff_set_bypass, 0, 0), 1);
    host.process_block();
}

// The plug-in reads the host's time in every block. With the SMPTE fields marked valid it
// reads them too, and all of it lies within the classic 88 bytes: AddressSanitizer stands
// right behind the host's struct.
TEST_F (ClassicVst2HostTest, ReadsTheHostsTimeWithinItsClassicSize)
{
    auto& time = host.time_info();
    time.sample_pos = 96000.0;
    time.nano_seconds = 1.0e9;
    time.ppq_pos = 4.0;
    time.tempo = 120.0;
    time.bar_start_pos = 4.0;
    time.cycle_start_pos = 0.0;
    time.cycle_end_pos = 16.0;
    time.time_sig_numerator = 3;
    time.time_sig_denominator = 4;
    time.smpte_offset = 80 * 25;
    time.smpte_frame_rate = vst::smpte_25_fps;
    time.samples_to_next_clock = 0;
    time.flags = vst::time_transport_playing | vst::time_nanos_valid | vst::time_ppq_pos_valid | vst::time_tempo_valid |
                 vst::time_bars_valid | vst::time_cycle_pos_valid | vst::time_sig_valid | vst::time_smpte_valid |
                 vst::time_clock_valid;
    host.resume();

    constexpr int blocks = 8;
    for (int block = 0; block < blocks; ++block)
        host.process_block();

    const auto opcodes = host.host_opcodes();
    EXPECT_GE (std::count (opcodes.begin(), opcodes.end(), vst::audio_master_get_time), blocks);
}

// The words the classic effect struct reserves reach the host zeroed, as the interface asks.
TEST_F (ClassicVst2HostTest, HandsOutItsEffectWithTheReservedWordsZeroed)
{
    const auto& effect = *host.effect();
    EXPECT_EQ (effect.real_qualities, 0);
    EXPECT_EQ (effect.off_qualities, 0);
    EXPECT_THAT (effect.future, testing::Each (0));
}

// A host buffer exactly as long as the classic interface makes it, with a guard after it that
// the plug-in must leave alone.
class GuardedBuffer
{
public:
    explicit GuardedBuffer (std::size_t length) : length (length), bytes (length + guard_length, pattern) {}

    char* data() { return bytes.data(); }
    bool guard_intact() const
    {
        return std::all_of (
            bytes.begin() + static_cast<std::ptrdiff_t> (length), bytes.end(), [] (char c) { return c == pattern; });
    }
    // Whether a text at the start ends within the given number of bytes.
    bool terminated_within (std::size_t limit) const
    {
        return std::find (bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t> (limit), '\0') !=
               bytes.begin() + static_cast<std::ptrdiff_t> (limit);
    }

private:
    static constexpr char pattern = 'Z';
    static constexpr std::size_t guard_length = 64;

    std::size_t length;
    std::vector<char> bytes;
};

struct NameReply
{
    const char* name;
    std::int32_t opcode;
    std::size_t length;
    bool may_be_empty;
};

std::ostream& operator<< (std::ostream& stream, const NameReply& reply)
{
    return stream << reply.name;
}

class ClassicVst2Names : public ClassicVst2HostTest, public testing::WithParamInterface<NameReply>
{
};

// Each name the plug-in writes ends within the classic length of the host's buffer, and
// nothing lands after it.
TEST_P (ClassicVst2Names, FitTheClassicBuffers)
{
    const auto& reply = GetParam();
    GuardedBuffer buffer (reply.length);
    host.dispatch (reply.opcode, 0, 0, buffer.data());
    EXPECT_TRUE (buffer.guard_intact());
    EXPECT_TRUE (buffer.terminated_within (reply.length));
    if (! reply.may_be_empty)
        EXPECT_NE (buffer.data()[0], '\0');
}

INSTANTIATE_TEST_SUITE_P (
    Classic,
    ClassicVst2Names,
    testing::Values (NameReply { "EffectName", vst::eff_get_effect_name, vst::max_effect_name_length, false },
                     NameReply { "VendorString", vst::eff_get_vendor_string, vst::max_vendor_string_length, false },
                     NameReply { "ProductString", vst::eff_get_product_string, vst::max_product_string_length, false },
                     NameReply { "ProgramName", vst::eff_get_program_name, vst::max_program_name_length, true },
                     NameReply {
                         "ProgramNameIndexed", vst::eff_get_program_name_indexed, vst::max_program_name_length, true }),
    [] (const testing::TestParamInfo<NameReply>& info) { return std::string (info.param.name); });

// Parameter units fit the classic 8 bytes. (The framework writes parameter names and value
// texts of up to 32 and 24 characters, past the classic limit; hosts give those more room.)
TEST_F (ClassicVst2HostTest, LabelsParametersWithinTheClassicLength)
{
    ASSERT_GT (host.effect()->num_params, 0);
    for (int index = 0; index < host.effect()->num_params; ++index)
    {
        GuardedBuffer buffer (vst::max_parameter_string_length);
        host.dispatch (vst::eff_get_param_label, index, 0, buffer.data());
        EXPECT_TRUE (buffer.guard_intact()) << "parameter " << index;
        EXPECT_TRUE (buffer.terminated_within (vst::max_parameter_string_length)) << "parameter " << index;
    }
}

// The pin properties fill the host's classic 128-byte struct and end there; each label ends
// within its field.
TEST_F (ClassicVst2HostTest, FillsPinPropertiesWithinTheClassicStruct)
{
    for (const auto opcode : { vst::eff_get_input_properties, vst::eff_get_output_properties })
        for (int channel = 0; channel < 2; ++channel)
        {
            GuardedBuffer buffer (sizeof (vst::Pin));
            ASSERT_EQ (host.dispatch (opcode, channel, 0, buffer.data()), 1);
            EXPECT_TRUE (buffer.guard_intact()) << "pin " << channel;
            EXPECT_TRUE (buffer.terminated_within (vst::max_label_length)) << "pin " << channel;
            EXPECT_NE (buffer.data()[0], '\0') << "pin " << channel;
        }
}

struct Layout
{
    const char* name;
    std::int32_t arrangement_type;
    std::vector<std::int32_t> speaker_types; // as the plug-in reports them
};

std::ostream& operator<< (std::ostream& stream, const Layout& layout)
{
    return stream << layout.name;
}

class ClassicVst2Layouts : public ClassicVst2HostTest, public testing::WithParamInterface<Layout>
{
};

// The host sets a layout in classic numbers; the plug-in reports it back in the same
// numbers, for the whole bus and for each pin.
TEST_P (ClassicVst2Layouts, ComeBackInClassicNumbers)
{
    const auto& layout = GetParam();
    vst::Arrangement requested {};
    requested.type = layout.arrangement_type;
    requested.num_channels = static_cast<std::int32_t> (layout.speaker_types.size());
    for (std::size_t i = 0; i < layout.speaker_types.size(); ++i)
        requested.speakers[i].type = layout.speaker_types[i];
    vst::Arrangement input = requested;
    vst::Arrangement output = requested;
    ASSERT_EQ (host.dispatch (vst::eff_set_speaker_arrangement, 0, reinterpret_cast<std::intptr_t> (&input), &output),
               1);
    host.resume();

    const auto [reported_input, reported_output] = speaker_arrangements();
    for (const auto* reported : { reported_input, reported_output })
    {
        ASSERT_NE (reported, nullptr);
        EXPECT_EQ (reported->type, layout.arrangement_type);
        ASSERT_EQ (reported->num_channels, requested.num_channels);
        for (int i = 0; i < reported->num_channels; ++i)
            EXPECT_EQ (reported->speakers[i].type, layout.speaker_types[static_cast<std::size_t> (i)])
                << "speaker " << i;
    }

    for (const bool is_input : { true, false })
        for (int channel = 0; channel < requested.num_channels; ++channel)
        {
            const auto properties = pin (is_input, channel);
            const auto speaker = layout.speaker_types[static_cast<std::size_t> (channel)];
            const auto first_of_pair = speaker == vst::speaker_l || speaker == vst::speaker_ls;
            EXPECT_EQ (properties.arrangement_type, layout.arrangement_type) << "pin " << channel;
            EXPECT_EQ (properties.flags,
                       vst::pin_is_active | vst::pin_use_speaker | (first_of_pair ? vst::pin_is_stereo : 0))
                << "pin " << channel;
        }
}

// The framework names a mono channel C (3), not M.
INSTANTIATE_TEST_SUITE_P (Classic,
                          ClassicVst2Layouts,
                          testing::Values (Layout { "Mono", 0, { 3 } },
                                           Layout { "Stereo", 1, { 1, 2 } },
                                           Layout { "LCR", 6, { 1, 2, 3 } },
                                           Layout { "LCRS", 10, { 1, 2, 3, 9 } },
                                           Layout { "Quadro", 11, { 1, 2, 5, 6 } },
                                           Layout { "FivePointOne", 15, { 1, 2, 3, 4, 5, 6 } }),
                          [] (const testing::TestParamInfo<Layout>& info) { return std::string (info.param.name); });

// A whole session: the plug-in opens, connects to its renderer, runs, takes parameter changes
// from the host and from a drag of its source, and closes. Every opcode it sends to the host
// and every speaker-arrangement number it gives out lies in the classic range.
TEST_F (ClassicVst2HostTest, SpeaksOnlyClassicNumbersFromOpenToClose)
{
    std::set<std::int32_t> arrangement_types, speaker_types, pin_flags;
    const auto note_layout = [&]
    {
        const auto [input, output] = speaker_arrangements();
        for (const auto* arrangement : { input, output })
        {
            ASSERT_NE (arrangement, nullptr);
            arrangement_types.insert (arrangement->type);
            for (int i = 0; i < arrangement->num_channels; ++i)
                speaker_types.insert (arrangement->speakers[i].type);
        }
        for (const bool is_input : { true, false })
            for (int channel = 0; channel < 2; ++channel)
            {
                const auto properties = pin (is_input, channel);
                arrangement_types.insert (properties.arrangement_type);
                pin_flags.insert (properties.flags);
            }
    };
    host.resume();
    note_layout();

    // Started once the host has set the instance up; the instance retries a refused
    // connection about once a second.
    zorv::test::RendererPeer renderer (zorv::test::hosted_renderer_options());
    ASSERT_TRUE (zorv::test::wait_until ([&] { return ! renderer.diffs().empty(); }, 10000));
    const auto channel = renderer.diffs().front().channel;

    for (int block = 0; block < 8; ++block)
        host.process_block();

    // From the host: the gain reaches the renderer.
    host.effect()->set_parameter (host.effect(), 3, 0.5f);
    EXPECT_FLOAT_EQ (host.effect()->get_parameter (host.effect(), 3), 0.5f);
    EXPECT_TRUE (zorv::test::wait_until (
        [&]
        {
            const auto diffs = renderer.diffs();
            return std::any_of (diffs.begin() + 1, diffs.end(), [] (const auto& diff) { return diff.__isset.gain; });
        }));

    // From the plug-in: a drag of its source moves its position parameters as one gesture.
    kx::model::zorvane::Position position;
    position.x = 0.5;
    position.y = 0.0;
    position.z = -0.5;
    ASSERT_TRUE (renderer.drag_begin (channel));
    ASSERT_TRUE (renderer.source_dragged (channel, position));
    ASSERT_TRUE (renderer.drag_end (channel));
    EXPECT_TRUE (zorv::test::wait_until ([&] { return host.received (vst::audio_master_end_edit); }));
    EXPECT_TRUE (host.received (vst::audio_master_begin_edit));
    EXPECT_TRUE (host.received (vst::audio_master_automate));

    for (int block = 0; block < 8; ++block)
        host.process_block();
    EXPECT_EQ (host.dispatch (vst::eff_set_bypass, 0, 1), 1);
    host.process_block();
    EXPECT_EQ (host.dispatch (vst::eff_set_bypass, 0, 0), 1);
    note_layout();
    host.close();

    const auto opcodes = host.host_opcodes();
    ASSERT_FALSE (opcodes.empty());
    EXPECT_EQ (opcodes.front(), vst::audio_master_version);
    for (const auto opcode : opcodes)
    {
        EXPECT_GE (opcode, 0);
        EXPECT_LE (opcode, vst::last_audio_master_opcode);
    }
    for (const auto type : arrangement_types)
    {
        EXPECT_GE (type, vst::speaker_arrangement_user_defined);
        EXPECT_LE (type, vst::speaker_arrangement_102);
    }
    for (const auto type : speaker_types)
    {
        EXPECT_GE (type, vst::speaker_m);
        EXPECT_LE (type, vst::speaker_lfe2);
    }
    for (const auto flags : pin_flags)
    {
        EXPECT_EQ (flags & ~(vst::pin_is_active | vst::pin_is_stereo | vst::pin_use_speaker), 0);
        EXPECT_EQ (flags & (vst::pin_is_active | vst::pin_use_speaker), vst::pin_is_active | vst::pin_use_speaker);
    }
}
} // namespace
