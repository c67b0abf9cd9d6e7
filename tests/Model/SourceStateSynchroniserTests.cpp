/*
 * Tests the functions that turn a source's state into a compact diff and back. quantise and
 * dequantise map doubles in a range onto signed 16-bit codes, pack_colour and unpack_colour fold
 * three components into one integer, and compute_diff builds a SourceDiff while adding to a size
 * estimate. copy_name and apply_diff write a received diff into a source. The helpers build
 * sources whose name is a full name_field_size field padded with NULs. LogCapture counts assertion
 * messages, so misuse the code asserts on is checked without stopping the run, and round trips
 * pass through serialised bytes as a receiver would read them.
 */
#include "Model/SourceStateSynchroniser.h"
#include "Support/ModelValues.h"
#include "Support/TestEnvironment.h"
#include "Support/ThriftBytes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

using namespace kx::model::zorvane;

namespace
{
constexpr double not_a_number = std::numeric_limits<double>::quiet_NaN();

// Pads or cuts text to exactly name_field_size bytes, filling with trailing NULs.
std::string name_field (const std::string& text)
{
    auto field = text;
    field.resize (name_field_size, '\0');
    return field;
}

// Returns the part before the first NUL, or the whole field when it holds none.
std::string visible_text (const std::string& field)
{
    return field.substr (0, field.find ('\0'));
}

// A source as the plug-in keeps it: a channel and a full 128-byte name field.
Source make_source (int channel = 3, const std::string& name = "03 ")
{
    Source source;
    source.channel = channel;
    source.name = name_field (name);
    return source;
}

std::string repeated (const std::string& piece, int count)
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += piece;
    return text;
}

// Builds the exact assertion text LogCapture records, so a test can count failures at one
// assertion site.
std::string assertion_at (int line)
{
    return "JUCE Assertion failure in SourceStateSynchroniser.cpp:" + std::to_string (line);
}
} // namespace

//==============================================================================
namespace
{
struct QuantiseCase
{
    const char* what;
    double value, lo, hi;
    std::int16_t encoded;
};

class Quantise : public testing::TestWithParam<QuantiseCase>
{
};
} // namespace

// The expected codes fit (value - lo) / (hi - lo) * 65535 - 32768 truncated toward zero. For
// example 0.5 in [-1, 1] gives 49151.25 - 32768 = 16383.25, kept as 16383, and -0.5 gives
// -16384.25, kept as -16384.
TEST_P (Quantise, TruncatesTowardZero)
{
    const auto& c = GetParam();
    EXPECT_EQ (quantise (c.value, c.lo, c.hi), c.encoded);
}

// gain_half shows truncation at zero: 0.5 * 65535 - 32768 = -0.5 becomes 0. The bottom of each
// range lands on -32768 and the top on 32767. In wraps_low_bits, 3 in [-1, 1] gives 131070 - 32768
// = 98302, and 98302 - 65536 = 32766.
INSTANTIATE_TEST_SUITE_P (Ranges,
                          Quantise,
                          testing::Values (QuantiseCase { "x_minus_one", -1.0, -1.0, 1.0, -32768 },
                                           QuantiseCase { "x_one", 1.0, -1.0, 1.0, 32767 },
                                           QuantiseCase { "x_zero", 0.0, -1.0, 1.0, 0 },
                                           QuantiseCase { "x_half", 0.5, -1.0, 1.0, 16383 },
                                           QuantiseCase { "x_minus_half", -0.5, -1.0, 1.0, -16384 },
                                           QuantiseCase { "gain_half", 0.5, 0.0, 1.0, 0 },
                                           QuantiseCase { "gain_silence", 0.0, 0.0, 1.0, -32768 },
                                           QuantiseCase { "lfe_four", 4.0, 0.0, 4.0, 32767 },
                                           QuantiseCase { "volume_five", 5.0, 0.0, 5.0, 32767 },
                                           QuantiseCase { "presence_two", 2.0, 0.0, 2.0, 32767 },
                                           // Beyond the range only the low 16 bits of the integer stay.
                                           QuantiseCase { "wraps_low_bits", 3.0, -1.0, 1.0, 32766 },
                                           // NaN and values beyond 32 bits are defined: INT32_MIN's low bits.
                                           QuantiseCase { "nan", not_a_number, 0.0, 1.0, 0 },
                                           QuantiseCase { "huge", 1.0e12, 0.0, 1.0, 0 }),
                          [] (const auto& test) { return std::string (test.param.what); });

