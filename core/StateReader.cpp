#include "StateReader.h"

#include <expat.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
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
    bool isXmlSpace (char c) noexcept { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

    void appendUtf8 (std::string& out, std::uint32_t c)
    {
        if (c < 0x80)
        {
            out += (char) c;
        }
        else if (c < 0x800)
        {
            out += (char) (0xc0 | (c >> 6));
            out += (char) (0x80 | (c & 0x3f));
        }
        else if (c < 0x10000)
        {
            out += (char) (0xe0 | (c >> 12));
            out += (char) (0x80 | ((c >> 6) & 0x3f));
            out += (char) (0x80 | (c & 0x3f));
        }
        else
        {
            out += (char) (0xf0 | (c >> 18));
            out += (char) (0x80 | ((c >> 12) & 0x3f));
            out += (char) (0x80 | ((c >> 6) & 0x3f));
            out += (char) (0x80 | (c & 0x3f));
        }
    }

    // One reference inside an attribute value that the parser has already checked: one of the
    // predefined entities or a character reference to an XML character.
    bool appendReference (std::string& out, std::string_view reference)
    {
        static constexpr std::pair<std::string_view, char> predefined[] {
            { "amp", '&' }, { "lt", '<' }, { "gt", '>' }, { "quot", '"' }, { "apos", '\'' } };

        for (const auto& [name, c] : predefined)
        {
            if (reference == name)
            {
                out += c;
                return true;
            }
        }

        if (reference.size() < 2 || reference[0] != '#')
            return false;

        const bool hex = reference[1] == 'x';
        std::uint32_t codePoint = 0;

        for (const char c : reference.substr (hex ? 2 : 1))
        {
            int digit = -1;

            if (c >= '0' && c <= '9')               digit = c - '0';
            else if (hex && c >= 'a' && c <= 'f')   digit = c - 'a' + 10;
            else if (hex && c >= 'A' && c <= 'F')   digit = c - 'A' + 10;

            if (digit < 0)
                return false;

            codePoint = codePoint * (hex ? 16u : 10u) + (std::uint32_t) digit;

            if (codePoint > 0x10ffff)
                return false;
        }

        appendUtf8 (out, codePoint);
        return true;
    }

    // The attributes of a start tag that the parser has accepted, read from the tag's own text.
    // The parser turns tabs and line breaks inside attribute values into blanks; every state
    // read until now kept them, so the values are taken as written, references replaced.
    bool readAttributesAsWritten (std::string_view tag, std::vector<std::pair<std::string_view, std::string>>& attributes)
    {
        size_t i = 1;

        while (i < tag.size() && ! isXmlSpace (tag[i]) && tag[i] != '/' && tag[i] != '>')
            ++i;

        for (;;)
        {
            while (i < tag.size() && isXmlSpace (tag[i]))
                ++i;

            if (i >= tag.size())
                return false;

            if (tag[i] == '/' || tag[i] == '>')
                return true;

            const auto nameStart = i;

            while (i < tag.size() && ! isXmlSpace (tag[i]) && tag[i] != '=')
                ++i;

            const auto name = tag.substr (nameStart, i - nameStart);

            while (i < tag.size() && isXmlSpace (tag[i]))
                ++i;

            if (i >= tag.size() || tag[i] != '=')
                return false;

            ++i;

            while (i < tag.size() && isXmlSpace (tag[i]))
                ++i;

            if (i >= tag.size() || (tag[i] != '"' && tag[i] != '\''))
                return false;

            const char quote = tag[i++];
            std::string value;

            for (;;)
            {
                if (i >= tag.size())
                    return false;

                const char c = tag[i];

                if (c == quote)
                    break;

                if (c == '&')
                {
                    const auto end = tag.find (';', i);

                    if (end == std::string_view::npos || ! appendReference (value, tag.substr (i + 1, end - i - 1)))
                        return false;

                    i = end + 1;
                }
                else
                {
                    value += c;
                    ++i;
                }
            }

            ++i;
            attributes.emplace_back (name, std::move (value));
        }
    }

    // The library stores an attribute named "base64:..." whose value holds a dot as binary data
    // of the size written before the dot, allocated before the data is read. It reads that size
    // with atoi, which also takes blanks and a sign and saturates, each system in its own way;
    // only the form its own writer writes is taken here, ASCII digits alone, and only a size
    // that the characters after the dot can hold. The plug-in's own attributes are text.
    bool isBinaryAttributeWithinItsData (std::string_view name, const std::string& value)
    {
        if (name.substr (0, 7) != "base64:")
            return true;

        const auto storedName = name.substr (7);

        if (storedName == "value" || storedName == "program" || storedName == "userPresetName")
            return false;

        const auto dot = value.find ('.');

        if (dot == std::string::npos)
            return true;

        const auto characters = (std::int64_t) juce::String::fromUTF8 (value.data() + dot + 1, (int) (value.size() - dot - 1)).length();
        std::int64_t size = 0;

        for (size_t i = 0; i < dot; ++i)
        {
            if (value[i] < '0' || value[i] > '9')
                return false;

            size = size * 10 + (value[i] - '0');

            if (size * 8 > characters * 6)
                return false;
        }

        return true;
    }

    // Builds the element tree from the parser's events, within the bounds of our trees; the
    // value tree is then made from it by the library, as from any element.
    class TreeBuilder
    {
    public:
        TreeBuilder (const char* textToRead, size_t size) : text (textToRead), numBytes (size) {}

        std::unique_ptr<juce::XmlElement> build()
        {
            const std::unique_ptr<XML_ParserStruct, decltype (&XML_ParserFree)> parser (XML_ParserCreate ("UTF-8"), &XML_ParserFree);

            if (parser == nullptr)
                return {};

            current = parser.get();
            XML_SetUserData (current, this);
            XML_SetElementHandler (current, &TreeBuilder::startElement, &TreeBuilder::endElement);

            // Our formats hold no document type declaration and so no entity of their own.
            XML_SetStartDoctypeDeclHandler (current, &TreeBuilder::refuseDocumentType);
            XML_SetEntityDeclHandler (current, &TreeBuilder::refuseEntity);
            XML_SetSkippedEntityHandler (current, &TreeBuilder::refuseSkippedEntity);
            XML_SetParamEntityParsing (current, XML_PARAM_ENTITY_PARSING_NEVER);

            if (XML_Parse (current, text, (int) numBytes, XML_TRUE) != XML_STATUS_OK || failed || ! open.empty())
                return {};

            return std::move (root);
        }

    private:
        const char* const text;
        const size_t numBytes;
        XML_Parser current = nullptr;
        std::unique_ptr<juce::XmlElement> root;
        std::vector<juce::XmlElement*> open;
        int elements = 0;
        bool failed = false;

        void fail()
        {
            failed = true;
            XML_StopParser (current, XML_FALSE);
        }

        void start (const XML_Char* name, const XML_Char** parsedAttributes)
        {
            int count = 0;

            while (parsedAttributes[2 * count] != nullptr)
                ++count;

            if (++elements > state_reader::maximumElements || (int) open.size() >= state_reader::maximumNesting
                 || count > state_reader::maximumAttributesPerElement || (open.empty() && root != nullptr))
                return fail();

            const auto index = XML_GetCurrentByteIndex (current);
            const auto length = XML_GetCurrentByteCount (current);

            if (index < 0 || length <= 0 || (size_t) index + (size_t) length > numBytes)
                return fail();

            std::vector<std::pair<std::string_view, std::string>> attributes;

            if (! readAttributesAsWritten ({ text + index, (size_t) length }, attributes) || (int) attributes.size() != count)
                return fail();

            auto element = std::make_unique<juce::XmlElement> (juce::String::fromUTF8 (name));

            for (int i = 0; i < count; ++i)
            {
                const auto& [attributeName, value] = attributes[(size_t) i];

                if (attributeName != parsedAttributes[2 * i] || ! isBinaryAttributeWithinItsData (attributeName, value))
                    return fail();

                element->setAttribute (juce::String::fromUTF8 (attributeName.data(), (int) attributeName.size()),
                                       juce::String::fromUTF8 (value.data(), (int) value.size()));
            }

            auto* added = element.get();

            if (open.empty())
                root = std::move (element);
            else
                open.back()->addChildElement (element.release());

            open.push_back (added);
        }

        static void XMLCALL startElement (void* self, const XML_Char* name, const XML_Char** attributes)
        {
            auto& builder = *static_cast<TreeBuilder*> (self);

            try
            {
                builder.start (name, attributes);
            }
            catch (...)
            {
                builder.fail();
            }
        }

        static void XMLCALL endElement (void* self, const XML_Char*)
        {
            auto& builder = *static_cast<TreeBuilder*> (self);

            if (builder.open.empty())
                builder.fail();
            else
                builder.open.pop_back();
        }

        static void XMLCALL refuseDocumentType (void* self, const XML_Char*, const XML_Char*, const XML_Char*, int)
        {
            static_cast<TreeBuilder*> (self)->fail();
        }

        static void XMLCALL refuseEntity (void* self, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                                          const XML_Char*, const XML_Char*, const XML_Char*)
        {
            static_cast<TreeBuilder*> (self)->fail();
        }

        static void XMLCALL refuseSkippedEntity (void* self, const XML_Char*, int)
        {
            static_cast<TreeBuilder*> (self)->fail();
        }
    };

    // Counts what the library's writer writes, up to a bound, storing nothing.
    class WrittenSize final : public juce::OutputStream
    {
    public:
        explicit WrittenSize (size_t boundToUse) : bound ((juce::int64) boundToUse) {}

        bool isWithinBound() const noexcept     { return size <= bound; }

        void flush() override {}
        bool setPosition (juce::int64) override { return false; }
        juce::int64 getPosition() override      { return size; }

        bool write (const void*, size_t numBytes) override
        {
            size += (juce::int64) numBytes;
            return isWithinBound();
        }

        bool writeRepeatedByte (juce::uint8, size_t numBytes) override
        {
            size += (juce::int64) numBytes;
            return isWithinBound();
        }

    private:
        const juce::int64 bound;
        juce::int64 size = 0;
    };

    bool isWrittenWithin (const juce::XmlElement& xml, const juce::XmlElement::TextFormat& format)
    {
        WrittenSize written (state_reader::maximumWrittenBytes);
        xml.writeTo (written, format);
        return written.isWithinBound();
    }

    // A value's length as the library's writer writes it into an attribute, escapes included.
    size_t writtenLength (const juce::String& value)
    {
        juce::XmlElement element ("a");
        element.setAttribute ("v", value);
        WrittenSize written (std::numeric_limits<std::int32_t>::max());
        element.writeTo (written, juce::XmlElement::TextFormat().singleLine().withoutHeader());
        return (size_t) written.getPosition() - std::strlen ("<a v=\"\"/>");
    }

    // Gives the property a text at least `bytes` long as written, unless it holds a longer one.
    void setAtLeast (juce::ValueTree& tree, const char* name, size_t bytes)
    {
        if (tree.hasProperty (name) && writtenLength (tree.getProperty (name).toString()) >= bytes)
            return;

        tree.setProperty (name, juce::String::repeatedString ("x", (int) bytes), nullptr);
    }

    bool isParameterChild (const juce::ValueTree& child)
    {
        const auto id = child.getProperty ("id").toString();
        return id == "p1" || id == "p2" || id == "p3";
    }

    // The tree as the plug-in's saves can write it at the longest: a "PARAM" child for each
    // parameter that no child names, every parameter child's "value" rewritten as a number, the
    // host state's "program" and the user preset's "userPresetName". Each is set in its place
    // or appended, as the saves do; what a save writes is never longer in any attribute, so
    // the lines of a saved tree never wrap more often than these, and a saved tree's own
    // longest form is never larger than this one.
    juce::ValueTree longestSavedForm (const juce::ValueTree& tree)
    {
        auto saved = tree.createCopy();

        for (auto child : saved)
            if (isParameterChild (child))
                setAtLeast (child, "value", state_reader::longestValueBytes);

        state_reader::appendUnnamedParameters (saved, [] (const char*)
        {
            return juce::String::repeatedString ("x", state_reader::longestValueBytes);
        });

        // Both new: the longer one first, which wraps at least as often as either save's order.
        const auto nameBytes = (size_t) state_reader::maximumPresetNameLength * state_reader::longestEscapeBytes;

        if (! saved.hasProperty ("program") && ! saved.hasProperty ("userPresetName"))
            setAtLeast (saved, "userPresetName", nameBytes);

        setAtLeast (saved, "program", state_reader::longestProgramBytes);
        setAtLeast (saved, "userPresetName", nameBytes);
        return saved;
    }

    bool isWithinTheElementBounds (const juce::ValueTree& tree, int& elements)
    {
        if (++elements > state_reader::maximumElements || tree.getNumProperties() > state_reader::maximumAttributesPerElement)
            return false;

        for (const auto& child : tree)
            if (! isWithinTheElementBounds (child, elements))
                return false;

        return true;
    }

    // Whether every save of the plug-in writes the tree within the bounds, so that the reader
    // takes back what the plug-in saves of what it read.
    bool isWithinTheBoundsOnceSaved (const juce::ValueTree& tree)
    {
        const auto saved = longestSavedForm (tree);
        int elements = 0;

        if (! isWithinTheElementBounds (saved, elements))
            return false;

        const auto written = saved.createXml();

        return written != nullptr
            && isWrittenWithin (*written, juce::XmlElement::TextFormat().singleLine())
            && isWrittenWithin (*written, juce::XmlElement::TextFormat());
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
        // The reader's own bounds keep every allocation small; what the library might still
        // throw (it is out of memory) is a rejection too.
        try
        {
            if (text == nullptr)
                return {};

            numBytes = (size_t) (std::find (text, text + std::min (numBytes, maximumTextBytes + 1), '\0') - text);

            if (numBytes == 0 || numBytes > maximumTextBytes)
                return {};

            // A byte-order mark is no part of a state text (a preset file's own is skipped before).
            if (numBytes >= 3 && std::memcmp (text, "\xef\xbb\xbf", 3) == 0)
                return {};

            const auto xml = TreeBuilder (text, numBytes).build();

            if (xml == nullptr)
                return {};

            auto tree = juce::ValueTree::fromXml (*xml);

            if (! isWithinTheBoundsOnceSaved (tree))
                return {};

            return tree;
        }
        catch (...)
        {
            return {};
        }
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

        try
        {
            if (! readSmallRegularFile (path, &bytes))
                return {};
        }
        catch (...)
        {
            return {};
        }

        const char* text = bytes.data();
        size_t size = bytes.size();

        if (size >= 3 && std::memcmp (text, "\xef\xbb\xbf", 3) == 0)
        {
            text += 3;
            size -= 3;
        }

        return readStateText (text, size);
    }

    bool isSafeNumberText (const juce::String& text)
    {
        // The library's grammar: blanks, a sign, digits with at most one point, then an
        // exponent. Its exponent, once past the digits' own, must fit an int.
        const std::string_view s (text.toRawUTF8());
        const auto isDigit = [&s] (size_t i) { return i < s.size() && s[i] >= '0' && s[i] <= '9'; };
        size_t i = 0;

        while (i < s.size() && (s[i] == ' ' || (s[i] >= 9 && s[i] <= 13)))
            ++i;

        // What counts as a blank beyond ASCII is the locale's to say: the library skips U+2003,
        // U+3000 and others in a UTF-8 locale and stops at them in "C". Such a text reads
        // differently from one host to the next, so it is no number here.
        if (i < s.size() && (unsigned char) s[i] >= 0x80)
            return false;

        if (i < s.size() && (s[i] == '-' || s[i] == '+'))
            ++i;

        std::int64_t digits = 0;
        bool point = false;

        for (; i < s.size(); ++i)
        {
            if (isDigit (i))
                ++digits;
            else if (s[i] == '.' && ! point)
                point = true;
            else
                break;
        }

        if (digits == 0 || i == s.size() || (s[i] != 'e' && s[i] != 'E'))
            return true;

        ++i;

        if (i < s.size() && (s[i] == '-' || s[i] == '+'))
            ++i;

        for (std::int64_t exponent = 0; isDigit (i); ++i)
        {
            exponent = exponent * 10 + (s[i] - '0');

            if (exponent + digits > std::numeric_limits<int>::max())
                return false;
        }

        return true;
    }

    int readIntegerText (const juce::String& text)
    {
        const auto* s = text.toRawUTF8();

        while (*s == ' ' || (*s >= 9 && *s <= 13))
            ++s;

        const bool negative = *s == '-';

        if (negative)
            ++s;

        std::uint32_t value = 0;

        for (; *s >= '0' && *s <= '9'; ++s)
            value = value * 10u + (std::uint32_t) (*s - '0');

        return (int) (negative ? 0u - value : value);
    }
}
