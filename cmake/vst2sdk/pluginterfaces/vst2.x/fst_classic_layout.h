/*
 * Works in three steps around one include of fst.h. Macros first give other names to fst's copies
 * of the four structs, the callback types that name the effect, and the unidentified constants.
 * The include then reads fst under those names, and the undefs free the classic names again. The
 * classic structs are declared by hand, and static_asserts pin their offsets and sizes to the
 * classic numbers, and to fst's own structs where the two share a prefix. Last, each constant is
 * declared under its classic name, with a check against the value fst gave it.
 */
#pragma once

// Maps the VST2 SDK headers that JUCE includes onto Debian's clean-room fst headers.
//
// Four fst structs differ from the classic ones that hosts compile in, in ways that JUCE's
// reads and writes notice; the classic layouts are restored here:
// - VstSpeakerArrangement: fst has a flexible speaker array, the classic struct eight
//   speakers inside, for which JUCE sizes its buffers;
// - VstPinProperties: fst ends after shortLabel, the classic struct has 48 more bytes,
//   into which JUCE's wrapper writes the terminating NUL of a full short label;
// - VstTimeInfo: fst puts two fields of its own before the flags and the SMPTE fields after
//   them, past the end of the host's 88-byte struct; JUCE's wrapper reads them from the
//   host's answer to audioMasterGetTime in every block;
// - AEffect: fst ends after processDoubleReplacing, the classic struct has 56 reserved bytes
//   more, which JUCE's wrapper zeroes only when they are part of the struct.
// The other structs that cross the boundary keep fst's layout: ERect and VstSpeakerProperties
// are the classic ones, and of the MIDI events (which the plug-in neither takes nor sends)
// JUCE reads only fields that sit where the classic ones do.
//
// fst also gives every constant it has not identified a placeholder: 100000 plus its line
// in fst.h, or 0 for a flag. Hosts send and expect the classic numbers, so with placeholders
// JUCE's VST2 wrapper never recognises effGetTailSize, effSetBypass and the like, and hands
// hosts opcodes, speaker arrangements and flags that they do not know. Each unidentified
// constant that JUCE's VST2 code (the plug-in wrapper and the hosting) uses is renamed while
// fst.h is read and gets its classic value below, with fst's own type. The three lists
// (renames, undefs, values) go together: a name missing from one of them, or a value that
// fst comes to identify differently, stops the build.

#ifndef FST_DONT_DEPRECATE_UNKNOWN
 #define FST_DONT_DEPRECATE_UNKNOWN 1
#endif

#ifndef FST2VST
 #define FST2VST 1 // the classic type names (AEffect, ...)
#endif

