// A minimal VST2 host that loads the plug-in library, creates an instance (which sets up the
// crash reporter) and then crashes on purpose:
//   zorv_crash_host <plug-in.so> inside-plugin   the plug-in writes a parameter name through a bad pointer
//   zorv_crash_host <plug-in.so> own-thread      a thread of the host itself dereferences null
//   zorv_crash_host <plug-in.so> inside-plugin-then-second-fault
//                                                as inside-plugin, and a host thread faults once the
//                                                crash's minidump is in the crash folder
//   zorv_crash_host <plug-in.so> inside-plugin-with-threads
//                                                as inside-plugin, with three host threads parked
//   zorv_crash_host <plug-in.so> inside-second-copy <copy.so>
//                                                loads a second copy of the plug-in as well (as a
//                                                host that loads two formats does) and crashes in it
// Like a real host it holds descriptors that its children would inherit (a pipe and a socket).

#include "crash/ThreadState.h"

#include <dirent.h>
#include <dlfcn.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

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

// Whether $HOME/.config/ZORV/Crashes holds a minidump, as it does while a report is sent.
bool minidump_written()
{
    const char* home = std::getenv ("HOME");
    if (home == nullptr)
        return false;
    DIR* folder = ::opendir ((std::string (home) + "/.config/ZORV/Crashes").c_str());
    if (folder == nullptr)
        return false;
    bool found = false;
    while (const dirent* entry = ::readdir (folder))
    {
        const std::string name = entry->d_name;
        found = found || (name.size() > 4 && name.compare (name.size() - 4, 4, ".dmp") == 0);
    }
    ::closedir (folder);
    return found;
}

void* fault_during_the_report (void*)
{
    for (int tries = 0; tries < 20000 && ! minidump_written(); ++tries)
        ::usleep (1000);
    return dereference_null (nullptr);
}

constexpr int parked_count = 3;
std::atomic<int> parked_threads { 0 };
std::atomic<pid_t> parked[parked_count] {};

__attribute__ ((noinline)) void* host_parked_thread (void*)
{
    parked[parked_threads++] = static_cast<pid_t> (::syscall (SYS_gettid));
    for (;;)
        pause();
    return nullptr;
}

bool all_parked()
{
    for (const auto& thread : parked)
        if (thread == 0 || ! kx::crash::testing::is_waiting_in_kernel (thread))
            return false;
    return true;
}

AEffect* load_instance (const char* path)
{
    void* library = ::dlopen (path, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr)
    {
        std::fprintf (stderr, "dlopen failed: %s\n", ::dlerror());
        return nullptr;
    }

    auto entry = reinterpret_cast<EntryPoint> (::dlsym (library, "VSTPluginMain"));
    AEffect* effect = entry != nullptr ? entry (host_callback) : nullptr;
    if (effect != nullptr)
        effect->dispatcher (effect, eff_open, 0, 0, nullptr, 0.0f);
    return effect;
}
} // namespace

int main (int argc, char** argv)
{
    const bool second_copy = argc == 4 && std::strcmp (argv[2], "inside-second-copy") == 0;
    if (argc != 3 && ! second_copy)
    {
        std::fprintf (
            stderr, "usage: %s <plug-in.so> inside-plugin|own-thread|inside-second-copy <copy.so>\n", argv[0]);
        return 2;
    }

    AEffect* effect = load_instance (argv[1]);
    if (effect != nullptr && second_copy)
        effect = load_instance (argv[3]);
    if (effect == nullptr)
    {
        std::fprintf (stderr, "no plug-in instance\n");
        return 4;
    }
    std::fprintf (stderr, "instance ready\n");

    int host_pipe[2];
    const bool have_descriptors = ::pipe (host_pipe) == 0 && ::socket (AF_INET, SOCK_STREAM, 0) >= 0;
    if (! have_descriptors)
        return 6;

    pthread_t thread;
    if (std::strcmp (argv[2], "inside-plugin-then-second-fault") == 0)
        ::pthread_create (&thread, nullptr, fault_during_the_report, nullptr);
    if (std::strcmp (argv[2], "inside-plugin-with-threads") == 0)
    {
        for (int i = 0; i < parked_count; ++i)
            ::pthread_create (&thread, nullptr, host_parked_thread, nullptr);
        for (int tries = 0; tries < 10000 && ! all_parked(); ++tries)
            ::usleep (1000); // into pause()
    }

    if (std::strncmp (argv[2], "inside-plugin", 13) == 0 || second_copy)
    {
        effect->dispatcher (effect, eff_get_param_name, 0, 0, reinterpret_cast<void*> (std::intptr_t (16)), 0.0f);
    }
    else if (std::strcmp (argv[2], "own-thread") == 0)
    {
        ::pthread_create (&thread, nullptr, dereference_null, nullptr);
        ::pthread_join (thread, nullptr);
    }

    std::fprintf (stderr, "still alive\n");
    return 5;
}
