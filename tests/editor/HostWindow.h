#pragma once

// A host's top-level window on the X server, and the user's pointer and keyboard as the server
// sees them (XTest: the events go where real ones would, to the window under the pointer or
// the window with the input focus). Kept apart from the JUCE sources: Xlib's macros clash with
// JUCE's names.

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

    // Types the text (letters, digits and blanks), then presses and releases Return if asked.
    void type (const std::string& text, bool thenReturn);

    // Moves the pointer to x, y of the screen and presses and releases its first button there.
    static void clickAt (int screenX, int screenY);

    // The window that holds the input focus, as a native handle (0 for none or PointerRoot).
    static unsigned long focusWindow();

private:
    unsigned long window = 0;
};
