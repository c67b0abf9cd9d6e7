/*
 * Implements the host's frame and Linux run loop for one plug-in view. The constructor opens an X
 * display and maps an 800 by 600 window for the view to embed in, and the destructor destroys
 * both. Plug-ins add and remove descriptor watches and timers through the IRunLoop methods under
 * one mutex, so a callback may re-register or unregister. run_until drives dispatch_once in slices
 * of at most 5 ms: it polls the watched descriptors with the lock released, reschedules due
 * timers, and then calls each handler outside the lock, but only if it is still registered.
 * resizeView resizes the X window, then passes the size on to the view.
 */
#include "Vst3HostFrame.h"

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

// Last: Xlib's macros would clash with the headers above.
#include <X11/Xlib.h>

namespace zorv::test
{
using namespace Steinberg;
using namespace Steinberg::Linux;

namespace
{
// Erase-remove: moves every matching element to the end, then erases that tail in one step.
template <typename Items, typename Predicate>
void remove_where (Items& items, Predicate predicate)
{
    items.erase (std::remove_if (items.begin(), items.end(), predicate), items.end());
}

// Milliseconds on the monotonic clock, so deadlines and timer due times do not move when the wall
// clock changes.
long long now_ms()
{
    return std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// An X server resets when its last client leaves and drops connections until it is done: a
// host that starts just then waits, a bounded time, for the server to take its connection.
Display* open_display()
{
    // Without DISPLAY there is no server to wait for, so this gives up at once instead of retrying
    // for ten seconds.
    if (std::getenv ("DISPLAY") == nullptr)
        return nullptr;
    // Retries every 10 ms for up to 10 s; a null result leaves the frame unopened.
    const auto deadline = now_ms() + 10000;
    for (;;)
    {
        if (auto* display = ::XOpenDisplay (nullptr))
            return display;
        if (now_ms() >= deadline)
            return nullptr;
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }
}
} // namespace

Vst3HostFrame::Vst3HostFrame()
{
    auto* x_display = open_display();
    if (x_display == nullptr)
        return;
    // display is set only after a successful open; on failure display stays null and window 0, so
    // opened() is false and the destructor and resizeView make no X calls.
    display = x_display;
    // The window starts at 40,40 with size 800x600, no border and a black background; the view's
    // later resizeView calls change the size.
    window = ::XCreateSimpleWindow (x_display,
                                    DefaultRootWindow (x_display),
                                    40,
                                    40,
                                    800,
                                    600,
                                    0,
                                    0,
                                    BlackPixel (x_display, DefaultScreen (x_display)));
    ::XMapWindow (x_display, window);
    ::XSync (x_display, False);
}

Vst3HostFrame::~Vst3HostFrame()
{
    // display is kept as void* so the header needs no Xlib, and it is cast back here.
    auto* x_display = static_cast<Display*> (display);
    if (x_display == nullptr)
        return;
    if (window != 0)
        ::XDestroyWindow (x_display, window);
    ::XCloseDisplay (x_display);
}

bool Vst3HostFrame::run_until (const std::function<bool()>& condition, int timeout_ms)
{
    const auto deadline = now_ms() + timeout_ms;
    // The condition is checked before each slice, so a condition that already holds returns at
    // once. When time runs out it is checked once more, so a callback in the last slice that made
    // it true still counts.
    while (! condition())
    {
        const auto left = deadline - now_ms();
        if (left <= 0)
            return condition();
        // Each slice waits at most 5 ms, or what is left: with 12 ms left, the slices wait at most
        // 5, 5, then 2.
        dispatch_once (static_cast<int> (std::min (left, 5LL)));
    }
    return true;
}

// Ready descriptors and due timers are gathered under the lock, with the lock dropped during poll.
// Handlers are then called with no lock held, so they can register or unregister without
// deadlocking.
void Vst3HostFrame::dispatch_once (int max_wait_ms)
{
    std::vector<Watch> ready;
    std::vector<ITimerHandler*> due;
    {
        std::unique_lock<std::mutex> guard (lock);
        // The wait shrinks to the nearest timer's due time, never below 0. A timer due in 3 ms
        // cuts a 5 ms wait to 3, and an overdue timer makes poll return at once.
        auto wait_ms = static_cast<long long> (max_wait_ms);
        for (const auto& timer : timers)
            wait_ms = std::min (wait_ms, std::max (0LL, timer.due_ms - now_ms()));

        std::vector<pollfd> fds;
        for (const auto& watch : watches)
            fds.push_back ({ watch.fd, POLLIN, 0 });
        // The copy keeps fds and Watch entries index-aligned while watches may change during the
        // unlocked poll.
        const auto snapshot = watches;
        guard.unlock();

        // With no watches, poll on zero descriptors is just a sleep until the timeout. POLLHUP and
        // POLLERR are reported without being asked for, and they count as ready so the handler
        // sees a closed or failing descriptor.
        if (::poll (fds.data(), fds.size(), static_cast<int> (wait_ms)) > 0)
            for (std::size_t i = 0; i < fds.size(); ++i)
                if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0)
                    ready.push_back (snapshot[i]);

        guard.lock();
        const auto now = now_ms();
        for (auto& timer : timers)
            if (timer.due_ms <= now)
            {
                due.push_back (timer.handler);
                // The next due time counts from now, not from the old due time, so a late timer
                // fires once and does not catch up on missed ticks.
                timer.due_ms = now + static_cast<long long> (timer.interval_ms);
            }
    }

