#include "StateReader.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string_view>
#include <vector>

#if JUCE_WINDOWS
 #ifndef NOMINMAX
  #define NOMINMAX
 #endif
 #include <windows.h>
#else
 #include <cerrno>
 #include <fcntl.h>
 #include <sys/stat.h>
 #include <unistd.h>
#endif

namespace
{
    // Well-formed UTF-8 only: no stray continuation byte, no overlong form, no surrogate, no
    // code point above U+10FFFF and no sequence cut short by the end of the text.
    bool isValidUtf8 (const unsigned char* s, size_t n) noexcept
    {
        size_t i = 0;

        while (i < n)
        {
            const unsigned lead = s[i];

            if (lead < 0x80)
            {
                ++i;
                continue;
            }

            size_t extra = 0;
            std::uint32_t codePoint = 0, smallest = 0;

            if (lead >= 0xc2 && lead <= 0xdf)       { extra = 1; codePoint = lead & 0x1f; smallest = 0x80; }
            else if (lead >= 0xe0 && lead <= 0xef)  { extra = 2; codePoint = lead & 0x0f; smallest = 0x800; }
            else if (lead >= 0xf0 && lead <= 0xf4)  { extra = 3; codePoint = lead & 0x07; smallest = 0x10000; }
            else                                    return false;

            if (n - i <= extra)
                return false;

            for (size_t k = 1; k <= extra; ++k)
            {
                const unsigned next = s[i + k];

                if ((next & 0xc0) != 0x80)
                    return false;

                codePoint = (codePoint << 6) | (next & 0x3f);
            }

            if (codePoint < smallest || codePoint > 0x10ffff || (codePoint >= 0xd800 && codePoint <= 0xdfff))
                return false;

            i += extra + 1;
        }

        return true;
    }

    bool isXmlCharacter (std::uint32_t c) noexcept
    {
        return c == 0x9 || c == 0xa || c == 0xd || (c >= 0x20 && c <= 0xd7ff)
            || (c >= 0xe000 && c <= 0xfffd) || (c >= 0x10000 && c <= 0x10ffff);
    }

    // A strict, non-recursive check of the XML that our states are made of, run before the
    // library's recursive parser sees the text. It accepts only what the parser then reads
    // element for element as written, so the parser's depth is never more than the one counted
    // here. It works on bytes; the text is known to be valid UTF-8.
    class XmlShapeCheck
    {
    public:
        XmlShapeCheck (const char* text, size_t numBytes) : p (text), end (text + numBytes) {}

        bool accepts()
        {
            if (! skipMisc() || ! at ("<") || ! element())
                return false;

            while (! open.empty())
            {
                if (p == end)
                    return false;

                if (*p == '<')
                {
                    if (at ("</"))          { if (! closeTag()) return false; }
                    else if (at ("<!--"))   { if (! skipPast ("-->")) return false; }
                    else if (at ("<![CDATA[")) { if (! skipPast ("]]>")) return false; }
                    else if (at ("<?"))     { if (! skipPast ("?>")) return false; }
                    else if (! element())   return false;
                }
                else if (*p == '&')
                {
                    if (! reference())
                        return false;
                }
                else if (! isTextByte (*p++))
                {
                    return false;
                }
            }

            return skipMisc() && p == end;
        }

    private:
        const char* p;
        const char* const end;
        std::vector<std::string_view> open;

