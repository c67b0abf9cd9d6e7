// The built VST2 library driven through VSTPluginMain with the classic numbers hosts use,
// not through the headers the plug-in is built with (JUCE's own VST2 hosting shares those,
// so it cannot see a wrong constant).

#include "ClassicVst2Host.h"
#include "HostedRenderer.h"
#include "WaitUntil.h"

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