namespace
{
struct DequantiseCase
{
    const char* what;
    std::int16_t value;
    double lo, hi;
    double decoded;
};

class Dequantise : public testing::TestWithParam<DequantiseCase>
{
};
} // namespace

// EXPECT_DOUBLE_EQ allows a few units in the last place; DequantiseEnds below tightens the ends to
// exact equality.
TEST_P (Dequantise, MapsBackWithoutRounding)
{
    const auto& c = GetParam();
    EXPECT_DOUBLE_EQ (dequantise (c.value, c.lo, c.hi), c.decoded);
}

// The expected values fit lo + (value + 32768) / 65535 * (hi - lo). Code 0 in [-1, 1] gives -1 + 2
// * 32768 / 65535, just above zero, because 65535 equal steps put no code exactly on the centre.
INSTANTIATE_TEST_SUITE_P (Ranges,
                          Dequantise,
                          testing::Values (DequantiseCase { "low_end_exact", -32768, -1.0, 1.0, -1.0 },
                                           DequantiseCase { "high_end_exact", 32767, -1.0, 1.0, 1.0 },
                                           DequantiseCase {
                                               "zero_is_off_centre", 0, -1.0, 1.0, -1.0 + 2.0 * 32768.0 / 65535.0 },
                                           DequantiseCase { "gain_middle", 0, 0.0, 1.0, 32768.0 / 65535.0 },
                                           DequantiseCase { "presence_top", 32767, 0.0, 2.0, 2.0 }),
                          [] (const auto& test) { return std::string (test.param.what); });

TEST (DequantiseEnds, AreExactBitForBit)
{
    EXPECT_EQ (dequantise (-32768, -1.0, 1.0), -1.0);
    EXPECT_EQ (dequantise (32767, -1.0, 1.0), 1.0);
    EXPECT_EQ (dequantise (32767, 0.0, 2.0), 2.0);
    // 0.5 quantises to 0 and comes back as 32768 / 65535 = 0.5000076, so this round trip drifts by
    // about half a step.
    EXPECT_NEAR (dequantise (quantise (0.5, 0.0, 1.0), 0.0, 1.0), 0.5000076, 1.0e-7);
}

//==============================================================================
TEST (ColourPacking, TruncatesEachComponentIntoItsByte)
{
    Colour colour;
    colour.red = 1.0;
    colour.green = 0.5;
    colour.blue = 0.999;
    // Each component is scaled by 255 and truncated: 0.5 gives 127.5, kept as 127, and 0.999 gives
    // 254.745, kept as 254. Red goes in bits 16 to 23, green in 8 to 15 and blue in 0 to 7.
    EXPECT_EQ (pack_colour (colour), (255 << 16) | (127 << 8) | 254);

    // Unpacking divides each byte by 255, so the truncated green and blue come back lower than
    // they went in.
    const auto back = unpack_colour (pack_colour (colour));
    EXPECT_EQ (back.red, 1.0);
    EXPECT_DOUBLE_EQ (back.green, 127.0 / 255.0);
    EXPECT_DOUBLE_EQ (back.blue, 254.0 / 255.0);
}

TEST (ColourPacking, TopByteStaysZero)
{
    Colour black;
    black.red = black.green = black.blue = 0.0;
    EXPECT_EQ (pack_colour (black), 0);
    // A default-constructed Colour packs to 255 in all three bytes; in both cases the top byte
    // stays 0.
    EXPECT_EQ (pack_colour (Colour {}), 0x00FFFFFF);
}