        static bool isSpace (char c) noexcept     { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

        static bool isTextByte (char c) noexcept
        {
            return (unsigned char) c >= 0x20 || c == '\t' || c == '\r' || c == '\n';
        }

        // The library's identifier characters, and any byte of a non-ASCII character.
        static bool isNameByte (char c) noexcept
        {
            const auto u = (unsigned char) c;
            return u >= 0x80 || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9')
                || u == '_' || u == '-' || u == ':' || u == '.';
        }

        bool at (const char* literal) const noexcept
        {
            const auto length = std::strlen (literal);
            return (size_t) (end - p) >= length && std::memcmp (p, literal, length) == 0;
        }

        bool skipPast (const char* literal) noexcept
        {
            const auto length = std::strlen (literal);

            for (auto* q = p; (size_t) (end - q) >= length; ++q)
            {
                if (std::memcmp (q, literal, length) == 0)
                {
                    p = q + length;
                    return true;
                }
            }

            return false;
        }

        bool skipSpace() noexcept
        {
            const auto* start = p;

            while (p != end && isSpace (*p))
                ++p;

            return p != start;
        }

        // Blanks, comments and processing instructions (the XML declaration among them).
        bool skipMisc() noexcept
        {
            for (;;)
            {
                skipSpace();

                if (at ("<!--"))
                {
                    if (! skipPast ("-->"))
                        return false;
                }
                else if (at ("<?"))
                {
                    if (! skipPast ("?>"))
                        return false;
                }
                else
                {
                    return true;
                }
            }
        }

        std::string_view name() noexcept
        {
            const auto* start = p;

            while (p != end && isNameByte (*p))
                ++p;

            return { start, (size_t) (p - start) };
        }

        // Only the predefined entities and character references to XML characters.
        bool reference() noexcept
        {
            ++p;

            for (const char* predefined : { "amp;", "quot;", "apos;", "lt;", "gt;" })
            {
                if (at (predefined))
                {
                    p += std::strlen (predefined);
                    return true;
                }
            }

            if (! at ("#"))
                return false;

            ++p;
            const bool hex = at ("x");
            p += hex ? 1 : 0;

            std::uint32_t codePoint = 0;
            int digits = 0;

            for (; p != end && *p != ';'; ++p)
            {
                const auto c = (unsigned char) *p;
                int digit = -1;

                if (c >= '0' && c <= '9')               digit = c - '0';
                else if (hex && c >= 'a' && c <= 'f')   digit = c - 'a' + 10;
                else if (hex && c >= 'A' && c <= 'F')   digit = c - 'A' + 10;

                if (digit < 0 || ++digits > (hex ? 6 : 7))
                    return false;

                codePoint = codePoint * (hex ? 16u : 10u) + (std::uint32_t) digit;
            }

            if (p == end || digits == 0)
                return false;

            ++p;
            return isXmlCharacter (codePoint);
        }

        // An opening or empty-element tag, from its '<'.
        bool element()
        {
            if (open.size() >= (size_t) state_reader::maximumNesting)
                return false;

            ++p;
            const auto tag = name();

            if (tag.empty())
                return false;

            std::vector<std::string_view> attributes;

            for (;;)
            {
                const bool spaced = skipSpace();

                if (at ("/>") || at (">"))
                {
                    const bool empty = at ("/>");
                    p += empty ? 2 : 1;

                    if (! empty)
                        open.push_back (tag);

                    // The same attribute twice is not XML.
                    std::sort (attributes.begin(), attributes.end());
                    return std::adjacent_find (attributes.begin(), attributes.end()) == attributes.end();
                }

                if (! spaced)
                    return false;

                const auto attribute = name();

                if (attribute.empty())
                    return false;

                skipSpace();

                if (! at ("="))
                    return false;

                ++p;
                skipSpace();

                if (! at ("\"") && ! at ("'"))
                    return false;

                const char quote = *p++;

                for (;;)
                {
                    if (p == end || *p == '<')
                        return false;

                    if (*p == quote)
                    {
                        ++p;
                        break;
                    }

                    if (*p == '&')
                    {
                        if (! reference())
                            return false;
                    }
                    else if (! isTextByte (*p++))
                    {
                        return false;
                    }
                }

                attributes.push_back (attribute);
            }
        }

        bool closeTag() noexcept
        {
            p += 2;
            const auto tag = name();
            skipSpace();

            if (! at (">") || tag != open.back())
                return false;

            ++p;
            open.pop_back();
            return true;
        }
    };

    juce::ValueTree readCheckedText (const char* text, size_t numBytes)
    {
        auto xml = juce::XmlDocument (juce::String::fromUTF8 (text, (int) numBytes)).getDocumentElement();

        if (xml == nullptr)
            return {};

        return juce::ValueTree::fromXml (*xml);
    }

    std::uint32_t readLittleEndian32 (const unsigned char* b) noexcept
    {
        return (std::uint32_t) b[0] | ((std::uint32_t) b[1] << 8) | ((std::uint32_t) b[2] << 16) | ((std::uint32_t) b[3] << 24);
    }

    // Reads to the end of a file expected to hold `expected` bytes, through `read` (bytes
    // read, 0 at the end, less than 0 on failure). False when it fails or the file turns out
    // larger than the preset size limit.
    template <typename ReadFunction>
    bool readToEnd (std::vector<char>& bytes, size_t expected, ReadFunction&& read)
    {
        const auto limit = (size_t) state_reader::maximumPresetFileBytes;
        bytes.resize (std::min (expected, limit) + 1);
        size_t total = 0;

        for (;;)
        {
            if (total == bytes.size())
            {
                if (total > limit)
                    return false;

                bytes.resize (limit + 1); // it grew since its size was taken
            }

            const auto got = read (bytes.data() + total, bytes.size() - total);

            if (got < 0)
                return false;

            if (got == 0)
            {
                bytes.resize (total);
                return true;
            }

            total += (size_t) got;
        }
    }