// While fst.h is read, its classic-name aliases for these structs are given other names, which
// leaves the names free for the definitions after the include; fst's underlying structs stay
// reachable as t_fst..., and the checks below compare against them.
#define VstSpeakerArrangement fst_VstSpeakerArrangementFlexible
#define VstPinProperties fst_VstPinPropertiesShort
#define VstTimeInfo fst_VstTimeInfoReordered
// The effect and every type that names it.
#define AEffect fst_AEffectShort
// These typedefs take an AEffect pointer, so fst's versions would name its short effect; left
// under the classic names, they would clash with the typedefs redeclared after the include.
#define AEffectDispatcherProc fst_AEffectDispatcherProcShort
#define AEffectProcessProc fst_AEffectProcessProcShort
#define AEffectProcessDoubleProc fst_AEffectProcessDoubleProcShort
#define AEffectSetParameterProc fst_AEffectSetParameterProcShort
#define AEffectGetParameterProc fst_AEffectGetParameterProcShort
// Renamed for the same reason: it is redeclared below as the dispatcher's type.
#define audioMasterCallback fst_audioMasterCallbackShort
// The unidentified constants that JUCE uses, out of the way of their classic values.
#define audioMasterIdle fst_unidentified_audioMasterIdle
// Each name becomes fst_unidentified_<name> inside fst.h, which is exactly the spelling
// VST2_CLASSIC_CONSTANT builds with ##. A name left out here leaves that identifier undeclared. A
// name left out of the undefs turns the classic declaration into a second declaration of fst's
// constant. A name left out of the values leaves JUCE's use of it undeclared.
#define audioMasterPinConnected fst_unidentified_audioMasterPinConnected
#define audioMasterSetTime fst_unidentified_audioMasterSetTime
#define audioMasterGetNumAutomatableParameters fst_unidentified_audioMasterGetNumAutomatableParameters
#define audioMasterGetParameterQuantization fst_unidentified_audioMasterGetParameterQuantization
#define audioMasterIOChanged fst_unidentified_audioMasterIOChanged
#define audioMasterNeedIdle fst_unidentified_audioMasterNeedIdle
#define audioMasterGetInputLatency fst_unidentified_audioMasterGetInputLatency
#define audioMasterGetOutputLatency fst_unidentified_audioMasterGetOutputLatency
#define audioMasterGetPreviousPlug fst_unidentified_audioMasterGetPreviousPlug
#define audioMasterGetNextPlug fst_unidentified_audioMasterGetNextPlug
#define audioMasterWillReplaceOrAccumulate fst_unidentified_audioMasterWillReplaceOrAccumulate
#define audioMasterGetAutomationState fst_unidentified_audioMasterGetAutomationState
#define audioMasterOfflineStart fst_unidentified_audioMasterOfflineStart
#define audioMasterOfflineRead fst_unidentified_audioMasterOfflineRead
#define audioMasterOfflineWrite fst_unidentified_audioMasterOfflineWrite
#define audioMasterOfflineGetCurrentPass fst_unidentified_audioMasterOfflineGetCurrentPass
#define audioMasterOfflineGetCurrentMetaPass fst_unidentified_audioMasterOfflineGetCurrentMetaPass
#define audioMasterSetOutputSampleRate fst_unidentified_audioMasterSetOutputSampleRate
#define audioMasterGetOutputSpeakerArrangement fst_unidentified_audioMasterGetOutputSpeakerArrangement
#define audioMasterVendorSpecific fst_unidentified_audioMasterVendorSpecific
#define audioMasterSetIcon fst_unidentified_audioMasterSetIcon
#define audioMasterGetLanguage fst_unidentified_audioMasterGetLanguage
#define audioMasterOpenWindow fst_unidentified_audioMasterOpenWindow
#define audioMasterCloseWindow fst_unidentified_audioMasterCloseWindow
#define audioMasterGetDirectory fst_unidentified_audioMasterGetDirectory
#define audioMasterUpdateDisplay fst_unidentified_audioMasterUpdateDisplay
// Effect opcodes that the host sends to the plug-in, such as bypass and tail size, renamed like
// the host opcodes above.
#define effEditTop fst_unidentified_effEditTop
#define effConnectInput fst_unidentified_effConnectInput
#define effConnectOutput fst_unidentified_effConnectOutput
#define effSetBypass fst_unidentified_effSetBypass
#define effGetTailSize fst_unidentified_effGetTailSize
#define effIdle fst_unidentified_effIdle
#define effKeysRequired fst_unidentified_effKeysRequired
#define effGetNumMidiInputChannels fst_unidentified_effGetNumMidiInputChannels
#define effGetNumMidiOutputChannels fst_unidentified_effGetNumMidiOutputChannels
// Speaker arrangement types, which JUCE both reads from hosts and hands to them, so placeholders
// here would reach the host as arrangements it does not know.
#define kSpeakerArrStereoSurround fst_unidentified_kSpeakerArrStereoSurround
#define kSpeakerArrStereoCenter fst_unidentified_kSpeakerArrStereoCenter
#define kSpeakerArrStereoSide fst_unidentified_kSpeakerArrStereoSide
#define kSpeakerArrStereoCLfe fst_unidentified_kSpeakerArrStereoCLfe
#define kSpeakerArr30Cine fst_unidentified_kSpeakerArr30Cine
#define kSpeakerArr30Music fst_unidentified_kSpeakerArr30Music
#define kSpeakerArr31Cine fst_unidentified_kSpeakerArr31Cine
#define kSpeakerArr31Music fst_unidentified_kSpeakerArr31Music
#define kSpeakerArr40Cine fst_unidentified_kSpeakerArr40Cine
#define kSpeakerArr40Music fst_unidentified_kSpeakerArr40Music
#define kSpeakerArr41Cine fst_unidentified_kSpeakerArr41Cine
#define kSpeakerArr41Music fst_unidentified_kSpeakerArr41Music
#define kSpeakerArr50 fst_unidentified_kSpeakerArr50
#define kSpeakerArr51 fst_unidentified_kSpeakerArr51
#define kSpeakerArr60Cine fst_unidentified_kSpeakerArr60Cine
#define kSpeakerArr60Music fst_unidentified_kSpeakerArr60Music
#define kSpeakerArr61Cine fst_unidentified_kSpeakerArr61Cine
#define kSpeakerArr61Music fst_unidentified_kSpeakerArr61Music
#define kSpeakerArr70Cine fst_unidentified_kSpeakerArr70Cine
#define kSpeakerArr70Music fst_unidentified_kSpeakerArr70Music
#define kSpeakerArr71Cine fst_unidentified_kSpeakerArr71Cine
#define kSpeakerArr71Music fst_unidentified_kSpeakerArr71Music
#define kSpeakerArr80Cine fst_unidentified_kSpeakerArr80Cine
#define kSpeakerArr80Music fst_unidentified_kSpeakerArr80Music
#define kSpeakerArr81Cine fst_unidentified_kSpeakerArr81Cine
#define kSpeakerArr81Music fst_unidentified_kSpeakerArr81Music
// Single speaker types that fill VstSpeakerProperties::type.
#define kSpeakerC fst_unidentified_kSpeakerC
#define kSpeakerLfe fst_unidentified_kSpeakerLfe
#define kSpeakerLs fst_unidentified_kSpeakerLs
#define kSpeakerRs fst_unidentified_kSpeakerRs
#define kSpeakerLc fst_unidentified_kSpeakerLc
#define kSpeakerRc fst_unidentified_kSpeakerRc
#define kSpeakerS fst_unidentified_kSpeakerS
#define kSpeakerSl fst_unidentified_kSpeakerSl
#define kSpeakerSr fst_unidentified_kSpeakerSr
#define kSpeakerTm fst_unidentified_kSpeakerTm
#define kSpeakerTfl fst_unidentified_kSpeakerTfl
#define kSpeakerTfc fst_unidentified_kSpeakerTfc
#define kSpeakerTfr fst_unidentified_kSpeakerTfr
#define kSpeakerTrl fst_unidentified_kSpeakerTrl
#define kSpeakerTrc fst_unidentified_kSpeakerTrc
#define kSpeakerTrr fst_unidentified_kSpeakerTrr
#define kSpeakerLfe2 fst_unidentified_kSpeakerLfe2
// SMPTE frame rates that the host writes into VstTimeInfo::smpteFrameRate.
#define kVstSmpte24fps fst_unidentified_kVstSmpte24fps
#define kVstSmpte25fps fst_unidentified_kVstSmpte25fps
#define kVstSmpte2997fps fst_unidentified_kVstSmpte2997fps
#define kVstSmpte30fps fst_unidentified_kVstSmpte30fps
#define kVstSmpte2997dfps fst_unidentified_kVstSmpte2997dfps
#define kVstSmpte30dfps fst_unidentified_kVstSmpte30dfps
#define kVstSmpteFilm16mm fst_unidentified_kVstSmpteFilm16mm
#define kVstSmpteFilm35mm fst_unidentified_kVstSmpteFilm35mm
#define kVstSmpte239fps fst_unidentified_kVstSmpte239fps
#define kVstSmpte249fps fst_unidentified_kVstSmpte249fps
#define kVstSmpte599fps fst_unidentified_kVstSmpte599fps
#define kVstSmpte60fps fst_unidentified_kVstSmpte60fps
// Bit flags, whose placeholder in fst is 0 rather than a large number; they are checked with
// VST2_FST_PLACEHOLDER_FLAG below.
#define kVstPinIsActive fst_unidentified_kVstPinIsActive
#define kVstPinIsStereo fst_unidentified_kVstPinIsStereo
#define kVstPinUseSpeaker fst_unidentified_kVstPinUseSpeaker
#define kVstAutomationWriting fst_unidentified_kVstAutomationWriting
#define kVstAutomationReading fst_unidentified_kVstAutomationReading
#include <pluginterfaces/fst/fst.h>
#undef VstSpeakerArrangement
#undef VstPinProperties
#undef VstTimeInfo
#undef AEffect
#undef AEffectDispatcherProc
#undef AEffectProcessProc
#undef AEffectProcessDoubleProc
#undef AEffectSetParameterProc
#undef AEffectGetParameterProc
#undef audioMasterCallback