//==============================================================================
TEST (ComputeDiff, EqualStatesCarryOnlyTheSourceIndex)
{
    const auto source = make_source (7);
    int estimate = 11;
    // With no field changed, the diff serialises to the same bytes as one that sets only
    // source_index, and the estimate is unchanged.
    const auto diff = compute_diff (source, source, 7, estimate);

    EXPECT_EQ (estimate, 11);
    SourceDiff expected;
    expected.source_index = 7;
    EXPECT_EQ (zorv::test::to_bytes (diff), zorv::test::to_bytes (expected));
}

TEST (ComputeDiff, AddsToTheEstimateWithoutResettingIt)
{
    auto changed = make_source();
    changed.gain = 0.5;
    int estimate = 100;
    // compute_diff adds to the estimate it is passed, here 3 for one gain field, so one running
    // total can cover many sources.
    compute_diff (make_source(), changed, 3, estimate);
    EXPECT_EQ (estimate, 103);
}

// One field changed at a time: which diff field it sets and what it adds to the estimate.
namespace
{
// Each row holds a change to apply to a copy, a check that the matching diff field holds the right
// encoded value, and the amount that field alone adds to the estimate.
struct FieldCase
{
    const char* what;
    std::function<void (Source&)> change;
    std::function<bool (const SourceDiff&)> is_set;
    int size;
};

class ComputeDiffField : public testing::TestWithParam<FieldCase>
{
};
} // namespace

TEST_P (ComputeDiffField, SetsOnlyThatFieldAndItsSize)
{
    const auto& c = GetParam();
    const auto old_state = make_source();
    auto new_state = old_state;
    c.change (new_state);

    int estimate = 0;
    const auto diff = compute_diff (old_state, new_state, 3, estimate);

    EXPECT_TRUE (c.is_set (diff));
    EXPECT_EQ (estimate, c.size);
    const auto& set = diff.__isset;
    // Summing the ten isset flags proves that exactly one optional field is set, so one change
    // never drags another field along.
    const int flags = set.name + set.position + set.channel + set.colour + set.gain + set.lfe + set.volume_attenuation +
                      set.presence_attenuation + set.direct_output_channel + set.full_position;
    EXPECT_EQ (flags, 1);
    EXPECT_EQ (diff.source_index, 3);
}

