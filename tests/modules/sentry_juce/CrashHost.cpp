// A minimal VST2 host that loads the plug-in library, creates an instance (which sets up the
// crash reporter) and then crashes on purpose:
//   zorv_crash_host <plug-in.so> inside-plugin   the plug-in writes a parameter name through a bad pointer
//   zorv_crash_host <plug-in.so> own-thread      a thread of the host itself dereferences null

#include <dlfcn.h>
#include <pthread.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace
{
struct AEffect;
using HostCallback = std::intptr_t (*) (AEffect*, std::int32_t, std::int32_t, std::intptr_t, void*, float);
using Dispatcher = std::intptr_t (*) (AEffect*, std::int32_t, std::int32_t, std::intptr_t, void*, float);
using EntryPoint = AEffect* (*) (HostCallback);

// Only the leading members of the VST2 effect record are used here.
struct AEffect
{
    std::int32_t magic;
    Dispatcher dispatcher;
};

constexpr std::int32_t audio_master_version = 1;
constexpr std::int32_t eff_open = 0;
constexpr std::int32_t eff_get_param_name = 8;

std::intptr_t host_callback (AEffect*, std::int32_t opcode, std::int32_t, std::intptr_t, void*, float)
{
    return opcode == audio_master_version ? 2400 : 0;
}

void* dereference_null (void*)
{
    volatile int* nowhere = nullptr;
    *nowhere = 1;
    return nullptr;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 3)
    {
        std::fprintf (stderr, "usage: %s <plug-in.so> inside-plugin|own-thread\n", argv[0]);
        return 2;
    }

    void* library = ::dlopen (argv[1], RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr)
    {
        std::fprintf (stderr, "dlopen failed: %s\n", ::dlerror());
        return 3;
    }

    auto entry = reinterpret_cast<EntryPoint> (::dlsym (library, "VSTPluginMain"));
    AEffect* effect = entry != nullptr ? entry (host_callback) : nullptr;
    if (effect == nullptr)
    {
        std::fprintf (stderr, "no plug-in instance\n");
        return 4;
    }

    effect->dispatcher (effect, eff_open, 0, 0, nullptr, 0.0f);
    std::fprintf (stderr, "instance ready\n");

    if (std::strcmp (argv[2], "inside-plugin") == 0)
    {
        effect->dispatcher (effect, eff_get_param_name, 0, 0, reinterpret_cast<void*> (std::intptr_t (16)), 0.0f);
    }
    else if (std::strcmp (argv[2], "own-thread") == 0)
    {
        pthread_t thread;
        ::pthread_create (&thread, nullptr, dereference_null, nullptr);
        ::pthread_join (thread, nullptr);
    }

    std::fprintf (stderr, "still alive\n");
    return 5;
}
