#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <cstddef>

// The one reader of state texts from outside: the host's state block and the user preset
// files. Each returns the state tree it read, or an invalid tree when the input is rejected;
// nothing else of the plug-in parses these texts, and the library's XML parser never sees them.
namespace state_reader
{
    // Our trees are two levels deep (the root and its "PARAM" children), with four elements
    // and a handful of attributes. The bounds leave room for trees other tools add to, and keep
    // every accepted tree quick to save: the library's writer takes time quadratic in the
    // attributes of one element.
    constexpr int maximumNesting = 16;
    constexpr int maximumElements = 1024;
    constexpr int maximumAttributesPerElement = 64;

    // Our states and preset files are a few hundred bytes.
    constexpr size_t maximumTextBytes = 1 << 20;
    constexpr juce::int64 maximumPresetFileBytes = 1 << 20;

    // What is accepted must be written back readably: both writers (the host block's single
    // line, the preset file's indented lines) escape characters, and the preset writer indents
    // and wraps, so a tree can be written several times larger than it was read.
    constexpr size_t maximumWrittenBytes = maximumTextBytes - 4096;

    // What the plug-in adds to a tree it has read before it saves it again: a "PARAM" child
    // (id, value) for each parameter no child names, each parameter child's "value" as a number
    // of at most longestValueBytes, the host state's "program" (an int) and the user preset's
    // "userPresetName" (at most maximumPresetNameLength characters, each written in at most
    // longestEscapeBytes). A tree is taken only when it stays within all the bounds above with
    // every one of these at its longest, so whatever the reader takes, the plug-in's next save
    // of either kind is taken by it again.
    constexpr int longestValueBytes = 32;
    constexpr int longestProgramBytes = 11;
    constexpr int maximumPresetNameLength = 256;
    constexpr int longestEscapeBytes = 10;

    // Appends a "PARAM" child (id, and the value valueOf (id) gives) for each parameter that no
    // child of the tree names, after the others, as the plug-in does before it binds its
    // parameters to a tree it has read.
    template <typename ValueOf>
    void appendUnnamedParameters (juce::ValueTree& tree, ValueOf&& valueOf)
    {
        for (const char* id : { "p1", "p2", "p3" })
        {
            bool named = false;

            for (const auto& child : tree)
                named = named || child.getProperty ("id").toString() == id;

            if (! named)
            {
                juce::ValueTree child ("PARAM");
                child.setProperty ("id", id, nullptr);
                child.setProperty ("value", valueOf (id), nullptr);
                tree.appendChild (child, nullptr);
            }
        }
    }

    // A state text: it ends at its first zero byte and must then be at most maximumTextBytes of
    // well-formed UTF-8 XML, within the bounds above, with no document type declaration and no
    // entity but the predefined ones and character references. Never throws.
    juce::ValueTree readStateText (const char* text, size_t numBytes);

    // A host state block: "VC2!", a 32-bit little-endian length, then the text.
    juce::ValueTree readHostStateBlock (const void* data, int sizeInBytes);

    // Whether a folder entry can be a user preset: a regular file after following links, of
    // at most maximumPresetFileBytes. Looks at the entry's metadata only, never opens it.
    bool isUserPresetFileCandidate (const juce::File& file);

    // A user preset file, read only when it is such a file; never blocks on a special file.
    // A leading UTF-8 byte-order mark is skipped.
    juce::ValueTree readUserPresetFile (const juce::File& file);

    // The same two for a path given as bytes: UTF-8 on Windows, elsewhere the file system's own
    // bytes, which need not be UTF-8 (a juce::File cannot name such a file).
    bool isUserPresetFileCandidate (const char* path);
    juce::ValueTree readUserPresetFile (const char* path);

    // Whether this process can open a candidate for reading now: opened as the reader opens
    // it, without blocking and judged by the opened file, then closed unread.
    bool canOpenUserPresetFile (const char* path);

    // Whether the library's number reader (String::getDoubleValue) takes the text without
    // overflowing its int exponent, and reads it the same in every locale: a number whose
    // exponent is too long for it is zero or infinite, whatever its digits, and one behind a
    // blank that is not ASCII is read in some locales and not in others.
    bool isSafeNumberText (const juce::String& text);

    // An integer text read as String::getIntValue reads it (blanks skipped, an optional minus,
    // the digits up to the first other character, wrapping at 32 bits), except that the one
    // value it cannot negate, 2^31, gives the lowest int.
    int readIntegerText (const juce::String& text);
}