// Channels and 16-bit fields add 3, the packed colour 5, the name Kick 5 (its four bytes plus
// one), one compact coordinate 6 and all three 12. compact_x expects 16383 and gain expects 0 from
// the quantise cases above. colour expects 0x00FFFFFE because the untouched components pack to
// 255.
INSTANTIATE_TEST_SUITE_P (
    Fields,
    ComputeDiffField,
    testing::Values (FieldCase { "channel",
                                 [] (Source& s) { s.channel = 9; },
                                 [] (const SourceDiff& d) { return d.__isset.channel && d.channel == 9; },
                                 3 },
                     FieldCase { "name",
                                 [] (Source& s) { s.name = name_field ("Kick"); },
                                 [] (const SourceDiff& d) { return d.__isset.name && d.name == "Kick"; },
                                 5 },
                     FieldCase { "compact_x",
                                 [] (Source& s) { s.position.x = 0.5; },
                                 [] (const SourceDiff& d)
                                 {
                                     // Only x changed, so only x is set in the compact position; y
                                     // and z stay unset, and apply_diff leaves unset coordinates
                                     // as they were.
                                     return d.__isset.position && d.position.__isset.x && d.position.x == 16383 &&
                                            ! d.position.__isset.y && ! d.position.__isset.z;
                                 },
                                 6 },
                     FieldCase { "compact_all",
                                 [] (Source& s) { s.position.x = s.position.y = s.position.z = -1.0; },
                                 [] (const SourceDiff& d) {
                                     // Every coordinate at -1.0 encodes to the lowest code,
                                     // -32768.
                                     return d.position.__isset.x && d.position.__isset.y && d.position.__isset.z &&
                                            d.position.z == -32768;
                                 },
                                 12 },
                     FieldCase { "colour",
                                 [] (Source& s) { s.colour.blue = 0.999; },
                                 [] (const SourceDiff& d) { return d.__isset.colour && d.colour == 0x00FFFFFE; },
                                 5 },
                     FieldCase { "gain",
                                 [] (Source& s) { s.gain = 0.5; },
                                 [] (const SourceDiff& d) { return d.__isset.gain && d.gain == 0; },
                                 3 },
                     FieldCase { "lfe",
                                 [] (Source& s) { s.lfe = 4.0; },
                                 [] (const SourceDiff& d) { return d.__isset.lfe && d.lfe == 32767; },
                                 3 },
                     FieldCase { "volume_attenuation",
                                 [] (Source& s) { s.volume_attenuation = 5.0; },
                                 [] (const SourceDiff& d)
                                 { return d.__isset.volume_attenuation && d.volume_attenuation == 32767; },
                                 3 },
                     FieldCase { "presence_attenuation",
                                 [] (Source& s) { s.presence_attenuation = 2.0; },
                                 [] (const SourceDiff& d)
                                 { return d.__isset.presence_attenuation && d.presence_attenuation == 32767; },
                                 3 },
                     FieldCase { "direct_output_channel",
                                 [] (Source& s) { s.direct_output_channel = 12; },
                                 [] (const SourceDiff& d)
                                 { return d.__isset.direct_output_channel && d.direct_output_channel == 12; },
                                 3 },
                     FieldCase { "channel_to_none",
                                 [] (Source& s) { s.channel = -1; },
                                 [] (const SourceDiff& d) { return d.__isset.channel && d.channel == -1; },
                                 3 },
                     // A NaN never equals itself, so the field counts as changed on every diff.
                     FieldCase { "nan_gain_is_always_a_change",
                                 [] (Source& s) { s.gain = not_a_number; },
                                 [] (const SourceDiff& d) { return d.__isset.gain; },
                                 3 }),
    [] (const auto& test) { return std::string (test.param.what); });

//==============================================================================
namespace
{
struct PositionCase
{
    const char* what;
    Position old_position, new_position;
    bool full;
    int size;
};

class ComputeDiffPosition : public testing::TestWithParam<PositionCase>
{
};
} // namespace

// A new position inside [-1, 1] on every axis travels as compact 16-bit codes, costing 6 for one
// changed coordinate. A new position outside that cube, or one holding a NaN, sends all three
// doubles as full_position, costing 28.
TEST_P (ComputeDiffPosition, ChoosesCompactOrFull)
{
    const auto& c = GetParam();
    auto old_state = make_source();
    auto new_state = make_source();
    old_state.position = c.old_position;
    new_state.position = c.new_position;

    int estimate = 0;
    const auto diff = compute_diff (old_state, new_state, 3, estimate);

    EXPECT_EQ (estimate, c.size);
    EXPECT_EQ (diff.__isset.full_position, c.full);
    EXPECT_EQ (diff.__isset.position, ! c.full);
    if (c.full)
    {
        // All three doubles travel, even the unchanged ones.
        const auto same = [] (double a, double b) { return a == b || (std::isnan (a) && std::isnan (b)); };
        EXPECT_TRUE (same (diff.full_position.x, new_state.position.x));
        EXPECT_TRUE (same (diff.full_position.y, new_state.position.y));
        EXPECT_TRUE (same (diff.full_position.z, new_state.position.z));
    }
}

