#pragma once

#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/gui/iplugview.h>
#include <pluginterfaces/vst/ivsthostapplication.h>

#include <string>

namespace zorv::test
{
// A VST3 bundle loaded the way a host of its own loads it, without JUCE's hosting classes:
// the library, its module entry and its factory. It is also the host application that the
// plug-in's objects are initialised with. The library stays mapped for the rest of the
// process, as hosts keep it: its own message thread may outlive the last instance.
class Vst3PluginModule : public Steinberg::Vst::IHostApplication
{
public:
    explicit Vst3PluginModule (const std::string& bundle_path);
    virtual ~Vst3PluginModule();

    bool loaded() const { return factory != nullptr; }
    const std::string& error() const { return load_error; }

    // A new object of the bundle's audio effect class, or of the given class, asked for the
    // given interface; null when there is none. The caller releases it.
    Steinberg::FUnknown* create_effect (const Steinberg::TUID interface_id);
    Steinberg::FUnknown* create (const Steinberg::TUID class_id, const Steinberg::TUID interface_id);

    // Hands out the host's run loop to whoever asks the host context for one (null: none).
    void offer_run_loop (Steinberg::Linux::IRunLoop* loop) { run_loop = loop; }

    Steinberg::tresult PLUGIN_API getName (Steinberg::Vst::String128 name) override;
    Steinberg::tresult PLUGIN_API createInstance (Steinberg::TUID class_id,
                                                  Steinberg::TUID interface_id,
                                                  void** object) override;
    Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID interface_id, void** object) override;
    // The module outlives every object that holds it: counting is not needed.
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }

private:
    void* library = nullptr;
    bool entered = false;
    Steinberg::IPluginFactory* factory = nullptr;
    Steinberg::TUID effect_class {};
    Steinberg::Linux::IRunLoop* run_loop = nullptr;
    std::string load_error;

    Vst3PluginModule (const Vst3PluginModule&) = delete;
    Vst3PluginModule& operator= (const Vst3PluginModule&) = delete;
};
} // namespace zorv::test
