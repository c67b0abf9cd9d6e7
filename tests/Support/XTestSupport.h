#pragma once

#include <cstdint>
#include <string>

namespace zorv::test
{
// Linking this file also installs an X error handler that ignores errors, for the whole test
// program (see XTestSupport.cpp).

// Sends a real X key press or release of the Return key to a native window, as the X server
// would deliver it. JUCE then tracks the key as held down, which is what button shortcuts
// look at; events posted to a component directly do not change that state.
bool send_return_key (std::uintptr_t native_window, bool is_down);

// Sends a click of the left button at a point of the first window inside a host's window (the
// plug-in's editor embedded there), in that window's coordinates, as the X server delivers
// pointer events: a move there, a press and a release.
bool send_click_inside (std::uintptr_t host_window, int x, int y);

// How many top-level windows of this process carry this name, as the X server knows them
// (by their _NET_WM_PID, which JUCE sets): a look at what a hosted plug-in shows that needs
// neither its thread nor its objects, and that other processes on the display do not disturb.
int count_own_windows_named (const std::string& name);

// Whether the display that DISPLAY names (":0.0" when unset, as JUCE takes it) opens.
bool display_opens();

// A top-level window of a host's own, on a display connection of its own, for a plug-in's
// editor to sit in.
class NativeHostWindow
{
public:
    NativeHostWindow();
    ~NativeHostWindow();

    bool opened() const { return display != nullptr; }
    // The window as the VST2 interface passes it.
    void* handle() const { return reinterpret_cast<void*> (window); }

    NativeHostWindow (const NativeHostWindow&) = delete;
    NativeHostWindow& operator= (const NativeHostWindow&) = delete;

private:
    void* display = nullptr;
    std::uintptr_t window = 0;
};
} // namespace zorv::test