// The cases pin the boundary: z of exactly 1.0 still counts as inside and z of 1.2 does not. Only
// the new position decides, so an old NaN or an old position outside the cube still yields a
// compact diff.
INSTANTIATE_TEST_SUITE_P (Positions,
                          ComputeDiffPosition,
                          testing::Values (PositionCase { "outside_cube_goes_full",
                                                          zorv::test::make_position (0.2, 0.0, 1.2),
                                                          zorv::test::make_position (0.3, 0.0, 1.2),
                                                          true,
                                                          28 },
                                           PositionCase { "on_the_wall_stays_compact",
                                                          zorv::test::make_position (0.2, 0.0, 1.0),
                                                          zorv::test::make_position (0.3, 0.0, 1.0),
                                                          false,
                                                          6 },
                                           PositionCase { "leaving_the_cube",
                                                          zorv::test::make_position (0.2, 0.0, 0.0),
                                                          zorv::test::make_position (-1.5, 0.0, 0.0),
                                                          true,
                                                          28 },
                                           PositionCase { "back_into_the_cube",
                                                          zorv::test::make_position (2.0, 0.0, 0.0),
                                                          zorv::test::make_position (1.0, 0.0, 0.0),
                                                          false,
                                                          6 },
                                           PositionCase { "nan_new_coordinate_goes_full",
                                                          zorv::test::make_position (0.0, 0.0, 0.0),
                                                          zorv::test::make_position (0.0, not_a_number, 0.0),
                                                          true,
                                                          28 },
                                           PositionCase { "nan_old_coordinate_counts_as_change",
                                                          zorv::test::make_position (not_a_number, 0.5, 0.0),
                                                          zorv::test::make_position (0.1, 0.5, 0.0),
                                                          false,
                                                          6 }),
                          [] (const auto& test) { return std::string (test.param.what); });

// A NaN coordinate would quantise to 0, as the nan row above shows, so it must go in full_position
// and arrive as NaN.
TEST (ComputeDiffNan, CoordinateTravelsAsNan)
{
    auto new_state = make_source();
    new_state.position.y = not_a_number;
    int estimate = 0;
    const auto diff = compute_diff (make_source(), new_state, 3, estimate);
    ASSERT_TRUE (diff.__isset.full_position);
    EXPECT_TRUE (std::isnan (diff.full_position.y));
    EXPECT_FALSE (diff.__isset.position);
}

//==============================================================================
TEST (ComputeDiffName, BytesAfterTheFirstNulCountButDoNotTravel)
{
    // Only the bytes before the first NUL are sent, but the change check covers the whole field. A
    // stray byte at index 10, after Pad and its NUL, marks the name changed while the diff still
    // carries Pad, costing 3 + 1 = 4.
    auto old_state = make_source (3, "Pad");
    auto new_state = old_state;
    new_state.name[10] = 'x';

    int estimate = 0;
    const auto diff = compute_diff (old_state, new_state, 3, estimate);
    ASSERT_TRUE (diff.__isset.name);
    EXPECT_EQ (diff.name, "Pad");
    EXPECT_EQ (estimate, 4);
}

TEST (ComputeDiffName, LengthAloneCountsAsChange)
{
    auto old_state = make_source (3, "Pad");
    auto new_state = old_state;
    // A field one byte longer but otherwise equal still differs, so the name is sent.
    new_state.name.resize (name_field_size + 1, '\0');

    int estimate = 0;
    EXPECT_TRUE (compute_diff (old_state, new_state, 3, estimate).__isset.name);
}

//==============================================================================
namespace
{
struct NameCase
{
    const char* what;
    std::string text;
    std::string kept;
};

class CopyName : public testing::TestWithParam<NameCase>
{
};
} // namespace

