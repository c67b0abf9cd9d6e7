#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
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

struct TimeInfo
{
    double sample_pos;
    double sample_rate;
    double nano_seconds;
    double ppq_pos;
    double tempo;
    double bar_start_pos;
    double cycle_start_pos;
    double cycle_end_pos;
    std::int32_t time_sig_numerator;
    std::int32_t time_sig_denominator;
    std::int32_t smpte_offset;
    std::int32_t smpte_frame_rate;
    std::int32_t samples_to_next_clock;
    std::int32_t flags;
};

static_assert (offsetof (TimeInfo, time_sig_numerator) == 64);
static_assert (offsetof (TimeInfo, smpte_offset) == 72);
static_assert (offsetof (TimeInfo, smpte_frame_rate) == 76);
static_assert (offsetof (TimeInfo, flags) == 84);
static_assert (sizeof (TimeInfo) == 88);

constexpr std::int32_t effect_magic = 0x56737450; // 'VstP'

// What the host asks of the plug-in.
constexpr std::int32_t eff_open = 0;
constexpr std::int32_t eff_close = 1;
constexpr std::int32_t eff_set_sample_rate = 10;
constexpr std::int32_t eff_set_block_size = 11;
constexpr std::int32_t eff_mains_changed = 12;
constexpr std::int32_t eff_edit_get_rect = 13;
constexpr std::int32_t eff_edit_open = 14;
constexpr std::int32_t eff_edit_close = 15;
constexpr std::int32_t eff_edit_idle = 19;
constexpr std::int32_t eff_get_chunk = 23;
constexpr std::int32_t eff_set_chunk = 24;
constexpr std::int32_t eff_get_program_name = 5;
constexpr std::int32_t eff_get_param_label = 6;
constexpr std::int32_t eff_get_program_name_indexed = 29;
constexpr std::int32_t eff_get_input_properties = 33;
constexpr std::int32_t eff_get_output_properties = 34;
constexpr std::int32_t eff_set_speaker_arrangement = 42;
constexpr std::int32_t eff_set_bypass = 44;
constexpr std::int32_t eff_get_effect_name = 45;
constexpr std::int32_t eff_get_vendor_string = 47;
constexpr std::int32_t eff_get_product_string = 48;
constexpr std::int32_t eff_get_tail_size = 52;
constexpr std::int32_t eff_get_speaker_arrangement = 69;

// What the plug-in asks of the host: the classic opcodes run from 0 to 49.
constexpr std::int32_t audio_master_automate = 0;
constexpr std::int32_t audio_master_version = 1;
constexpr std::int32_t audio_master_get_time = 7;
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

// The buffers hosts hand out for names, in bytes.
constexpr std::size_t max_program_name_length = 24;
constexpr std::size_t max_parameter_string_length = 8;
constexpr std::size_t max_vendor_string_length = 64;
constexpr std::size_t max_product_string_length = 64;
constexpr std::size_t max_effect_name_length = 32;
constexpr std::size_t max_label_length = 64;

// Which fields of the time info the host fills in.
constexpr std::int32_t time_transport_playing = 1 << 1;
constexpr std::int32_t time_nanos_valid = 1 << 8;
constexpr std::int32_t time_ppq_pos_valid = 1 << 9;
constexpr std::int32_t time_tempo_valid = 1 << 10;
constexpr std::int32_t time_bars_valid = 1 << 11;
constexpr std::int32_t time_cycle_pos_valid = 1 << 12;
constexpr std::int32_t time_sig_valid = 1 << 13;
constexpr std::int32_t time_smpte_valid = 1 << 14;
constexpr std::int32_t time_clock_valid = 1 << 15;

constexpr std::int32_t smpte_25_fps = 1;
} // namespace classic_vst2

// A host for the built VST2 library that knows the plug-in only through its entry point and
// the classic interface above. It records every opcode that the plug-in sends to its
// callback, from the entry point until the library is unloaded, and answers audioMasterGetTime
// with a time info of exactly the classic size, so that AddressSanitizer reports any read past
// it. One host at a time.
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
    // The same to any instance of the library, the first or one that add_instance made.
    static std::intptr_t dispatch_to (classic_vst2::Effect* instance,
                                      std::int32_t opcode,
                                      std::int32_t index = 0,
                                      std::intptr_t value = 0,
                                      void* ptr = nullptr,
                                      float opt = 0.0f);
    // Another instance of the library, opened, as a host makes one for another track; null when
    // the entry point gives none. The host closes it at the latest before it unloads the library.
    classic_vst2::Effect* add_instance();
    // Closes one that add_instance made.
    void close_instance (classic_vst2::Effect* instance);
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

    // What the host answers audioMasterGetTime with; fill it in before processing.
    classic_vst2::TimeInfo& time_info() { return *time; }

    ClassicVst2Host (const ClassicVst2Host&) = delete;
    ClassicVst2Host& operator= (const ClassicVst2Host&) = delete;

private:
    static void open_instance (classic_vst2::Effect* instance);
    static std::intptr_t callback (
        classic_vst2::Effect*, std::int32_t opcode, std::int32_t index, std::intptr_t value, void* ptr, float opt);

    void* library = nullptr;
    classic_vst2::Effect* (*entry) (classic_vst2::HostCallback) = nullptr;
    classic_vst2::Effect* plugin = nullptr;
    std::vector<classic_vst2::Effect*> others;
    bool resumed = false;
    std::string error;

    std::vector<float> input_samples, output_samples;
    std::unique_ptr<classic_vst2::TimeInfo> time;

    mutable std::mutex mutex;
    std::vector<std::int32_t> opcodes;
};
} // namespace zorv::test