#undef audioMasterIdle
#undef audioMasterPinConnected
#undef audioMasterSetTime
#undef audioMasterGetNumAutomatableParameters
#undef audioMasterGetParameterQuantization
#undef audioMasterIOChanged
#undef audioMasterNeedIdle
#undef audioMasterGetInputLatency
#undef audioMasterGetOutputLatency
#undef audioMasterGetPreviousPlug
#undef audioMasterGetNextPlug
#undef audioMasterWillReplaceOrAccumulate
#undef audioMasterGetAutomationState
#undef audioMasterOfflineStart
#undef audioMasterOfflineRead
#undef audioMasterOfflineWrite
#undef audioMasterOfflineGetCurrentPass
#undef audioMasterOfflineGetCurrentMetaPass
#undef audioMasterSetOutputSampleRate
#undef audioMasterGetOutputSpeakerArrangement
#undef audioMasterVendorSpecific
#undef audioMasterSetIcon
#undef audioMasterGetLanguage
#undef audioMasterOpenWindow
#undef audioMasterCloseWindow
#undef audioMasterGetDirectory
#undef audioMasterUpdateDisplay
#undef effEditTop
#undef effConnectInput
#undef effConnectOutput
#undef effSetBypass
#undef effGetTailSize
#undef effIdle
#undef effKeysRequired
#undef effGetNumMidiInputChannels
#undef effGetNumMidiOutputChannels
#undef kSpeakerArrStereoSurround
#undef kSpeakerArrStereoCenter
#undef kSpeakerArrStereoSide
#undef kSpeakerArrStereoCLfe
#undef kSpeakerArr30Cine
#undef kSpeakerArr30Music
#undef kSpeakerArr31Cine
#undef kSpeakerArr31Music
#undef kSpeakerArr40Cine
#undef kSpeakerArr40Music
#undef kSpeakerArr41Cine
#undef kSpeakerArr41Music
#undef kSpeakerArr50
#undef kSpeakerArr51
#undef kSpeakerArr60Cine
#undef kSpeakerArr60Music
#undef kSpeakerArr61Cine
#undef kSpeakerArr61Music
#undef kSpeakerArr70Cine
#undef kSpeakerArr70Music
#undef kSpeakerArr71Cine
#undef kSpeakerArr71Music
#undef kSpeakerArr80Cine
#undef kSpeakerArr80Music
#undef kSpeakerArr81Cine
#undef kSpeakerArr81Music
#undef kSpeakerC
#undef kSpeakerLfe
#undef kSpeakerLs
#undef kSpeakerRs
#undef kSpeakerLc
#undef kSpeakerRc
#undef kSpeakerS
#undef kSpeakerSl
#undef kSpeakerSr
#undef kSpeakerTm
#undef kSpeakerTfl
#undef kSpeakerTfc
#undef kSpeakerTfr
#undef kSpeakerTrl
#undef kSpeakerTrc
#undef kSpeakerTrr
#undef kSpeakerLfe2
#undef kVstSmpte24fps
#undef kVstSmpte25fps
#undef kVstSmpte2997fps
#undef kVstSmpte30fps
#undef kVstSmpte2997dfps
#undef kVstSmpte30dfps
#undef kVstSmpteFilm16mm
#undef kVstSmpteFilm35mm
#undef kVstSmpte239fps
#undef kVstSmpte249fps
#undef kVstSmpte599fps
#undef kVstSmpte60fps
#undef kVstPinIsActive
#undef kVstPinIsStereo
#undef kVstPinUseSpeaker
#undef kVstAutomationWriting
#undef kVstAutomationReading