// copy_name keeps at most 127 bytes, so the 128-byte field always ends in a NUL, and it cuts back
// to a whole UTF-8 sequence. 126 ASCII bytes plus a two-byte sequence would end at byte 128, so
// the sequence is dropped; after 125 bytes it ends at 127 and fits.
TEST_P (CopyName, KeepsWholeCharactersWithin127Bytes)
{
    const auto& c = GetParam();
    // The old name is longer than some of the kept texts, so the padding check also proves its
    // tail was cleared.
    auto source = make_source (3, "old name that must vanish");
    zorv::test::LogCapture log;

    copy_name (source, c.text);

    EXPECT_EQ (source.name.size(), name_field_size);
    EXPECT_EQ (visible_text (source.name), c.kept);
    // Every byte after the kept text must be NUL.
    EXPECT_EQ (source.name.find_first_not_of ('\0', c.kept.size()), std::string::npos) << "padded with NULs";
    EXPECT_EQ (log.assertion_failures(), 0);
}

// Thirty-one four-byte sequences take 124 bytes and a 32nd would end at byte 128, so 31 stay; the
// three-byte case keeps 125 bytes for the same reason. Text after an embedded NUL is dropped.
INSTANTIATE_TEST_SUITE_P (
    Names,
    CopyName,
    testing::Values (NameCase { "ascii_130_keeps_127", std::string (130, 'a'), std::string (127, 'a') },
                     NameCase { "ascii_127_fits", std::string (127, 'b'), std::string (127, 'b') },
                     // The 127th byte would be the first half of a two-byte character.
                     NameCase { "two_byte_cut", std::string (126, 'c') + "\xC3\xA9", std::string (126, 'c') },
                     NameCase {
                         "two_byte_fits", std::string (125, 'c') + "\xC3\xA9", std::string (125, 'c') + "\xC3\xA9" },
                     NameCase { "three_byte_cut", std::string (125, 'd') + "\xE2\x82\xAC", std::string (125, 'd') },
                     NameCase { "four_byte_cut", repeated ("\xF0\x9F\x8E\xB5", 32), repeated ("\xF0\x9F\x8E\xB5", 31) },
                     NameCase { "empty_clears", "", "" },
                     NameCase { "stops_at_embedded_nul", std::string ("Bass\0Guitar", 11), "Bass" },
                     // A lead byte without its continuation is read as far as it goes.
                     NameCase { "truncated_sequence", "ab\xC3", "ab\x03" }),
    [] (const auto& test) { return std::string (test.param.what); });

TEST (CopyNameField, EmptyNameLeaves128NulBytes)
{
    auto source = make_source (3, "Vox");
    copy_name (source, "");
    EXPECT_EQ (source.name, std::string (name_field_size, '\0'));
}

// A field not of name_field_size triggers the assertion but is still written only within its own
// length, ending in a NUL. Ten bytes hold 9 q's and a NUL, an empty field stays empty, and each of
// the two calls asserts once.
TEST (CopyNameField, OfAnotherSizeIsAssertedAndNeverOverrun)
{
    zorv::test::LogCapture log;

    Source short_field;
    short_field.name = std::string (10, 'z');
    copy_name (short_field, std::string (50, 'q'));
    EXPECT_EQ (short_field.name, std::string (9, 'q') + '\0');

    Source empty_field;
    copy_name (empty_field, "anything");
    EXPECT_TRUE (empty_field.name.empty());

    EXPECT_EQ (log.count_containing (assertion_at (141)), 2);
}

//==============================================================================
TEST (ApplyDiff, NameOnlyDiffRenames)
{
    // A 130-byte name in a received diff is cut to 127 bytes in a full field, the same as
    // copy_name does locally.
    auto source = make_source (4, "04 ");
    const auto before = source;
    SourceDiff rename;
    rename.__set_name (std::string (130, 'n'));

    apply_diff (source, rename);

    EXPECT_EQ (source.name, name_field (std::string (127, 'n')));
    source.name = before.name;
    // Restoring the name and comparing the whole source shows that no other field moved.
    EXPECT_EQ (source, before) << "nothing but the name changes";
}