    // A callback may unregister any handler, its own or another one.
    for (const auto& watch : ready)
        if (still_watched (watch))
            watch.handler->onFDIsSet (watch.fd);
    for (auto* handler : due)
        if (still_timed (handler))
            handler->onTimer();
}

// Both handler and descriptor must match, since one handler may watch several descriptors.
bool Vst3HostFrame::still_watched (const Watch& watch) const
{
    const std::lock_guard<std::mutex> guard (lock);
    return std::any_of (watches.begin(),
                        watches.end(),
                        [&] (const Watch& other) { return other.handler == watch.handler && other.fd == watch.fd; });
}

bool Vst3HostFrame::still_timed (ITimerHandler* handler) const
{
    const std::lock_guard<std::mutex> guard (lock);
    return std::any_of (timers.begin(), timers.end(), [&] (const Timer& timer) { return timer.handler == handler; });
}

tresult PLUGIN_API Vst3HostFrame::resizeView (IPlugView* view, ViewRect* new_size)
{
    if (view == nullptr || new_size == nullptr)
        return kInvalidArgument;
    // Without a display the view is still told its size. The X window is kept at least 1x1,
    // because X rejects a zero dimension.
    if (auto* x_display = static_cast<Display*> (display))
    {
        ::XResizeWindow (x_display,
                         window,
                         static_cast<unsigned> (std::max (1, new_size->getWidth())),
                         static_cast<unsigned> (std::max (1, new_size->getHeight())));
        ::XSync (x_display, False);
    }
    return view->onSize (new_size);
}

tresult PLUGIN_API Vst3HostFrame::registerEventHandler (IEventHandler* handler, FileDescriptor fd)
{
    // Only a null handler is refused; the descriptor is taken as given.
    if (handler == nullptr)
        return kInvalidArgument;
    const std::lock_guard<std::mutex> guard (lock);
    watches.push_back ({ handler, fd });
    return kResultTrue;
}

tresult PLUGIN_API Vst3HostFrame::unregisterEventHandler (IEventHandler* handler)
{
    const std::lock_guard<std::mutex> guard (lock);
    // Drops every watch of this handler, whatever its descriptor.
    remove_where (watches, [handler] (const Watch& watch) { return watch.handler == handler; });
    return kResultTrue;
}

tresult PLUGIN_API Vst3HostFrame::registerTimer (ITimerHandler* handler, TimerInterval milliseconds)
{
    if (handler == nullptr)
        return kInvalidArgument;
    // Hosts may hold a handler through its FUnknown, as every interface must answer for it.
    void* unknown = nullptr;
    // The reference this query takes is released at once, so the timer is stored as a raw pointer.
    // A refusal is counted for refused_timers.
    if (handler->queryInterface (FUnknown::iid, &unknown) != kResultOk || unknown == nullptr)
    {
        ++refused;
        return kNoInterface;
    }
    static_cast<FUnknown*> (unknown)->release();
    const std::lock_guard<std::mutex> guard (lock);
    // A new timer is first due one interval after registering.
    timers.push_back ({ handler, milliseconds, now_ms() + static_cast<long long> (milliseconds) });
    return kResultTrue;
}

tresult PLUGIN_API Vst3HostFrame::unregisterTimer (ITimerHandler* handler)
{
    const std::lock_guard<std::mutex> guard (lock);
    // Drops every entry of the handler, including one registered more than once.
    remove_where (timers, [handler] (const Timer& timer) { return timer.handler == handler; });
    return kResultTrue;
}

// FUnknown and IPlugFrame give the same base pointer, while IRunLoop is a separate base and needs
// its own cast. No reference is added, because counting does nothing here.
tresult PLUGIN_API Vst3HostFrame::queryInterface (const TUID interface_id, void** object)
{
    if (FUnknownPrivate::iidEqual (interface_id, FUnknown::iid) ||
        FUnknownPrivate::iidEqual (interface_id, IPlugFrame::iid))
    {
        *object = static_cast<IPlugFrame*> (this);
        return kResultOk;
    }
    if (FUnknownPrivate::iidEqual (interface_id, Linux::IRunLoop::iid))
    {
        *object = static_cast<Linux::IRunLoop*> (this);
        return kResultOk;
    }
    *object = nullptr;
    return kNoInterface;
}
} // namespace zorv::test
