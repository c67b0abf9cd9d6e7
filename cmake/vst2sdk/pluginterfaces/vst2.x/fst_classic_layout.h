#pragma once

// Maps the VST2 SDK headers that JUCE includes onto Debian's clean-room fst headers.
// Two fst structs are shorter than the classic ones that JUCE (and hosts) size their
// buffers for, which makes JUCE write past the end of them; the classic layouts are
// restored here:
// - VstSpeakerArrangement: fst has a flexible speaker array, the classic struct eight
//   speakers inside;
// - VstPinProperties: fst ends after shortLabel, the classic struct has 48 more bytes,
//   into which JUCE's wrapper writes the terminating NUL of a full short label.

#ifndef FST_DONT_DEPRECATE_UNKNOWN
 #define FST_DONT_DEPRECATE_UNKNOWN 1
#endif

#ifndef FST2VST
 #define FST2VST 1 // the classic type names (AEffect, ...)
#endif

#define VstSpeakerArrangement fst_VstSpeakerArrangementFlexible
#define VstPinProperties fst_VstPinPropertiesShort
#include <pluginterfaces/fst/fst.h>
#undef VstSpeakerArrangement
#undef VstPinProperties

// JUCE includes these headers inside its own namespace, after <cstddef>, so offsetof is at hand.


struct VstSpeakerArrangement
{
    int type;
    int numChannels;
    VstSpeakerProperties speakers[8];
};

static_assert (sizeof (VstSpeakerProperties) == 112, "VstSpeakerProperties must keep its classic size");
static_assert (offsetof (VstSpeakerArrangement, type) == offsetof (t_fstSpeakerArrangement, type), "");
static_assert (offsetof (VstSpeakerArrangement, numChannels) == offsetof (t_fstSpeakerArrangement, numChannels), "");
static_assert (offsetof (VstSpeakerArrangement, speakers) == offsetof (t_fstSpeakerArrangement, speakers), "");
static_assert (sizeof (VstSpeakerArrangement) == offsetof (t_fstSpeakerArrangement, speakers) + 8 * sizeof (VstSpeakerProperties),
               "VstSpeakerArrangement must hold eight speakers inside the struct");

struct VstPinProperties
{
    char label[64];
    int flags;
    int arrangementType;
    char shortLabel[8];
    char future[48];
};

static_assert (offsetof (VstPinProperties, flags) == offsetof (t_fstPinProperties, flags), "");
static_assert (offsetof (VstPinProperties, arrangementType) == offsetof (t_fstPinProperties, arrangementType), "");
static_assert (offsetof (VstPinProperties, shortLabel) == offsetof (t_fstPinProperties, shortLabel), "");
static_assert (sizeof (VstPinProperties) == 128, "VstPinProperties must keep its classic size");