TEST (ApplyDiff, FullPositionWinsOverCompact)
{
    auto source = make_source();
    SourceDiff diff;
    CompactPosition compact;
    compact.__set_x (32767);
    diff.__set_position (compact);
    // With both position forms set, the full doubles are applied, here values outside the cube.
    diff.__set_full_position (zorv::test::make_position (1.5, -0.25, 3.0));

    apply_diff (source, diff);

    EXPECT_EQ (source.position.x, 1.5);
    EXPECT_EQ (source.position.y, -0.25);
    EXPECT_EQ (source.position.z, 3.0);
}

TEST (ApplyDiff, UnsetCompactCoordinatesKeepTheirValues)
{
    auto source = make_source();
    source.position = zorv::test::make_position (0.1, 0.2, 0.3);
    SourceDiff diff;
    CompactPosition compact;
    // Only y is set, and -32768 decodes to exactly -1.0; x and z keep 0.1 and 0.3.
    compact.__set_y (-32768);
    diff.__set_position (compact);

    apply_diff (source, diff);

    EXPECT_EQ (source.position.x, 0.1);
    EXPECT_EQ (source.position.y, -1.0);
    EXPECT_EQ (source.position.z, 0.3);
}

TEST (ApplyDiff, NegativeChannelIsAssertedAndStored)
{
    auto old_state = make_source (5);
    auto new_state = make_source (-1);
    int estimate = 0;
    // compute_diff sends -1 like any other channel change.
    const auto diff = compute_diff (old_state, new_state, 5, estimate);
    ASSERT_TRUE (diff.__isset.channel);
    EXPECT_EQ (diff.channel, -1);

    zorv::test::LogCapture log;
    auto target = make_source (5);
    // The receiver asserts on a negative channel but stores it anyway, so the assertion is logged
    // once and the channel reads -1.
    apply_diff (target, diff);

    EXPECT_EQ (target.channel, -1);
    EXPECT_EQ (log.count_containing (assertion_at (163)), 1);
}

TEST (ApplyDiff, TargetWithoutChannelIsAssertedWhenTheDiffCarriesNone)
{
    zorv::test::LogCapture log;
    auto target = make_source (-1);
    SourceDiff diff;
    diff.__set_gain (32767);

    // A diff without a channel, applied to a source whose channel is -1, also asserts exactly once
    // and still applies the gain: 32767 decodes to 1.0 in [0, 1].
    apply_diff (target, diff);

    EXPECT_EQ (target.channel, -1);
    EXPECT_EQ (target.gain, 1.0);
    EXPECT_EQ (log.count_containing (assertion_at (168)), 1);
    EXPECT_EQ (log.assertion_failures(), 1);
}

TEST (ApplyDiff, SignExtendsChannelsAndColours)
{
    auto target = make_source();
    SourceDiff diff;
    diff.__set_direct_output_channel (-1);
    diff.__set_channel (200);
    // 0x00FF7FFE packs red 255, green 127 and blue 254. The channels -1 and 200 must come back as
    // themselves, not as wrapped or unsigned values.
    diff.__set_colour (0x00FF7FFE);

    apply_diff (target, diff);

    EXPECT_EQ (target.direct_output_channel, -1);
    EXPECT_EQ (target.channel, 200);
    EXPECT_EQ (target.colour.red, 1.0);
    EXPECT_DOUBLE_EQ (target.colour.green, 127.0 / 255.0);
    EXPECT_DOUBLE_EQ (target.colour.blue, 254.0 / 255.0);
}

//==============================================================================
namespace
{
class RoundTrip : public testing::TestWithParam<std::function<Source()>>
{
};
} // namespace