    // The file's bytes, into `bytes`, when it is a regular file of at most the preset size
    // limit; false for anything else. Opened without blocking, and judged by the opened file
    // itself. With `bytes` null the file is only opened, judged and closed. The path is UTF-8
    // on Windows and the file system's own bytes elsewhere.
    bool readSmallRegularFile (const char* path, std::vector<char>* bytes)
    {
        const auto limit = state_reader::maximumPresetFileBytes;

       #if JUCE_WINDOWS
        const auto handle = CreateFileW (juce::String::fromUTF8 (path).toWideCharPointer(), GENERIC_READ,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                         FILE_ATTRIBUTE_NORMAL, nullptr);

        if (handle == INVALID_HANDLE_VALUE)
            return false;

        LARGE_INTEGER size {};
        const bool ok = GetFileType (handle) == FILE_TYPE_DISK && GetFileSizeEx (handle, &size)
                     && size.QuadPart <= (LONGLONG) limit
                     && (bytes == nullptr || readToEnd (*bytes, (size_t) size.QuadPart, [handle] (char* into, size_t room) -> long long
                        {
                            DWORD got = 0;
                            return ReadFile (handle, into, (DWORD) room, &got, nullptr) ? (long long) got : -1;
                        }));

        CloseHandle (handle);
        return ok;
       #else
        const int fd = ::open (path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);

        if (fd < 0)
            return false;

        struct stat status {};
        const bool ok = ::fstat (fd, &status) == 0 && S_ISREG (status.st_mode) && status.st_size <= (off_t) limit
                     && (bytes == nullptr || readToEnd (*bytes, (size_t) status.st_size, [fd] (char* into, size_t room) -> long long
                        {
                            for (;;)
                            {
                                const auto got = ::read (fd, into, room);

                                if (got >= 0 || errno != EINTR)
                                    return (long long) got;
                            }
                        }));

        ::close (fd);
        return ok;
       #endif
    }
}

namespace state_reader
{
    juce::ValueTree readStateText (const char* text, size_t numBytes)
    {
        if (text == nullptr)
            return {};

        numBytes = (size_t) (std::find (text, text + numBytes, '\0') - text);

        if (numBytes == 0 || numBytes > (size_t) std::numeric_limits<int>::max())
            return {};

        if (! isValidUtf8 (reinterpret_cast<const unsigned char*> (text), numBytes))
            return {};

        if (! XmlShapeCheck (text, numBytes).accepts())
            return {};

        return readCheckedText (text, numBytes);
    }

    juce::ValueTree readHostStateBlock (const void* data, int sizeInBytes)
    {
        if (data == nullptr || sizeInBytes <= 8)
            return {};

        const auto* bytes = static_cast<const unsigned char*> (data);

        if (readLittleEndian32 (bytes) != 0x21324356u) // "VC2!"
            return {};

        const auto length = (std::int32_t) readLittleEndian32 (bytes + 4);

        if (length <= 0)
            return {};

        return readStateText (reinterpret_cast<const char*> (bytes + 8),
                              std::min ((size_t) length, (size_t) sizeInBytes - 8));
    }

    bool isUserPresetFileCandidate (const juce::File& file)
    {
        return isUserPresetFileCandidate (file.getFullPathName().toRawUTF8());
    }

    bool isUserPresetFileCandidate (const char* path)
    {
       #if JUCE_WINDOWS
        const juce::File file (juce::String::fromUTF8 (path));
        return file.existsAsFile() && file.getSize() <= maximumPresetFileBytes;
       #else
        struct stat status {};
        return ::stat (path, &status) == 0
            && S_ISREG (status.st_mode) && status.st_size <= (off_t) maximumPresetFileBytes;
       #endif
    }

    bool canOpenUserPresetFile (const char* path)
    {
        return isUserPresetFileCandidate (path) && readSmallRegularFile (path, nullptr);
    }

    juce::ValueTree readUserPresetFile (const juce::File& file)
    {
        return readUserPresetFile (file.getFullPathName().toRawUTF8());
    }

    juce::ValueTree readUserPresetFile (const char* path)
    {
        std::vector<char> bytes;

        if (! readSmallRegularFile (path, &bytes))
            return {};

        const char* text = bytes.data();
        size_t size = bytes.size();

        if (size >= 3 && std::memcmp (text, "\xef\xbb\xbf", 3) == 0)
        {
            text += 3;
            size -= 3;
        }

        return readStateText (text, size);
    }
}
