#include "HostWindow.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace
{
    Display* display()
    {
        static Display* const d = XOpenDisplay (nullptr);
        return d;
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
    XSelectInput (d, window, ExposureMask | StructureNotifyMask);
    XMapRaised (d, window);

    // Waits until the server has mapped it.
    for (XEvent e;;)
    {
        XNextEvent (d, &e);
        if (e.type == MapNotify && e.xmap.window == window)
            break;
    }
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
    XSetInputFocus (display(), window, RevertToParent, CurrentTime);
    XSync (display(), False);
}

void HostWindow::movePointerTo (int x, int y)
{
    // In screen coordinates (a window manager may have moved the window into a frame of its
    // own); two steps so that the last one is a motion inside whatever window lies there.
    int screenX = x, screenY = y;
    Window child = 0;
    XTranslateCoordinates (display(), window, DefaultRootWindow (display()), x, y, &screenX, &screenY, &child);

    XTestFakeMotionEvent (display(), DefaultScreen (display()), screenX + 1, screenY + 1, CurrentTime);
    XTestFakeMotionEvent (display(), DefaultScreen (display()), screenX, screenY, CurrentTime);
    XSync (display(), False);
}

void HostWindow::type (const std::string& text, bool thenReturn)
{
    for (const char c : text)
        pressAndRelease (c == ' ' ? XK_space : (KeySym) (unsigned char) c);

    if (thenReturn)
        pressAndRelease (XK_Return);
}

unsigned long HostWindow::focusWindow()
{
    Window focused = 0;
    int revert = 0;
    XGetInputFocus (display(), &focused, &revert);
    return focused == PointerRoot ? 0 : focused;
}
