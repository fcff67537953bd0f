#pragma once

#include <cstddef>
#include <cstdint>

// The check that the module's component makes of a host's state bytes before the library's
// VST3 wrapper sees them. The wrapper splits the bytes itself: when they end in its marker, it
// reads the size before the marker, hands the private tree that the size names to the library's
// tree reader (which trusts every size and count in it) and the bytes before the trailer to our
// state reader; otherwise it hands all of them to our state reader. It writes that trailer as
// eight zero bytes, one tree (a type name, one boolean property, no children), the tree's size
// as 64 bits and the marker.
namespace component_state
{
    // The marker at the very end of the bytes.
    inline constexpr char privateDataMarker[] = "JUCEPrivateData";
    inline constexpr size_t markerBytes = sizeof (privateDataMarker) - 1;

    // Properties that an accepted private tree may carry; the wrapper writes one.
    constexpr int maximumPrivateProperties = 4;

    // The most bytes the wrapper takes from a host's stream (an int's worth, less one).
    constexpr size_t maximumStateBytes = 0x7ffffffe;

    // True when the wrapper can be handed the bytes as they are: any trailer lies inside the
    // data and holds a tree of the shape above whose every size and count fits, and what the
    // wrapper then hands our state reader is a block that reader accepts. Anything else is
    // rejected whole, so a rejected state changes nothing.
    bool isAcceptable (const std::uint8_t* data, size_t numBytes);
}
