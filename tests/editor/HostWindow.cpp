#include "HostWindow.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/Xatom.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <unistd.h>

namespace
{
    // A request that fails (a window manager still busy with a window) is reported by the test's
    // own checks, not by ending the program.
    int ignoreError (Display*, XErrorEvent*) { return 0; }

    Display* display()
    {
        static Display* const d = []
        {
            XSetErrorHandler (ignoreError);
            return XOpenDisplay (nullptr);
        }();
        return d;
    }

    bool isViewable (Window w)
    {
        XWindowAttributes attributes {};
        return XGetWindowAttributes (display(), w, &attributes) && attributes.map_state == IsViewable;
    }

    // Waits for the condition, for at most ten seconds.
    template <typename Condition>
    void waitFor (Condition condition)
    {
        for (int waited = 0; ! condition() && waited < 10000; waited += 10)
            usleep (10000);
    }

    void pressAndRelease (KeySym symbol)
    {
        const auto code = XKeysymToKeycode (display(), symbol);
        XTestFakeKeyEvent (display(), code, True, CurrentTime);
        XTestFakeKeyEvent (display(), code, False, CurrentTime);
        XSync (display(), False);
    }
}

HostWindow::HostWindow (int width, int height)
{
    auto* d = display();
    window = XCreateSimpleWindow (d, DefaultRootWindow (d), 0, 0, (unsigned) width, (unsigned) height, 0,
                                  BlackPixel (d, DefaultScreen (d)), BlackPixel (d, DefaultScreen (d)));
    XStoreName (d, window, "host");
    XMapRaised (d, window);

    // A window manager maps it in a frame of its own, in its own time.
    waitFor ([w = window] { return isViewable (w); });
}

HostWindow::~HostWindow()
{
    XDestroyWindow (display(), window);
    XSync (display(), False);
}

void* HostWindow::nativeHandle() const
{
    return reinterpret_cast<void*> (window);
}

void HostWindow::takeInputFocus()
{
    waitFor ([w = window] { return isViewable (w); });
    XSetInputFocus (display(), window, RevertToParent, CurrentTime);
    XSync (display(), False);
    waitFor ([w = window] { return focusWindow() == w; });
}

void HostWindow::toScreen (int x, int y, int& screenX, int& screenY) const
{
    screenX = x;
    screenY = y;
    Window child = 0;
    XTranslateCoordinates (display(), window, DefaultRootWindow (display()), x, y, &screenX, &screenY, &child);
}

void HostWindow::click (int x, int y)
{
    int screenX = x, screenY = y;
    toScreen (x, y, screenX, screenY);
    clickAt (screenX, screenY);
}

void HostWindow::movePointerTo (int x, int y)
{
    // In screen coordinates; two steps so that the last one is a motion inside whatever window
    // lies there.
    int screenX = x, screenY = y;
    toScreen (x, y, screenX, screenY);

    XTestFakeMotionEvent (display(), DefaultScreen (display()), screenX + 1, screenY + 1, CurrentTime);
    XTestFakeMotionEvent (display(), DefaultScreen (display()), screenX, screenY, CurrentTime);
    XSync (display(), False);
}

void HostWindow::type (const std::string& text, bool thenReturn)
{
    for (const char c : text)
        pressAndRelease (c == ' ' ? XK_space : c == '\t' ? XK_Tab : c == '\n' ? XK_Return : (KeySym) (unsigned char) c);

    if (thenReturn)
        pressAndRelease (XK_Return);
}

void HostWindow::clickAt (int screenX, int screenY)
{
    XTestFakeMotionEvent (display(), DefaultScreen (display()), screenX + 1, screenY + 1, CurrentTime);
    XTestFakeMotionEvent (display(), DefaultScreen (display()), screenX, screenY, CurrentTime);
    XTestFakeButtonEvent (display(), 1, True, CurrentTime);
    XTestFakeButtonEvent (display(), 1, False, CurrentTime);
    XSync (display(), False);
}

void HostWindow::giveInputFocusTo (unsigned long nativeWindow)
{
    XSetInputFocus (display(), (Window) nativeWindow, RevertToParent, CurrentTime);
    XSync (display(), False);
    waitFor ([nativeWindow] { return focusWindow() == nativeWindow; });
}

unsigned long HostWindow::focusWindow()
{
    Window focused = 0;
    int revert = 0;
    XGetInputFocus (display(), &focused, &revert);
    return focused == PointerRoot ? 0 : focused;
}

void HostWindow::nudge (unsigned long nativeWindow)
{
    static const auto atom = XInternAtom (display(), "_VESPERINE_TEST_NUDGE", False);
    long value = 1;
    XChangeProperty (display(), (Window) nativeWindow, atom, XA_CARDINAL, 32, PropModeReplace,
                     reinterpret_cast<unsigned char*> (&value), 1);
    XFlush (display());
}
