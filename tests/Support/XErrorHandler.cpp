// Windows opened under a bare X server (Xvfb without a window manager) draw X errors such as
// BadAtom, and Xlib's default handler ends the process. JUCE installs a forgiving handler only
// in applications, so test executables that open windows install this one.
#include <X11/Xlib.h>

namespace
{
int ignore_x_error (Display*, XErrorEvent*)
{
    return 0;
}

const bool installed = []
{
    XSetErrorHandler (ignore_x_error);
    return true;
}();
} // namespace
