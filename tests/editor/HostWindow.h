#pragma once

// A host's top-level window on the X server, and the user's pointer and keyboard as the server
// sees them (XTest: the events go where real ones would, to the window under the pointer or
// the window with the input focus). Kept apart from the JUCE sources: Xlib's macros clash with
// JUCE's names.

#include <memory>
#include <string>

class HostWindow
{
public:
    // A mapped top-level window of width x height, placed at the screen's top-left corner.
    HostWindow (int width, int height);
    ~HostWindow();

    // The native window handle, as a host passes it to a plug-in view.
    void* nativeHandle() const;

    // Gives this window the input focus, as a window manager does when the user activates it.
    void takeInputFocus();

    // Moves the pointer to x, y in this window's coordinates.
    void movePointerTo (int x, int y);

    // Moves the pointer to x, y in this window's coordinates and clicks the first button there.
    void click (int x, int y);

    // Where x, y of this window lie on the screen (a window manager may have moved it into a
    // frame of its own).
    void toScreen (int x, int y, int& screenX, int& screenY) const;

    // Types the text (letters, digits, blanks; '\t' is Tab and '\n' Return), then presses and
    // releases Return if asked.
    void type (const std::string& text, bool thenReturn);

    // Moves the pointer to x, y of the screen and presses and releases its first button there.
    static void clickAt (int screenX, int screenY);

    // Gives the input focus to a window of this display, as a host does with a plug-in's window.
    static void giveInputFocusTo (unsigned long nativeWindow);

    // Changes a property of the window, so that its owner receives an event. The library reads
    // X events when data arrives on its connection; events that one of its own requests has
    // already read off the connection wait for the next arrival. A live desktop always brings
    // one soon (the pointer moves, shared-memory paints report back), a virtual server with
    // synthetic input may bring none, and a click or a pointer move would then sit unhandled.
    static void nudge (unsigned long nativeWindow);

    // The window that holds the input focus, as a native handle (0 for none or PointerRoot).
    static unsigned long focusWindow();

private:
    unsigned long window = 0;
};

// The plainest window manager, for a display that has none: it maps each new top-level window
// only after a delay and gives out no focus, as a busy window manager may. Windows that manage
// themselves (menus, tooltips) are not affected.
class LateMappingWindowManager
{
public:
    explicit LateMappingWindowManager (int delayMs);
    ~LateMappingWindowManager();

    // False when another window manager already holds the screen.
    bool isRunning() const;

    // How many windows it has mapped so far (each counted once).
    int numWindowsMapped() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};
