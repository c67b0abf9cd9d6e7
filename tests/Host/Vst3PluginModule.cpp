/*
 * Loads a VST3 bundle's shared object on Linux, runs its ModuleEntry and keeps its plug-in factory
 * together with the first class in the audio effect category. Each failed step records a message
 * in load_error and leaves factory null, so create and create_effect then return null. The module
 * also serves as the host application that components and controllers are initialised with. It
 * names itself, and it answers for IRunLoop once a run loop is set.
 */
#include "Vst3PluginModule.h"

#include <pluginterfaces/vst/ivstaudioprocessor.h>

#include <dlfcn.h>

#include <cstring>

namespace zorv::test
{
using namespace Steinberg;

namespace
{
// The shared object inside a Linux bundle: <name>.vst3/Contents/x86_64-linux/<name>.so.
std::string library_in_bundle (const std::string& bundle_path)
{
    // Trailing slashes are dropped, and the last path component is cut from its last .vst3 on. For
    // example, /p/Foo.vst3/ gives /p/Foo.vst3/Contents/x86_64-linux/Foo.so.
    auto path = bundle_path;
    while (! path.empty() && path.back() == '/')
        path.pop_back();
    const auto slash = path.find_last_of ('/');
    auto name = path.substr (slash == std::string::npos ? 0 : slash + 1);
    if (const auto dot = name.rfind (".vst3"); dot != std::string::npos)
        name.erase (dot);
    return path + "/Contents/x86_64-linux/" + name + ".so";
}
} // namespace

Vst3PluginModule::Vst3PluginModule (const std::string& bundle_path)
{
    const auto path = library_in_bundle (bundle_path);
    // RTLD_NOW resolves every symbol at open, so an unresolved one fails here with dlerror's
    // message. RTLD_LOCAL keeps the plug-in's symbols out of the global scope.
    library = ::dlopen (path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr)
    {
        load_error = std::string ("cannot open ") + path + ": " + ::dlerror();
        return;
    }

    using ModuleEntry = bool (*) (void*);
    using GetPluginFactory = IPluginFactory* (*) ();
    const auto module_entry = reinterpret_cast<ModuleEntry> (::dlsym (library, "ModuleEntry"));
    const auto get_factory = reinterpret_cast<GetPluginFactory> (::dlsym (library, "GetPluginFactory"));
    if (module_entry == nullptr || get_factory == nullptr)
    {
        load_error = "the library has no ModuleEntry or GetPluginFactory";
        return;
    }
    // entered makes the destructor call ModuleExit only after a ModuleEntry that succeeded.
    entered = module_entry (library);
    if (! entered)
    {
        load_error = "ModuleEntry failed";
        return;
    }

    auto* found = get_factory();
    if (found == nullptr)
    {
        load_error = "GetPluginFactory gave no factory";
        return;
    }
    // The first audio effect class wins, and factory is kept only then. Otherwise the factory's
    // reference is released and factory stays null.
    for (int32 i = 0; i < found->countClasses(); ++i)
    {
        PClassInfo info {};
        if (found->getClassInfo (i, &info) == kResultOk && std::strcmp (info.category, kVstAudioEffectClass) == 0)
        {
            std::memcpy (effect_class, info.cid, sizeof (TUID));
            factory = found;
            return;
        }
    }
    found->release();
    load_error = "the factory has no audio effect class";
}

Vst3PluginModule::~Vst3PluginModule()
{
    if (factory != nullptr)
        factory->release();
    // ModuleExit runs only after the factory's reference is released.
    if (entered)
        if (const auto module_exit = reinterpret_cast<bool (*)()> (::dlsym (library, "ModuleExit")))
            module_exit();
    // The library itself stays mapped (see the class comment).
}

FUnknown* Vst3PluginModule::create_effect (const TUID interface_id)
{
    return create (effect_class, interface_id);
}

FUnknown* Vst3PluginModule::create (const TUID class_id, const TUID interface_id)
{
    void* object = nullptr;
    if (factory == nullptr || factory->createInstance (class_id, interface_id, &object) != kResultOk)
        return nullptr;
    return static_cast<FUnknown*> (object);
}

tresult PLUGIN_API Vst3PluginModule::getName (Vst::String128 name)
{
    const char text[] = "ZORV test host";
    // sizeof counts the terminating 0, so it is copied too; the text fits well within 128 units.
    for (std::size_t i = 0; i < sizeof (text); ++i)
        name[i] = static_cast<Vst::TChar> (text[i]);
    return kResultOk;
}

tresult PLUGIN_API Vst3PluginModule::createInstance (TUID, TUID, void** object)
{
    // Components and controllers are connected directly; no messages are needed between them.
    *object = nullptr;
    return kNotImplemented;
}

tresult PLUGIN_API Vst3PluginModule::queryInterface (const TUID interface_id, void** object)
{
    if (FUnknownPrivate::iidEqual (interface_id, FUnknown::iid) ||
        FUnknownPrivate::iidEqual (interface_id, Vst::IHostApplication::iid))
    {
        *object = static_cast<Vst::IHostApplication*> (this);
        return kResultOk;
    }
    // Answers IRunLoop only when run_loop is set, and returns that pointer without adding a
    // reference.
    if (run_loop != nullptr && FUnknownPrivate::iidEqual (interface_id, Linux::IRunLoop::iid))
    {
        *object = run_loop;
        return kResultOk;
    }
    *object = nullptr;
    return kNoInterface;
}
} // namespace zorv::test
