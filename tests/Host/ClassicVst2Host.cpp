/*
 * Loads a VST2 plug-in library with dlopen and finds its VSTPluginMain entry. It drives the main
 * effect and any extra instances through their dispatcher, and records each opcode the plug-in
 * sends to the host callback. Construction registers the object as the single process-wide host
 * and stores an error text if loading fails; opening is left to open. close suspends a resumed
 * effect before closing it. The destructor closes the main effect and every extra instance, then
 * unloads the library and clears the registration. The opcode list is guarded by a mutex, since
 * callbacks may arrive on other threads.
 */
#include "ClassicVst2Host.h"

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <cassert>

namespace zorv::test
{
namespace
{
// The callback carries no host pointer of its own (its first call comes before the host
// holds the effect), so it reaches the one host of the process through this.
std::atomic<ClassicVst2Host*> active_host { nullptr };

using EntryPoint = classic_vst2::Effect* (*) (classic_vst2::HostCallback);
} // namespace

ClassicVst2Host::ClassicVst2Host (const std::string& library_path)
    : input_samples (2 * block_size), output_samples (2 * block_size), time (std::make_unique<classic_vst2::TimeInfo>())
{
    time->sample_rate = sample_rate;
    opcodes.reserve (4096);
    // Only one host may exist at a time because the callback finds it through active_host; the
    // assert catches a second only in debug builds.
    [[maybe_unused]] auto* previous = active_host.exchange (this);
    assert (previous == nullptr);

    // RTLD_NOW resolves every symbol at load, so an unresolved one fails here with dlerror text;
    // RTLD_LOCAL keeps the library's symbols out of later lookups.
    library = ::dlopen (library_path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr)
    {
        error = ::dlerror();
        return;
    }
    entry = reinterpret_cast<EntryPoint> (::dlsym (library, "VSTPluginMain"));
    if (entry == nullptr)
    {
        error = "no VSTPluginMain";
        return;
    }
    plugin = entry (&ClassicVst2Host::callback);
    // On failure error holds the reason; the magic check turns away a pointer that does not carry
    // the effect's magic.
    if (plugin == nullptr)
        error = "VSTPluginMain returned no effect";
    else if (plugin->magic != classic_vst2::effect_magic)
        error = "the effect's magic is not 'VstP'";
}

ClassicVst2Host::~ClassicVst2Host()
{
    // close does nothing when the main effect was never loaded or is already closed.
    close();
    // close_instance erases each instance from others, so taking the back one each time ends the
    // loop.
    while (! others.empty())
        close_instance (others.back());
    if (library != nullptr)
        ::dlclose (library);
    // Cleared last, so callbacks made during the closes above still reach this host.
    active_host = nullptr;
}

std::intptr_t
ClassicVst2Host::dispatch (std::int32_t opcode, std::int32_t index, std::intptr_t value, void* ptr, float opt)
{
    // The main effect must be loaded and not yet closed, since plugin is dereferenced without a
    // check.
    return dispatch_to (plugin, opcode, index, value, ptr, opt);
}

std::intptr_t ClassicVst2Host::dispatch_to (
    classic_vst2::Effect* instance, std::int32_t opcode, std::int32_t index, std::intptr_t value, void* ptr, float opt)
{
    return instance->dispatcher (instance, opcode, index, value, ptr, opt);
}

classic_vst2::Effect* ClassicVst2Host::add_instance()
{
    // Each extra instance comes from a fresh entry call and is kept in others, then opened with
    // the same sample rate and block size.
    auto* instance = entry != nullptr ? entry (&ClassicVst2Host::callback) : nullptr;
    if (instance == nullptr)
        return nullptr;
    others.push_back (instance);
    open_instance (instance);
    return instance;
}

void ClassicVst2Host::close_instance (classic_vst2::Effect* instance)
{
    // An instance not in others, including one already closed, is ignored; it is removed from the
    // list before eff_close.
    const auto found = std::find (others.begin(), others.end(), instance);
    if (found == others.end())
        return;
    others.erase (found);
    dispatch_to (instance, classic_vst2::eff_close);
}

void ClassicVst2Host::open()
{
    open_instance (plugin);
}

void ClassicVst2Host::open_instance (classic_vst2::Effect* instance)
{
    // Open first, then the sample rate passed as the float opt argument, then the block size
    // passed as the value argument.
    dispatch_to (instance, classic_vst2::eff_open);
    dispatch_to (instance, classic_vst2::eff_set_sample_rate, 0, 0, nullptr, static_cast<float> (sample_rate));
    dispatch_to (instance, classic_vst2::eff_set_block_size, 0, block_size);
}

void ClassicVst2Host::resume()
{
    // Value 1 resumes the effect; resumed tells close that it must suspend with value 0 first.
    dispatch (classic_vst2::eff_mains_changed, 0, 1);
    resumed = true;
}

void ClassicVst2Host::process_block()
{
    // Both input channels get the constant 0.25, and each channel pointer starts block_size
    // samples after the previous one.
    std::fill (input_samples.begin(), input_samples.end(), 0.25f);
    float* inputs[] { input_samples.data(), input_samples.data() + block_size };
    float* outputs[] { output_samples.data(), output_samples.data() + block_size };
    plugin->process_replacing (plugin, inputs, outputs, block_size);
}

void ClassicVst2Host::close()
{
    if (plugin == nullptr)
        return;
    if (resumed)
        dispatch (classic_vst2::eff_mains_changed, 0, 0);
    dispatch (classic_vst2::eff_close);
    // Nulling plugin makes later close calls return at once.
    plugin = nullptr;
}

std::vector<std::int32_t> ClassicVst2Host::host_opcodes() const
{
    const std::lock_guard<std::mutex> lock (mutex);
    // Returns a copy taken under the lock, so the caller can read it while the plug-in keeps
    // calling back.
    return opcodes;
}

bool ClassicVst2Host::received (std::int32_t opcode) const
{
    const std::lock_guard<std::mutex> lock (mutex);
    return std::find (opcodes.begin(), opcodes.end(), opcode) != opcodes.end();
}

std::intptr_t
ClassicVst2Host::callback (classic_vst2::Effect*, std::int32_t opcode, std::int32_t, std::intptr_t, void*, float)
{
    auto* host = active_host.load();
    // With no host registered, as after the destructor, a callback records nothing and answers 0.
    if (host == nullptr)
        return 0;
    {
        const std::lock_guard<std::mutex> lock (host->mutex);
        host->opcodes.push_back (opcode);
    }

    switch (opcode)
    {
        case classic_vst2::audio_master_version:
            return 2400;
        case classic_vst2::audio_master_get_sample_rate:
            return static_cast<std::intptr_t> (sample_rate);
        case classic_vst2::audio_master_get_block_size:
            return block_size;
        case classic_vst2::audio_master_get_time:
            // The plug-in gets a pointer to the host-owned TimeInfo, valid while the host lives.
            return reinterpret_cast<std::intptr_t> (host->time.get());
        default:
            // Every other opcode is recorded but answered 0.
            return 0;
    }
}
} // namespace zorv::test
