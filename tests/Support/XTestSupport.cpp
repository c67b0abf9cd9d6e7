// No JUCE in this file: Xlib's macros (KeyPress, None, Bool, ...) clash with JUCE's names.
#include "Support/XTestSupport.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <cstdlib>

namespace zorv::test
{
namespace
{
// Xlib's default error handler ends the process. Plug-in hosts and JUCE's standalone apps
// install a handler of their own; a test program has to do the same, or an error that JUCE
// provokes on a bare X server without a window manager (BadAtom) stops every test.
int ignore_x_error (Display*, XErrorEvent*)
{
    return 0;
}

struct IgnoreXErrors : testing::Environment
{
    void SetUp() override { XSetErrorHandler (ignore_x_error); }
};

[[maybe_unused]] const auto* const ignore_x_errors = testing::AddGlobalTestEnvironment (new IgnoreXErrors);
} // namespace

bool send_return_key (std::uintptr_t native_window, bool is_down)
{
    Display* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return false;

    const auto window = static_cast<Window> (native_window);
    XKeyEvent event {};
    event.type = is_down ? KeyPress : KeyRelease;
    event.display = display;
    event.window = window;
    event.root = DefaultRootWindow (display);
    event.subwindow = None;
    event.time = CurrentTime;
    event.same_screen = True;
    event.keycode = XKeysymToKeycode (display, XK_Return);

    const Status sent =
        XSendEvent (display, window, True, is_down ? KeyPressMask : KeyReleaseMask, reinterpret_cast<XEvent*> (&event));
    XFlush (display);
    XCloseDisplay (display);
    return sent != 0;
}

bool display_opens()
{
    const char* name = std::getenv ("DISPLAY");
    Display* display = XOpenDisplay (name != nullptr && *name != '\0' ? name : ":0.0");
    if (display == nullptr)
        return false;
    XCloseDisplay (display);
    return true;
}

NativeHostWindow::NativeHostWindow()
{
    auto* connection = XOpenDisplay (nullptr);
    if (connection == nullptr)
        return;
    display = connection;
    window = XCreateSimpleWindow (connection, DefaultRootWindow (connection), 40, 40, 900, 700, 0, 0, 0);
    XMapWindow (connection, window);
    XFlush (connection);
}

NativeHostWindow::~NativeHostWindow()
{
    if (display == nullptr)
        return;
    auto* connection = static_cast<Display*> (display);
    XDestroyWindow (connection, static_cast<Window> (window));
    XCloseDisplay (connection);
}
} // namespace zorv::test
