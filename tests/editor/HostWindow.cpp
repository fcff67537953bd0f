/*
 * Drives a real X server for the editor tests through one shared Xlib connection. It provides a
 * plain top-level window standing for a host's, synthetic pointer and key events through XTest,
 * focus queries and changes, and a property change that wakes another window's owner.
 * LateMappingWindowManager claims the root's substructure redirect on a second connection. On a
 * thread of its own, it maps each requested window only after a delay and grants configure
 * requests as asked.
 */
#include "HostWindow.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/Xatom.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace
{
    // A request that fails (a window manager still busy with a window) is reported by the test's
    // own checks, not by ending the program.
    int ignoreError (Display*, XErrorEvent*) { return 0; }

    Display* display()
    {
        // The connection is opened once, on first use. The process-wide error handler is installed
        // first, so failed requests return instead of ending the program.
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
        // A window whose attributes cannot be read counts as not viewable.
        return XGetWindowAttributes (display(), w, &attributes) && attributes.map_state == IsViewable;
    }

    // Waits for the condition, for at most ten seconds unless told otherwise.
    template <typename Condition>
    void waitFor (Condition condition, int maxMs = 10000)
    {
        // Polls every 10 ms. After maxMs it returns whether or not the condition holds, leaving
        // the verdict to the caller's own checks.
        for (int waited = 0; ! condition() && waited < maxMs; waited += 10)
            usleep (10000);
    }

    void pressAndRelease (KeySym symbol)
    {
        const auto code = XKeysymToKeycode (display(), symbol);
        XTestFakeKeyEvent (display(), code, True, CurrentTime);
        XTestFakeKeyEvent (display(), code, False, CurrentTime);
        // XSync sends both events and waits until the server has processed them.
        XSync (display(), False);
    }
}