// JUCE includes these headers inside its own namespace, after <cstddef>, so offsetof is at hand.

#define VST2_CLASSIC_OFFSET(type, field, offset)                                                                       \
    static_assert (offsetof (type, field) == (offset), #type "::" #field " must sit where hosts expect it");
// The effect holds pointers: its classic offsets are those of 64-bit hosts.
#define VST2_CLASSIC_OFFSET_64(type, field, offset)                                                                    \
    static_assert (sizeof (void*) != 8 || offsetof (type, field) == (offset),                                          \
                   #type "::" #field " must sit where hosts expect it");

// Declared ahead because the function pointer typedefs that follow take AEffect* before the struct
// body exists.
struct AEffect;
// The dispatcher's signature, shared by the host callback below, so one function pointer type
// serves both directions of the call.
typedef VstIntPtr (*AEffectDispatcherProc) (AEffect*, int, int, VstIntPtr, void*, float);
typedef void (*AEffectProcessProc) (AEffect*, float**, float**, int);
typedef void (*AEffectProcessDoubleProc) (AEffect*, double**, double**, int);
typedef void (*AEffectSetParameterProc) (AEffect*, int, float);
typedef float (*AEffectGetParameterProc) (AEffect*, int);
typedef AEffectDispatcherProc audioMasterCallback;

// The classic effect: fst's fields in fst's order, then 56 reserved bytes. The checks after it pin
// every offset for 64-bit pointers and tie the prefix to fst's struct.
struct AEffect
{
    // At offset 0 whatever the pointer size, which is why its check below is the only one not
    // limited to 64-bit.
    VstInt32 magic;
    AEffectDispatcherProc dispatcher;
    AEffectProcessProc process;
    AEffectSetParameterProc setParameter;
    AEffectGetParameterProc getParameter;
    VstInt32 numPrograms;
    VstInt32 numParams;
    VstInt32 numInputs;
    VstInt32 numOutputs;
    VstInt32 flags;
    // Pointer-sized, so with 8-byte pointers these land at 64 and 72, after flags at 56 and four
    // bytes of padding.
    VstIntPtr resvd1;
    VstIntPtr resvd2;
    VstInt32 initialDelay;
    VstInt32 realQualities;
    VstInt32 offQualities;
    // A 4-byte float at 92 ends at 96, which is already 8-aligned, so object follows with no
    // padding.
    float ioRatio;
    void* object;
    void* user;
    VstInt32 uniqueID;
    VstInt32 version;
    AEffectProcessProc processReplacing;
    AEffectProcessDoubleProc processDoubleReplacing;
    // 136 + 56 = 192, the classic size asserted below for 64-bit builds.
    char future[56];
};

// The 64-bit variant passes trivially when pointers are not 8 bytes, because the numbers there
// hold only for 64-bit hosts; magic is checked on any build.
VST2_CLASSIC_OFFSET (AEffect, magic, 0)
VST2_CLASSIC_OFFSET_64 (AEffect, dispatcher, 8)
VST2_CLASSIC_OFFSET_64 (AEffect, process, 16)
VST2_CLASSIC_OFFSET_64 (AEffect, setParameter, 24)
VST2_CLASSIC_OFFSET_64 (AEffect, getParameter, 32)
VST2_CLASSIC_OFFSET_64 (AEffect, numPrograms, 40)
VST2_CLASSIC_OFFSET_64 (AEffect, numParams, 44)
VST2_CLASSIC_OFFSET_64 (AEffect, numInputs, 48)
VST2_CLASSIC_OFFSET_64 (AEffect, numOutputs, 52)
VST2_CLASSIC_OFFSET_64 (AEffect, flags, 56)
VST2_CLASSIC_OFFSET_64 (AEffect, resvd1, 64)
VST2_CLASSIC_OFFSET_64 (AEffect, resvd2, 72)
VST2_CLASSIC_OFFSET_64 (AEffect, initialDelay, 80)
VST2_CLASSIC_OFFSET_64 (AEffect, realQualities, 84)
VST2_CLASSIC_OFFSET_64 (AEffect, offQualities, 88)
VST2_CLASSIC_OFFSET_64 (AEffect, ioRatio, 92)
VST2_CLASSIC_OFFSET_64 (AEffect, object, 96)
VST2_CLASSIC_OFFSET_64 (AEffect, user, 104)
VST2_CLASSIC_OFFSET_64 (AEffect, uniqueID, 112)
VST2_CLASSIC_OFFSET_64 (AEffect, version, 116)
VST2_CLASSIC_OFFSET_64 (AEffect, processReplacing, 120)
VST2_CLASSIC_OFFSET_64 (AEffect, processDoubleReplacing, 128)
VST2_CLASSIC_OFFSET_64 (AEffect, future, 136)
static_assert (sizeof (void*) != 8 || sizeof (AEffect) == 192, "AEffect must keep its classic size");
// Ties the classic struct to fst's. Up to processDoubleReplacing the offsets agree, and fst's
// struct ends exactly where future starts, 136 on a 64-bit build. If fst moves or adds a field,
// this stops the build.
static_assert (offsetof (AEffect, processDoubleReplacing) == offsetof (t_fstEffect, processDoubleReplacing) &&
                   sizeof (t_fstEffect) == offsetof (AEffect, future),
               "fst's effect must be the classic one without its reserved bytes");

// The classic time info is declared without a comparison to fst, because fst's order differs.
// Eight doubles take 64 bytes and six 4-byte fields take 24, which gives the 88 bytes asserted
// below.
struct VstTimeInfo
{
    double samplePos;
    double sampleRate;
    double nanoSeconds;
    double ppqPos;
    double tempo;
    double barStartPos;
    double cycleStartPos;
    double cycleEndPos;
    // Starts at 64, right after the eight doubles, with no padding needed for 4-byte fields.
    VstInt32 timeSigNumerator;
    VstInt32 timeSigDenominator;
    VstInt32 smpteOffset;
    VstInt32 smpteFrameRate;
    VstInt32 samplesToNextClock;
    // Last field, at 84; anything after it would lie past the end of the 88 bytes a host fills in.
    VstInt32 flags;
};

VST2_CLASSIC_OFFSET (VstTimeInfo, samplePos, 0)
VST2_CLASSIC_OFFSET (VstTimeInfo, sampleRate, 8)
VST2_CLASSIC_OFFSET (VstTimeInfo, nanoSeconds, 16)
VST2_CLASSIC_OFFSET (VstTimeInfo, ppqPos, 24)
VST2_CLASSIC_OFFSET (VstTimeInfo, tempo, 32)
VST2_CLASSIC_OFFSET (VstTimeInfo, barStartPos, 40)
VST2_CLASSIC_OFFSET (VstTimeInfo, cycleStartPos, 48)
VST2_CLASSIC_OFFSET (VstTimeInfo, cycleEndPos, 56)
VST2_CLASSIC_OFFSET (VstTimeInfo, timeSigNumerator, 64)
VST2_CLASSIC_OFFSET (VstTimeInfo, timeSigDenominator, 68)
VST2_CLASSIC_OFFSET (VstTimeInfo, smpteOffset, 72)
VST2_CLASSIC_OFFSET (VstTimeInfo, smpteFrameRate, 76)
VST2_CLASSIC_OFFSET (VstTimeInfo, samplesToNextClock, 80)
VST2_CLASSIC_OFFSET (VstTimeInfo, flags, 84)
static_assert (sizeof (VstTimeInfo) == 88, "VstTimeInfo must keep its classic size");

// Eight bytes of header plus eight speakers of 112 bytes gives 8 + 896 = 904, the size asserted
// below.
struct VstSpeakerArrangement
{
    int type;
    int numChannels;
    // A fixed array in place of fst's flexible one, so sizeof covers the eight speakers JUCE
    // allocates for.
    VstSpeakerProperties speakers[8];
};

// Checked first because the arrangement's size depends on it; fst's speaker struct is used
// unchanged.
static_assert (sizeof (VstSpeakerProperties) == 112, "VstSpeakerProperties must keep its classic size");
// The header fields and the start of the speaker array must match fst's, so that only the array's
// length differs between the two structs.
static_assert (offsetof (VstSpeakerArrangement, type) == offsetof (t_fstSpeakerArrangement, type), "");
static_assert (offsetof (VstSpeakerArrangement, numChannels) == offsetof (t_fstSpeakerArrangement, numChannels), "");
static_assert (offsetof (VstSpeakerArrangement, speakers) == offsetof (t_fstSpeakerArrangement, speakers), "");
// With the offsets equal, this fixes the array at exactly eight speakers and leaves no trailing
// padding.
static_assert (sizeof (VstSpeakerArrangement) == offsetof (t_fstSpeakerArrangement, speakers) + 8 * sizeof (VstSpeakerProperties),
               "VstSpeakerArrangement must hold eight speakers inside the struct");
// The only speaker field pinned to its classic offset; it is where the speaker types above are
// written.
VST2_CLASSIC_OFFSET (VstSpeakerProperties, type, 80)
VST2_CLASSIC_OFFSET (VstSpeakerArrangement, speakers, 8)
static_assert (sizeof (VstSpeakerArrangement) == 904, "VstSpeakerArrangement must keep its classic size");

// 64 + 4 + 4 + 8 = 80 bytes is where fst's struct ends; future brings it to the classic 128.
struct VstPinProperties
{
    char label[64];
    int flags;
    int arrangementType;
    char shortLabel[8];
    char future[48];
};

// fst's struct must be a prefix of the classic one, so code written against either finds the same
// fields.
static_assert (offsetof (VstPinProperties, flags) == offsetof (t_fstPinProperties, flags), "");
static_assert (offsetof (VstPinProperties, arrangementType) == offsetof (t_fstPinProperties, arrangementType), "");
static_assert (offsetof (VstPinProperties, shortLabel) == offsetof (t_fstPinProperties, shortLabel), "");
// The label takes the first 64 bytes, so flags, arrangementType and shortLabel sit at 64, 68 and
// 72.
VST2_CLASSIC_OFFSET (VstPinProperties, flags, 64)
VST2_CLASSIC_OFFSET (VstPinProperties, arrangementType, 68)
VST2_CLASSIC_OFFSET (VstPinProperties, shortLabel, 72)
static_assert (sizeof (VstPinProperties) == 128, "VstPinProperties must keep its classic size");

#undef VST2_CLASSIC_OFFSET_64
#undef VST2_CLASSIC_OFFSET

// The classic values. fst's placeholder for a constant is 100000 or more (0 for a flag); once
// fst identifies a constant, its value must be the one hosts use.
#define VST2_CLASSIC_CONSTANT(name, value, fst_placeholder)                                                            \
    constexpr auto name = static_cast<decltype (fst_unidentified_##name)> (value);                                     \
    static_assert (fst_unidentified_##name == (value) || fst_placeholder (fst_unidentified_##name),                    \
                   "fst gives " #name " another value than hosts use");
// The check in VST2_CLASSIC_CONSTANT passes when fst's value equals the classic one or is still a
// placeholder. For a value, 100123 passes as a placeholder, 44 passes for effSetBypass as the
// classic number, and 45 stops the build.
#define VST2_FST_PLACEHOLDER_VALUE(x) ((x) >= 100000)
// A flag placeholder is 0; every classic flag below is a nonzero bit, so an identified flag can
// never be mistaken for a placeholder.
#define VST2_FST_PLACEHOLDER_FLAG(x) ((x) == 0)
// The constant takes the type fst declared for the renamed name through decltype, so the classic
// number converts to it and is used wherever fst's constant would have been.
#define VST2_CLASSIC_VALUE(name, value) VST2_CLASSIC_CONSTANT (name, value, VST2_FST_PLACEHOLDER_VALUE)
// Flags go through the zero test, values through the 100000 test; using the wrong one would let a
// wrong fst value pass or a placeholder fail.
#define VST2_CLASSIC_FLAG(name, value) VST2_CLASSIC_CONSTANT (name, value, VST2_FST_PLACEHOLDER_FLAG)

// Host opcodes
VST2_CLASSIC_VALUE (audioMasterIdle, 3)
VST2_CLASSIC_VALUE (audioMasterPinConnected, 4)
VST2_CLASSIC_VALUE (audioMasterSetTime, 9)
VST2_CLASSIC_VALUE (audioMasterGetNumAutomatableParameters, 11)
VST2_CLASSIC_VALUE (audioMasterGetParameterQuantization, 12)
VST2_CLASSIC_VALUE (audioMasterIOChanged, 13)
VST2_CLASSIC_VALUE (audioMasterNeedIdle, 14)
VST2_CLASSIC_VALUE (audioMasterGetInputLatency, 18)
VST2_CLASSIC_VALUE (audioMasterGetOutputLatency, 19)
VST2_CLASSIC_VALUE (audioMasterGetPreviousPlug, 20)
VST2_CLASSIC_VALUE (audioMasterGetNextPlug, 21)
VST2_CLASSIC_VALUE (audioMasterWillReplaceOrAccumulate, 22)
VST2_CLASSIC_VALUE (audioMasterGetAutomationState, 24)
VST2_CLASSIC_VALUE (audioMasterOfflineStart, 25)
VST2_CLASSIC_VALUE (audioMasterOfflineRead, 26)
VST2_CLASSIC_VALUE (audioMasterOfflineWrite, 27)
VST2_CLASSIC_VALUE (audioMasterOfflineGetCurrentPass, 28)
VST2_CLASSIC_VALUE (audioMasterOfflineGetCurrentMetaPass, 29)
VST2_CLASSIC_VALUE (audioMasterSetOutputSampleRate, 30)
VST2_CLASSIC_VALUE (audioMasterGetOutputSpeakerArrangement, 31)
VST2_CLASSIC_VALUE (audioMasterVendorSpecific, 35)
VST2_CLASSIC_VALUE (audioMasterSetIcon, 36)
VST2_CLASSIC_VALUE (audioMasterGetLanguage, 38)
VST2_CLASSIC_VALUE (audioMasterOpenWindow, 39)
VST2_CLASSIC_VALUE (audioMasterCloseWindow, 40)
VST2_CLASSIC_VALUE (audioMasterGetDirectory, 41)
VST2_CLASSIC_VALUE (audioMasterUpdateDisplay, 42)

// Effect opcodes
VST2_CLASSIC_VALUE (effEditTop, 20)
VST2_CLASSIC_VALUE (effConnectInput, 31)
VST2_CLASSIC_VALUE (effConnectOutput, 32)
VST2_CLASSIC_VALUE (effSetBypass, 44)
VST2_CLASSIC_VALUE (effGetTailSize, 52)
VST2_CLASSIC_VALUE (effIdle, 53)
VST2_CLASSIC_VALUE (effKeysRequired, 57)
VST2_CLASSIC_VALUE (effGetNumMidiInputChannels, 78)
VST2_CLASSIC_VALUE (effGetNumMidiOutputChannels, 79)

// Speaker arrangement types
VST2_CLASSIC_VALUE (kSpeakerArrStereoSurround, 2)
VST2_CLASSIC_VALUE (kSpeakerArrStereoCenter, 3)
VST2_CLASSIC_VALUE (kSpeakerArrStereoSide, 4)
VST2_CLASSIC_VALUE (kSpeakerArrStereoCLfe, 5)
VST2_CLASSIC_VALUE (kSpeakerArr30Cine, 6)
VST2_CLASSIC_VALUE (kSpeakerArr30Music, 7)
VST2_CLASSIC_VALUE (kSpeakerArr31Cine, 8)
VST2_CLASSIC_VALUE (kSpeakerArr31Music, 9)
VST2_CLASSIC_VALUE (kSpeakerArr40Cine, 10)
VST2_CLASSIC_VALUE (kSpeakerArr40Music, 11)
VST2_CLASSIC_VALUE (kSpeakerArr41Cine, 12)
VST2_CLASSIC_VALUE (kSpeakerArr41Music, 13)
VST2_CLASSIC_VALUE (kSpeakerArr50, 14)
VST2_CLASSIC_VALUE (kSpeakerArr51, 15)
VST2_CLASSIC_VALUE (kSpeakerArr60Cine, 16)
VST2_CLASSIC_VALUE (kSpeakerArr60Music, 17)
VST2_CLASSIC_VALUE (kSpeakerArr61Cine, 18)
VST2_CLASSIC_VALUE (kSpeakerArr61Music, 19)
VST2_CLASSIC_VALUE (kSpeakerArr70Cine, 20)
VST2_CLASSIC_VALUE (kSpeakerArr70Music, 21)
VST2_CLASSIC_VALUE (kSpeakerArr71Cine, 22)
VST2_CLASSIC_VALUE (kSpeakerArr71Music, 23)
VST2_CLASSIC_VALUE (kSpeakerArr80Cine, 24)
VST2_CLASSIC_VALUE (kSpeakerArr80Music, 25)
VST2_CLASSIC_VALUE (kSpeakerArr81Cine, 26)
VST2_CLASSIC_VALUE (kSpeakerArr81Music, 27)

// Speaker types
VST2_CLASSIC_VALUE (kSpeakerC, 3)
VST2_CLASSIC_VALUE (kSpeakerLfe, 4)
VST2_CLASSIC_VALUE (kSpeakerLs, 5)
VST2_CLASSIC_VALUE (kSpeakerRs, 6)
VST2_CLASSIC_VALUE (kSpeakerLc, 7)
VST2_CLASSIC_VALUE (kSpeakerRc, 8)
VST2_CLASSIC_VALUE (kSpeakerS, 9)
VST2_CLASSIC_VALUE (kSpeakerSl, 10)
VST2_CLASSIC_VALUE (kSpeakerSr, 11)
VST2_CLASSIC_VALUE (kSpeakerTm, 12)
VST2_CLASSIC_VALUE (kSpeakerTfl, 13)
VST2_CLASSIC_VALUE (kSpeakerTfc, 14)
VST2_CLASSIC_VALUE (kSpeakerTfr, 15)
VST2_CLASSIC_VALUE (kSpeakerTrl, 16)
VST2_CLASSIC_VALUE (kSpeakerTrc, 17)
VST2_CLASSIC_VALUE (kSpeakerTrr, 18)
VST2_CLASSIC_VALUE (kSpeakerLfe2, 19)

// SMPTE frame rates
VST2_CLASSIC_VALUE (kVstSmpte24fps, 0)
VST2_CLASSIC_VALUE (kVstSmpte25fps, 1)
VST2_CLASSIC_VALUE (kVstSmpte2997fps, 2)
VST2_CLASSIC_VALUE (kVstSmpte30fps, 3)
VST2_CLASSIC_VALUE (kVstSmpte2997dfps, 4)
VST2_CLASSIC_VALUE (kVstSmpte30dfps, 5)
VST2_CLASSIC_VALUE (kVstSmpteFilm16mm, 6)
VST2_CLASSIC_VALUE (kVstSmpteFilm35mm, 7)
VST2_CLASSIC_VALUE (kVstSmpte239fps, 10)
VST2_CLASSIC_VALUE (kVstSmpte249fps, 11)
VST2_CLASSIC_VALUE (kVstSmpte599fps, 12)
VST2_CLASSIC_VALUE (kVstSmpte60fps, 13)

// Pin and time-info flags
VST2_CLASSIC_FLAG (kVstPinIsActive, 1 << 0)
VST2_CLASSIC_FLAG (kVstPinIsStereo, 1 << 1)
VST2_CLASSIC_FLAG (kVstPinUseSpeaker, 1 << 2)
VST2_CLASSIC_FLAG (kVstAutomationWriting, 1 << 6)
VST2_CLASSIC_FLAG (kVstAutomationReading, 1 << 7)

#undef VST2_CLASSIC_FLAG
#undef VST2_CLASSIC_VALUE
#undef VST2_FST_PLACEHOLDER_FLAG
#undef VST2_FST_PLACEHOLDER_VALUE
#undef VST2_CLASSIC_CONSTANT
