#include "ComponentStateCheck.h"
#include "../core/StateReader.h"

#include <juce_core/juce_core.h>

#include <climits>
#include <cstring>
#include <set>
#include <string>

namespace
{
    // Reads the library's stream encoding of a tree, refusing whatever the library's reader
    // would take on trust: every read must stay inside the bytes.
    class TreeBytes
    {
    public:
        TreeBytes (const std::uint8_t* d, size_t n) noexcept : data (d), size (n) {}

        bool atEnd() const noexcept  { return position == size; }

        // A name the library reads up to its zero byte; false when none ends inside the bytes.
        bool name (std::string& result)
        {
            const auto* start = data + position;
            const auto* zero = static_cast<const std::uint8_t*> (std::memchr (start, 0, size - position));

            if (zero == nullptr)
                return false;

            result.assign (reinterpret_cast<const char*> (start), (size_t) (zero - start));
            position += result.size() + 1;
            return true;
        }

        // The library's compressed integer: a byte giving the sign and the number of
        // little-endian bytes (at most four) that follow.
        bool compressedInt (std::int64_t& result) noexcept
        {
            std::uint8_t head = 0;

            if (! byte (head))
                return false;

            const size_t count = head & 0x7fu;

            if (count > 4 || size - position < count)
                return false;

            std::uint32_t magnitude = 0;

            for (size_t i = 0; i < count; ++i)
                magnitude |= (std::uint32_t) data[position + i] << (8 * i);

            position += count;
            result = (head & 0x80u) != 0 ? -(std::int64_t) magnitude : (std::int64_t) magnitude;
            return true;
        }

        bool byte (std::uint8_t& result) noexcept
        {
            if (position >= size)
                return false;

            result = data[position++];
            return true;
        }

        bool skip (size_t n) noexcept
        {
            if (size - position < n)
                return false;

            position += n;
            return true;
        }

        // The last of the next n bytes, which must exist.
        bool lastOf (size_t n, std::uint8_t& result) const noexcept
        {
            if (n == 0 || size - position < n)
                return false;

            result = data[position + n - 1];
            return true;
        }

    private:
        const std::uint8_t* data;
        size_t size;
        size_t position = 0;
    };

    // One property value: a plain number, a flag, or a string ending in its zero byte, each with
    // the size its writer gives it. Arrays, binary data and unknown kinds are not the wrapper's.
    bool isPlainValue (TreeBytes& in)
    {
        std::int64_t numBytes = 0;

        if (! in.compressedInt (numBytes) || numBytes < 0)
            return false;

        if (numBytes == 0)
            return true; // no value

        std::uint8_t kind = 0;

        if (! in.byte (kind))
            return false;

        switch (kind)
        {
            case 1:  return numBytes == 5 && in.skip (4);     // int
            case 2:                                            // true
            case 3:  return numBytes == 1;                     // false
            case 4:                                            // double
            case 6:  return numBytes == 9 && in.skip (8);     // 64-bit int
            case 5:                                            // string
            {
                std::uint8_t last = 1;
                return numBytes >= 2 && in.lastOf ((size_t) numBytes - 1, last) && last == 0
                       && in.skip ((size_t) numBytes - 1);
            }
            default: return false;
        }
    }

    // The private tree as the wrapper writes it: a type name, a few plain properties with
    // distinct names, no children, and nothing after it.
    bool isPrivateTreeOfTheWrapper (const std::uint8_t* data, size_t numBytes)
    {
        TreeBytes in (data, numBytes);
        std::string type;

        if (! in.name (type) || type.empty())
            return false;

        std::int64_t numProperties = 0;

        if (! in.compressedInt (numProperties) || numProperties < 0 || numProperties > component_state::maximumPrivateProperties)
            return false;

        std::set<std::string> names;

        for (std::int64_t i = 0; i < numProperties; ++i)
        {
            std::string propertyName;

            if (! in.name (propertyName) || propertyName.empty() || ! names.insert (propertyName).second)
                return false;

            if (! isPlainValue (in))
                return false;
        }

        std::int64_t numChildren = -1;
        return in.compressedInt (numChildren) && numChildren == 0 && in.atEnd();
    }
}

namespace component_state
{
    bool isAcceptable (const std::uint8_t* data, size_t numBytes)
    {
        if (data == nullptr || numBytes == 0 || numBytes > maximumStateBytes)
            return false;

        size_t blockBytes = numBytes;
        constexpr size_t sizeBytes = sizeof (std::uint64_t);

        if (numBytes >= markerBytes + sizeBytes)
        {
            const auto* tail = data + numBytes - markerBytes;

            // The wrapper's own test.
            const juce::String marker (juce::CharPointer_UTF8 (reinterpret_cast<const char*> (tail)),
                                       juce::CharPointer_UTF8 (reinterpret_cast<const char*> (data + numBytes)));

            if (marker == privateDataMarker)
            {
                const auto* sizeField = tail - sizeBytes;
                std::uint64_t treeBytes = 0;

                for (size_t i = 0; i < sizeBytes; ++i)
                    treeBytes |= (std::uint64_t) sizeField[i] << (8 * i);

                // The eight bytes before the tree, the tree, its size and the marker.
                const auto trailerOverhead = sizeBytes + sizeBytes + markerBytes;

                if (numBytes < trailerOverhead || treeBytes > numBytes - trailerOverhead)
                    return false;

                blockBytes = numBytes - trailerOverhead - (size_t) treeBytes;

                if (treeBytes > 0 && ! isPrivateTreeOfTheWrapper (data + blockBytes + sizeBytes, (size_t) treeBytes))
                    return false;
            }
        }

        // With no block the wrapper would apply the trailer alone.
        if (blockBytes == 0 || blockBytes > (size_t) INT_MAX)
            return false;

        return state_reader::readHostStateBlock (data, (int) blockBytes).isValid();
    }
}
