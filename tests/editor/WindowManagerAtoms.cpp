// Kept apart from the JUCE sources: Xlib's macros clash with JUCE's names.
#include <X11/Xlib.h>

#include <initializer_list>
#include <memory>

namespace
{
    // Open until the test program ends: a virtual server resets, and forgets the atoms, when
    // its last client leaves.
    struct DisplayCloser
    {
        void operator() (Display* display) const { XCloseDisplay (display); }
    };

    std::unique_ptr<Display, DisplayCloser> keptDisplay;

    // A bare virtual X server runs no window manager, so the window-manager atoms that the
    // library looks up without creating do not exist and its window setup fails. Creating them
    // first lets the windows open.
    const bool windowManagerAtomsInterned = []
    {
        if (auto* display = XOpenDisplay (nullptr))
        {
            keptDisplay.reset (display);

            for (const char* name : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING",
                                      "WM_CHANGE_STATE", "WM_STATE", "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE",
                                      "_NET_WM_STATE_HIDDEN", "_NET_WM_STATE_FULLSCREEN", "_NET_FRAME_EXTENTS",
                                      "_NET_WORKAREA", "_MOTIF_WM_HINTS", "_WIN_HINTS", "KWM_WIN_DECORATION",
                                      "_KDE_NET_WM_WINDOW_TYPE_OVERRIDE", "_NET_WM_ALLOWED_ACTIONS",
                                      "_NET_WM_ACTION_MOVE", "_NET_WM_ACTION_RESIZE", "_NET_WM_ACTION_FULLSCREEN",
                                      "_NET_WM_ACTION_MINIMIZE", "_NET_WM_ACTION_CLOSE",
                                      "_NET_WM_WINDOW_TYPE_COMBO", "_NET_WM_WINDOW_TYPE_NORMAL" })
                XInternAtom (display, name, False);

            return true;
        }

        return false;
    }();
}
