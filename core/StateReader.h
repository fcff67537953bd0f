#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <cstddef>

// The one reader of state texts from outside: the host's state block and the user preset
// files. Each returns the state tree it read, or an invalid tree when the input is rejected;
// nothing else of the plug-in parses these texts.
namespace state_reader
{
    // Our trees are two levels deep (the root and its "PARAM" children); anything nested much
    // deeper is no state of ours and would only cost the recursive parser its stack.
    constexpr int maximumNesting = 16;

    // Our preset files are a few hundred bytes.
    constexpr juce::int64 maximumPresetFileBytes = 1 << 20;

    // A state text: it ends at its first zero byte and must then be UTF-8, well-formed XML of
    // at most maximumNesting element levels, with no document type declaration, no entity but
    // the predefined and character references, and no attribute twice on one element.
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
}
