// The VST2 structs the plug-in is built with, as the framework includes them, against the
// classic sizes and offsets hosts compile in, written down here as plain numbers (64-bit).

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

// Every field of these that the framework's VST2 wrapper reads or writes where a host sees it.

TEST (ClassicVst2StructLayout, Effect)
{
    expect_classic ({ ZORV_OFFSET (AEffect, magic, 0),
                      ZORV_OFFSET (AEffect, dispatcher, 8),
                      ZORV_OFFSET (AEffect, process, 16),
                      ZORV_OFFSET (AEffect, setParameter, 24),
                      ZORV_OFFSET (AEffect, getParameter, 32),
                      ZORV_OFFSET (AEffect, numPrograms, 40),
                      ZORV_OFFSET (AEffect, numParams, 44),
                      ZORV_OFFSET (AEffect, numInputs, 48),
                      ZORV_OFFSET (AEffect, numOutputs, 52),
                      ZORV_OFFSET (AEffect, flags, 56),
                      ZORV_OFFSET (AEffect, resvd1, 64),
                      ZORV_OFFSET (AEffect, resvd2, 72),
                      ZORV_OFFSET (AEffect, initialDelay, 80),
                      ZORV_OFFSET (AEffect, object, 96),
                      ZORV_OFFSET (AEffect, user, 104),
                      ZORV_OFFSET (AEffect, uniqueID, 112),
                      ZORV_OFFSET (AEffect, version, 116),
                      ZORV_OFFSET (AEffect, processReplacing, 120),
                      ZORV_OFFSET (AEffect, processDoubleReplacing, 128),
                      ZORV_SIZE (AEffect, 192) });
}

TEST (ClassicVst2StructLayout, TimeInfo)
{
    expect_classic ({ ZORV_OFFSET (VstTimeInfo, samplePos, 0),
                      ZORV_OFFSET (VstTimeInfo, sampleRate, 8),
                      ZORV_OFFSET (VstTimeInfo, nanoSeconds, 16),
                      ZORV_OFFSET (VstTimeInfo, ppqPos, 24),
                      ZORV_OFFSET (VstTimeInfo, tempo, 32),
                      ZORV_OFFSET (VstTimeInfo, barStartPos, 40),
                      ZORV_OFFSET (VstTimeInfo, cycleStartPos, 48),
                      ZORV_OFFSET (VstTimeInfo, cycleEndPos, 56),
                      ZORV_OFFSET (VstTimeInfo, timeSigNumerator, 64),
                      ZORV_OFFSET (VstTimeInfo, timeSigDenominator, 68),
                      ZORV_OFFSET (VstTimeInfo, smpteOffset, 72),
                      ZORV_OFFSET (VstTimeInfo, smpteFrameRate, 76),
                      ZORV_OFFSET (VstTimeInfo, flags, 84),
                      ZORV_SIZE (VstTimeInfo, 88) });
}

TEST (ClassicVst2StructLayout, PinProperties)
{
    expect_classic ({ ZORV_OFFSET (VstPinProperties, label, 0),
                      ZORV_OFFSET (VstPinProperties, flags, 64),
                      ZORV_OFFSET (VstPinProperties, arrangementType, 68),
                      ZORV_OFFSET (VstPinProperties, shortLabel, 72),
                      ZORV_SIZE (VstPinProperties, 128),
                      Place { "kVstMaxLabelLen", built::kVstMaxLabelLen, 64 },
                      Place { "kVstMaxShortLabelLen", built::kVstMaxShortLabelLen, 8 } });
}

TEST (ClassicVst2StructLayout, SpeakerArrangement)
{
    expect_classic ({ ZORV_OFFSET (VstSpeakerProperties, type, 80),
                      ZORV_SIZE (VstSpeakerProperties, 112),
                      ZORV_OFFSET (VstSpeakerArrangement, type, 0),
                      ZORV_OFFSET (VstSpeakerArrangement, numChannels, 4),
                      ZORV_OFFSET (VstSpeakerArrangement, speakers, 8),
                      ZORV_SIZE (VstSpeakerArrangement, 904) });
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
