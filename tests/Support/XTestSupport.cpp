// No JUCE in this file: Xlib's macros (KeyPress, None, Bool, ...) clash with JUCE's names.
#include "Support/XTestSupport.h"

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <unistd.h>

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

// A gtest environment's SetUp runs before any test, so the handler is in place before a window
// opens.
struct IgnoreXErrors : testing::Environment
{
    void SetUp() override { XSetErrorHandler (ignore_x_error); }
};

// Registered during static initialisation; gtest takes ownership of the environment.
[[maybe_unused]] const auto* const ignore_x_errors = testing::AddGlobalTestEnvironment (new IgnoreXErrors);

// The fields every input event shares, as the server fills them in for a window of the screen.
template <typename InputEvent>
void address (InputEvent& event, int type, Display* display, Window window)
{
    event.type = type;
    event.display = display;
    event.window = window;
    // The default root window, so the event assumes the window is on the default screen.
    event.root = DefaultRootWindow (display);
    event.subwindow = None;
    event.time = CurrentTime;
    event.same_screen = True;
}
} // namespace

// Uses an X connection of its own, separate from JUCE's, and closes it before returning.
bool send_return_key (std::uintptr_t native_window, bool is_down)
{
    Display* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return false;

    const auto window = static_cast<Window> (native_window);
    XKeyEvent event {};
    address (event, is_down ? KeyPress : KeyRelease, display, window);
    // If the display maps no key to Return, this is 0.
    event.keycode = XKeysymToKeycode (display, XK_Return);

    // Propagation is on, so the event can reach an ancestor that selects the mask. A nonzero
    // status only means the request was converted and queued, not that a client handled it.
    const Status sent =
        XSendEvent (display, window, True, is_down ? KeyPressMask : KeyReleaseMask, reinterpret_cast<XEvent*> (&event));
    XFlush (display);
    XCloseDisplay (display);
    return sent != 0;
}

namespace
{
bool has_name (Display* display, Window window, const std::string& name)
{
    XTextProperty title {};
    // Any encoding: JUCE names its windows in UTF8_STRING, which XFetchName refuses.
    if (XGetWMName (display, window, &title) == 0 || title.value == nullptr)
        return false;
    // The value need not end in NUL, so its length comes from nitems; the comparison is byte for
    // byte, whatever the encoding.
    const std::string text (reinterpret_cast<const char*> (title.value), title.nitems);
    XFree (title.value);
    return text == name;
}

bool is_own (Display* display, Window window)
{
    // Passing True creates no atom: if none exists yet, no window can carry the property.
    const auto pid_atom = XInternAtom (display, "_NET_WM_PID", True);
    if (pid_atom == None)
        return false;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, left = 0;
    unsigned char* data = nullptr;
    // Asks for one 32-bit CARDINAL; Xlib returns format-32 items as longs, so data is read as
    // unsigned long.
    const auto got =
        XGetWindowProperty (display, window, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &left, &data);
    const auto own = got == Success && data != nullptr && format == 32 && count == 1 &&
                     *reinterpret_cast<unsigned long*> (data) == static_cast<unsigned long> (::getpid());
    // The data is freed even when a check above failed.
    if (data != nullptr)
        XFree (data);
    return own;
}
} // namespace

bool send_click_inside (std::uintptr_t host_window, int x, int y)
{
    Display* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return false;

    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    Window target = 0;
    // XQueryTree lists children bottom to top in stacking order, so children[0] is the lowest
    // child window.
    if (XQueryTree (display, static_cast<Window> (host_window), &root, &parent, &children, &count) != 0)
    {
        if (count > 0)
            target = children[0];
        XFree (children);
    }

    // With no child, for example when no editor is embedded yet, nothing is sent and the result is
    // false.
    bool sent = target != 0;
    if (sent)
    {
        int root_x = 0, root_y = 0;
        Window child = 0;
        // Fills in root coordinates as the server would; the child it reports is not used.
        XTranslateCoordinates (display, target, DefaultRootWindow (display), x, y, &root_x, &root_y, &child);

        const auto place = [&] (auto& event, int type)
        {
            address (event, type, display, target);
            event.x = x;
            event.y = y;
            event.x_root = root_x;
            event.y_root = root_y;
        };

        XEvent motion {};
        place (motion.xmotion, MotionNotify);
        // The motion goes first, so the pointer is at the point before the press arrives.
        sent = XSendEvent (display, target, True, PointerMotionMask, &motion) != 0;

        for (const auto type : { ButtonPress, ButtonRelease })
        {
            XEvent button {};
            place (button.xbutton, type);
            button.xbutton.button = Button1;
            // X reports the button state as it was before the event, so the release still shows
            // Button1 held and the press shows none.
            button.xbutton.state = type == ButtonRelease ? Button1Mask : 0;
            const auto mask = type == ButtonPress ? ButtonPressMask : ButtonReleaseMask;
            // sent stays true only if all three events were queued.
            sent = XSendEvent (display, target, True, mask, &button) != 0 && sent;
        }
    }
    XFlush (display);
    XCloseDisplay (display);
    return sent;
}

int count_own_windows_named (const std::string& name)
{
    Display* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return 0;

    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    int found = 0;
    // Only direct children of the root are examined, which is where top-level windows sit when no
    // window manager reparents them.
    if (XQueryTree (display, DefaultRootWindow (display), &root, &parent, &children, &count) != 0)
    {
        // A window counts only if both its name and its process id match; two such windows give 2.
        for (unsigned int i = 0; i < count; ++i)
            if (has_name (display, children[i], name) && is_own (display, children[i]))
                ++found;
        XFree (children);
    }
    XCloseDisplay (display);
    return found;
}

bool display_opens()
{
    const char* name = std::getenv ("DISPLAY");
    // Falls back to ":0.0" when DISPLAY is unset or empty; the other functions pass nullptr, which
    // Xlib resolves from DISPLAY itself.
    Display* display = XOpenDisplay (name != nullptr && *name != '\0' ? name : ":0.0");
    if (display == nullptr)
        return false;
    XCloseDisplay (display);
    return true;
}

NativeHostWindow::NativeHostWindow()
{
    auto* connection = XOpenDisplay (nullptr);
    // On failure display stays null: opened() then reports false and the destructor does nothing.
    if (connection == nullptr)
        return;
    display = connection;
    window = XCreateSimpleWindow (connection, DefaultRootWindow (connection), 40, 40, 900, 700, 0, 0, 0);
    XMapWindow (connection, window);
    // Flushed, so the map request reaches the server before a plug-in embeds into the window.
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