HostWindow::HostWindow (int width, int height)
{
    auto* d = display();
    window = XCreateSimpleWindow (d, DefaultRootWindow (d), 0, 0, (unsigned) width, (unsigned) height, 0,
                                  BlackPixel (d, DefaultScreen (d)), BlackPixel (d, DefaultScreen (d)));
    XStoreName (d, window, "host");

    // A window manager maps it in a frame of its own, in its own time. One that has only just
    // started may never act on the request (openbox, now and then): the request is made again
    // every two seconds, for up to 20 s.
    for (int attempt = 0; attempt < 10 && ! isViewable (window); ++attempt)
    {
        XMapRaised (d, window);
        XSync (d, False);
        waitFor ([w = window] { return isViewable (w); }, 2000);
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
    waitFor ([w = window] { return isViewable (w); });
    XSetInputFocus (display(), window, RevertToParent, CurrentTime);
    XSync (display(), False);
    // Waits up to ten seconds until the server reports this window as focused.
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

    // A motion to a point one pixel off first makes the second one a real move, even when the
    // pointer already rests at the target.
    XTestFakeMotionEvent (display(), DefaultScreen (display()), screenX + 1, screenY + 1, CurrentTime);
    XTestFakeMotionEvent (display(), DefaultScreen (display()), screenX, screenY, CurrentTime);
    XSync (display(), False);
}

void HostWindow::type (const std::string& text, bool thenReturn)
{
    // Other characters are used as keysyms directly; for printable ASCII the keysym equals the
    // character code.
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
    // PointerRoot, focus following the pointer, counts as no window here.
    return focused == PointerRoot ? 0 : focused;
}

void HostWindow::nudge (unsigned long nativeWindow)
{
    // The atom is looked up once and created if the server lacks it (False for only_if_exists).
    static const auto atom = XInternAtom (display(), "_VESPERINE_TEST_NUDGE", False);
    long value = 1;
    XChangeProperty (display(), (Window) nativeWindow, atom, XA_CARDINAL, 32, PropModeReplace,
                     reinterpret_cast<unsigned char*> (&value), 1);
    XFlush (display());
}

struct LateMappingWindowManager::Impl
{
    explicit Impl (int delay) : delayMs (delay) {}

    // Runs on a thread of its own, with a connection of its own.
    void run()
    {
        using Clock = std::chrono::steady_clock;
        struct Pending { Window window; Clock::time_point due; };
        std::vector<Pending> pending;
        std::vector<Window> seen;

        while (! stopping)
        {
            pollfd fd { ConnectionNumber (connection), POLLIN, 0 };
            // Waits at most 10 ms for data, so the stopping flag is checked at least that often.
            poll (&fd, 1, 10);

            // Every event already queued is handled before due windows are mapped.
            while (XPending (connection) > 0)
            {
                XEvent event;
                XNextEvent (connection, &event);

                if (event.type == MapRequest)
                {
                    // The map request is held back rather than granted; this is the delay the
                    // manager exists for.
                    pending.push_back ({ event.xmaprequest.window, Clock::now() + std::chrono::milliseconds (delayMs) });
                }
                else if (event.type == ConfigureRequest)
                {
                    const auto& request = event.xconfigurerequest;
                    XWindowChanges changes {};
                    changes.x = request.x;
                    changes.y = request.y;
                    changes.width = request.width;
                    changes.height = request.height;
                    changes.border_width = request.border_width;
                    changes.sibling = request.above;
                    changes.stack_mode = request.detail;
                    // Under a substructure redirect the server leaves configure requests to this
                    // client, so they are granted exactly as asked.
                    XConfigureWindow (connection, request.window, (unsigned) request.value_mask, &changes);
                }
            }

            for (auto it = pending.begin(); it != pending.end();)
            {
                if (Clock::now() < it->due)
                {
                    ++it;
                    continue;
                }

                XMapWindow (connection, it->window);

                // Counts each window once, even if it asked to be mapped more than once.
                if (std::find (seen.begin(), seen.end(), it->window) == seen.end())
                {
                    seen.push_back (it->window);
                    ++mapped;
                }

                it = pending.erase (it);
            }

            XFlush (connection);
        }
    }

    const int delayMs;
    Display* connection = nullptr;
    bool running = false;
    std::atomic<bool> stopping { false };
    std::atomic<int> mapped { 0 };
    std::thread thread;
};

namespace
{
    // Set by the handler below while the redirect is being claimed; Xlib error handlers take no
    // user data, hence a global.
    bool redirectRefused = false;

    int noteRedirectRefused (Display*, XErrorEvent* error)
    {
        // BadAccess is what the server returns when another client already selects
        // SubstructureRedirect on the root.
        redirectRefused = redirectRefused || error->error_code == BadAccess;
        return 0;
    }
}

LateMappingWindowManager::LateMappingWindowManager (int delayMs)
    : impl (std::make_unique<Impl> (delayMs))
{
    impl->connection = XOpenDisplay (nullptr);

    if (impl->connection == nullptr)
        return;

    // Only one client may redirect the root's map requests: the one that manages windows.
    redirectRefused = false;
    const auto previous = XSetErrorHandler (noteRedirectRefused);
    XSelectInput (impl->connection, DefaultRootWindow (impl->connection), SubstructureRedirectMask);
    // XSync makes any error arrive now, while the noting handler is still installed.
    XSync (impl->connection, False);
    XSetErrorHandler (previous);

    // Without the redirect no map requests would arrive, so no thread is started and isRunning
    // reports false.
    impl->running = ! redirectRefused;

    if (impl->running)
        impl->thread = std::thread ([this] { impl->run(); });
}

LateMappingWindowManager::~LateMappingWindowManager()
{
    // The loop sees this within about 10 ms, and the thread is joined before its connection is
    // closed.
    impl->stopping = true;

    if (impl->thread.joinable())
        impl->thread.join();

    if (impl->connection != nullptr)
        XCloseDisplay (impl->connection);
}

bool LateMappingWindowManager::isRunning() const { return impl->running; }

int LateMappingWindowManager::numWindowsMapped() const { return impl->mapped; }
