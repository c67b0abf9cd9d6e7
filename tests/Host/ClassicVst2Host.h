#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace zorv::test
{
// The classic VST2 interface as hosts know it, written down with its literal numbers and
// layouts (64-bit). Nothing here comes from the headers the plug-in is built with, so a
// constant those headers get wrong shows up as a difference at this boundary.
namespace classic_vst2
{
struct Effect;

using Dispatcher =
    std::intptr_t (*) (Effect*, std::int32_t opcode, std::int32_t index, std::intptr_t value, void* ptr, float opt);
using HostCallback = Dispatcher;

struct Effect
{
    std::int32_t magic;
    Dispatcher dispatcher;
    void (*process) (Effect*, float** inputs, float** outputs, std::int32_t frames);
    void (*set_parameter) (Effect*, std::int32_t index, float value);
    float (*get_parameter) (Effect*, std::int32_t index);
    std::int32_t num_programs;
    std::int32_t num_params;
    std::int32_t num_inputs;
    std::int32_t num_outputs;
    std::int32_t flags;
    std::intptr_t reserved1;
    std::intptr_t reserved2;
    std::int32_t initial_delay;
    std::int32_t real_qualities;
    std::int32_t off_qualities;
    float io_ratio;
    void* object;
    void* user;
    std::int32_t unique_id;
    std::int32_t version;
    void (*process_replacing) (Effect*, float** inputs, float** outputs, std::int32_t frames);
    void (*process_double_replacing) (Effect*, double** inputs, double** outputs, std::int32_t frames);
    char future[56];
};

static_assert (offsetof (Effect, flags) == 56);
static_assert (offsetof (Effect, initial_delay) == 80);
static_assert (offsetof (Effect, unique_id) == 112);
static_assert (offsetof (Effect, process_replacing) == 120);
static_assert (sizeof (Effect) == 192);

struct Speaker
{
    float azimuth;
    float elevation;
    float radius;
    float reserved;
    char name[64];
    std::int32_t type;
    char future[28];
};

static_assert (sizeof (Speaker) == 112);

struct Arrangement
{
    std::int32_t type;
    std::int32_t num_channels;
    Speaker speakers[8];
};

struct Pin
{
    char label[64];
    std::int32_t flags;
    std::int32_t arrangement_type;
    char short_label[8];
    char future[48];
};

static_assert (sizeof (Pin) == 128);

constexpr std::int32_t effect_magic = 0x56737450; // 'VstP'

// What the host asks of the plug-in.
constexpr std::int32_t eff_open = 0;
constexpr std::int32_t eff_close = 1;
constexpr std::int32_t eff_set_sample_rate = 10;
constexpr std::int32_t eff_set_block_size = 11;
constexpr std::int32_t eff_mains_changed = 12;
constexpr std::int32_t eff_get_input_properties = 33;
constexpr std::int32_t eff_get_output_properties = 34;
constexpr std::int32_t eff_set_speaker_arrangement = 42;
constexpr std::int32_t eff_set_bypass = 44;
constexpr std::int32_t eff_get_tail_size = 52;
constexpr std::int32_t eff_get_speaker_arrangement = 69;

// What the plug-in asks of the host: the classic opcodes run from 0 to 49.
constexpr std::int32_t audio_master_automate = 0;
constexpr std::int32_t audio_master_version = 1;
constexpr std::int32_t audio_master_get_sample_rate = 16;
constexpr std::int32_t audio_master_get_block_size = 17;
constexpr std::int32_t audio_master_begin_edit = 43;
constexpr std::int32_t audio_master_end_edit = 44;
constexpr std::int32_t last_audio_master_opcode = 49;

// Speaker arrangement types run from -2 (user defined) to 28 (10.2), speaker types from
// 0 (M) to 19 (Lfe2).
constexpr std::int32_t speaker_arrangement_user_defined = -2;
constexpr std::int32_t speaker_arrangement_102 = 28;
constexpr std::int32_t speaker_m = 0;
constexpr std::int32_t speaker_l = 1;
constexpr std::int32_t speaker_ls = 5;
constexpr std::int32_t speaker_lfe2 = 19;

constexpr std::int32_t pin_is_active = 1 << 0;
constexpr std::int32_t pin_is_stereo = 1 << 1;
constexpr std::int32_t pin_use_speaker = 1 << 2;
} // namespace classic_vst2

// A host for the built VST2 library that knows the plug-in only through its entry point and
// the classic interface above. It records every opcode that the plug-in sends to its
// callback, from the entry point until the library is unloaded. One host at a time.
class ClassicVst2Host
{
public:
    static constexpr double sample_rate = 48000.0;
    static constexpr int block_size = 512;

    // Loads the library and calls VSTPluginMain; effect() is null when either fails.
    explicit ClassicVst2Host (const std::string& library_path);
    // Closes the plug-in unless that was done, and unloads the library.
    ~ClassicVst2Host();

    classic_vst2::Effect* effect() const { return plugin; }
    const std::string& load_error() const { return error; }

    std::intptr_t dispatch (
        std::int32_t opcode, std::int32_t index = 0, std::intptr_t value = 0, void* ptr = nullptr, float opt = 0.0f);
    // Open, sample rate and block size: what a host does right after loading.
    void open();
    // Turns the plug-in on for processing (effMainsChanged).
    void resume();
    // One block of stereo audio through processReplacing.
    void process_block();
    // Suspend and close; the effect is gone afterwards.
    void close();

    std::vector<std::int32_t> host_opcodes() const;
    bool received (std::int32_t opcode) const;

    ClassicVst2Host (const ClassicVst2Host&) = delete;
    ClassicVst2Host& operator= (const ClassicVst2Host&) = delete;

private:
    static std::intptr_t callback (
        classic_vst2::Effect*, std::int32_t opcode, std::int32_t index, std::intptr_t value, void* ptr, float opt);

    void* library = nullptr;
    classic_vst2::Effect* plugin = nullptr;
    bool resumed = false;
    std::string error;

    std::vector<float> input_samples, output_samples;

    mutable std::mutex mutex;
    std::vector<std::int32_t> opcodes;
};
} // namespace zorv::test
