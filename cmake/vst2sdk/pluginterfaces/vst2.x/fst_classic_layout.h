#pragma once

// Maps the VST2 SDK headers that JUCE includes onto Debian's clean-room fst headers.
// fst declares VstSpeakerArrangement with a flexible speaker array, but JUCE sizes its
// speaker-arrangement buffers for the classic struct with eight speakers inside; with
// fst's layout the wrapper writes past its allocation. The classic layout is restored here.

#ifndef FST_DONT_DEPRECATE_UNKNOWN
 #define FST_DONT_DEPRECATE_UNKNOWN 1
#endif

#ifndef FST2VST
 #define FST2VST 1 // the classic type names (AEffect, ...)
#endif

#define VstSpeakerArrangement fst_VstSpeakerArrangementFlexible
#include <pluginterfaces/fst/fst.h>
#undef VstSpeakerArrangement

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
