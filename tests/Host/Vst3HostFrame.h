#pragma once

#include <pluginterfaces/gui/iplugview.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

namespace zorv::test
{
// The host's side of one plug-in view on Linux: an X window to embed the view in, the frame
// the view resizes itself through, and the host's run loop, which the view finds through the
// frame. Like Ardour's, the run loop runs on the host's GUI thread, here the thread that calls
// run_until, and only while it does.
class Vst3HostFrame : public Steinberg::IPlugFrame, public Steinberg::Linux::IRunLoop
{
public:
    Vst3HostFrame();
    virtual ~Vst3HostFrame();

    bool opened() const { return window != 0; }
    void* parent_window() const { return reinterpret_cast<void*> (window); }

    // Dispatches the registered descriptors and timers until the condition holds or the time is up.
    bool run_until (const std::function<bool()>& condition, int timeout_ms);

    // Timers refused because their handler did not answer for FUnknown.
    int refused_timers() const { return refused.load(); }

    Steinberg::tresult PLUGIN_API resizeView (Steinberg::IPlugView* view, Steinberg::ViewRect* new_size) override;

    Steinberg::tresult PLUGIN_API registerEventHandler (Steinberg::Linux::IEventHandler* handler,
                                                        Steinberg::Linux::FileDescriptor fd) override;
    Steinberg::tresult PLUGIN_API unregisterEventHandler (Steinberg::Linux::IEventHandler* handler) override;
    Steinberg::tresult PLUGIN_API registerTimer (Steinberg::Linux::ITimerHandler* handler,
                                                 Steinberg::Linux::TimerInterval milliseconds) override;
    Steinberg::tresult PLUGIN_API unregisterTimer (Steinberg::Linux::ITimerHandler* handler) override;

    Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID interface_id, void** object) override;
    // The frame outlives the view that holds it: counting is not needed.
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }

private:
    struct Watch
    {
        Steinberg::Linux::IEventHandler* handler;
        Steinberg::Linux::FileDescriptor fd;
    };

    struct Timer
    {
        Steinberg::Linux::ITimerHandler* handler;
        Steinberg::Linux::TimerInterval interval_ms;
        long long due_ms;
    };

    void dispatch_once (int max_wait_ms);
    bool still_watched (const Watch& watch) const;
    bool still_timed (Steinberg::Linux::ITimerHandler* handler) const;

    void* display = nullptr;
    unsigned long window = 0;

    // Handlers may register and unregister from inside a callback.
    mutable std::mutex lock;
    std::vector<Watch> watches;
    std::vector<Timer> timers;
    std::atomic<int> refused { 0 };

    Vst3HostFrame (const Vst3HostFrame&) = delete;
    Vst3HostFrame& operator= (const Vst3HostFrame&) = delete;
};
} // namespace zorv::test
