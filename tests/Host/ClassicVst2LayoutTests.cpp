// The VST2 structs the plug-in is built with, as the framework includes them, against the
// classic sizes and offsets hosts compile in, written down here as plain numbers (64-bit).
// Only what the headers' own static_asserts do not already pin to a number: those fail the
// build, so a row repeating them could never fail here.

#include <gtest/gtest.h>

#include <cstddef>
#include <initializer_list>

namespace built
{
#include <pluginterfaces/vst2.x/aeffect.h>
#include <pluginterfaces/vst2.x/aeffectx.h>
} // namespace built

namespace
{
struct Place
{
    const char* name;
    std::size_t built;
    std::size_t classic;
};

void expect_classic (std::initializer_list<Place> places)
{
    for (const auto& place : places)
        EXPECT_EQ (place.built, place.classic) << place.name;
}

#define ZORV_OFFSET(type, field, classic)                                                                              \
    Place                                                                                                              \
    {                                                                                                                  \
        #type "::" #field, offsetof(built::type, field), classic                                                       \
    }
#define ZORV_SIZE(type, classic)                                                                                       \
    Place                                                                                                              \
    {                                                                                                                  \
        "sizeof " #type, sizeof (built::type), classic                                                                 \
    }

// Of every field that the framework's VST2 wrapper reads or writes where a host sees it, the
// headers pin AEffect, VstTimeInfo and most of the pin and speaker structs themselves.

TEST (ClassicVst2StructLayout, PinProperties)
{
    expect_classic ({ ZORV_OFFSET (VstPinProperties, label, 0),
                      Place { "kVstMaxLabelLen", built::kVstMaxLabelLen, 64 },
                      Place { "kVstMaxShortLabelLen", built::kVstMaxShortLabelLen, 8 } });
}

TEST (ClassicVst2StructLayout, SpeakerArrangement)
{
    // The headers tie these two to fst's own struct, not to a number.
    expect_classic ({ ZORV_OFFSET (VstSpeakerArrangement, type, 0), ZORV_OFFSET (VstSpeakerArrangement, numChannels, 4) });
}

TEST (ClassicVst2StructLayout, EditorBounds)
{
    expect_classic ({ ZORV_OFFSET (ERect, top, 0),
                      ZORV_OFFSET (ERect, left, 2),
                      ZORV_OFFSET (ERect, bottom, 4),
                      ZORV_OFFSET (ERect, right, 6),
                      ZORV_SIZE (ERect, 8) });
}
} // namespace