// Each state is diffed against a default source, serialised and read back, then applied. Every
// quantised field must land within one 16-bit step of the new state, and each colour within 1/255.
TEST_P (RoundTrip, ApplyingTheDiffReachesTheNewStateWithinOneStep)
{
    const Source old_state = make_source();
    const Source new_state = GetParam()();

    int estimate = 0;
    const auto diff = compute_diff (old_state, new_state, new_state.channel, estimate);

    // Through the wire as well, as the renderer would see it.
    SourceDiff received;
    // Equality after reading back shows that every set field and its isset flag survive
    // serialisation.
    zorv::test::read_into (received, zorv::test::to_bytes (diff));
    EXPECT_EQ (received, diff);

    zorv::test::LogCapture log;
    auto target = old_state;
    apply_diff (target, received);
    // No assertion may fire, so the channels and names in these states must all be valid for
    // apply_diff.
    EXPECT_EQ (log.assertion_failures(), 0);

    // One step of the range with 0.01 percent slack; in [-1, 1] that is 2 / 65535 * 1.0001, about
    // 3.05e-5.
    const auto step = [] (double lo, double hi) { return (hi - lo) / 65535.0 * 1.0001; };
    EXPECT_EQ (target.name, new_state.name);
    EXPECT_EQ (target.channel, new_state.channel);
    EXPECT_EQ (target.direct_output_channel, new_state.direct_output_channel);
    EXPECT_NEAR (target.position.x, new_state.position.x, step (-1, 1));
    EXPECT_NEAR (target.position.y, new_state.position.y, step (-1, 1));
    EXPECT_NEAR (target.position.z, new_state.position.z, step (-1, 1));
    EXPECT_NEAR (target.colour.red, new_state.colour.red, 1.0 / 255.0);
    EXPECT_NEAR (target.colour.green, new_state.colour.green, 1.0 / 255.0);
    EXPECT_NEAR (target.colour.blue, new_state.colour.blue, 1.0 / 255.0);
    EXPECT_NEAR (target.gain, new_state.gain, step (0, 1));
    EXPECT_NEAR (target.lfe, new_state.lfe, step (0, 4));
    EXPECT_NEAR (target.volume_attenuation, new_state.volume_attenuation, step (0, 5));
    EXPECT_NEAR (target.presence_attenuation, new_state.presence_attenuation, step (0, 2));
}

INSTANTIATE_TEST_SUITE_P (States,
                          RoundTrip,
                          testing::Values (
                              []
                              {
                                  // A non-ASCII name, every field changed and blue near the top of
                                  // its byte exercise all diff fields at once.
                                  auto s = make_source (3, "Lead vocal \xC3\xA9");
                                  s.position = zorv::test::make_position (0.31, 0.42, -0.77);
                                  s.colour.red = 0.2;
                                  s.colour.green = 0.6;
                                  s.colour.blue = 0.999;
                                  s.gain = 0.707;
                                  s.lfe = 1.3;
                                  s.volume_attenuation = 2.5;
                                  s.presence_attenuation = 0.9;
                                  s.direct_output_channel = 17;
                                  return s;
                              },
                              []
                              {
                                  auto s = make_source (3);
                                  // Coordinates at both ends of the cube and a gain of 0 hit the
                                  // extreme codes -32768 and 32767.
                                  s.position = zorv::test::make_position (-1.0, 1.0, 0.0);
                                  s.gain = 0.0;
                                  return s;
                              },
                              []
                              {
                                  // The channel claim: a new channel against a default source.
                                  auto s = make_source (42, "43 ");
                                  // The channel and name change together, with the position kept
                                  // inside the cube.
                                  s.position = zorv::test::make_position (0.0, 0.5, -0.5);
                                  return s;
                              }));

TEST (RoundTripFull, PositionOutsideTheCubeArrivesExactly)
{
    auto new_state = make_source();
    new_state.position = zorv::test::make_position (0.123456789, 1.75, -3.5);
    int estimate = 0;
    auto target = make_source();
    // z of -3.5 is outside the cube, so the diff carries full doubles and the applied position
    // matches exactly, unlike the compact round trip.
    apply_diff (target, compute_diff (make_source(), new_state, 3, estimate));
    EXPECT_EQ (target.position, new_state.position);
}
