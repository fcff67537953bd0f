#pragma once

// A host's component state as the library's VST3 wrapper writes it (our state block, eight zero
// bytes, the private tree, its size as 64 bits, the marker) and the damaged forms of it that
// the module must refuse before the wrapper's own reader sees them.

#include <juce_data_structures/juce_data_structures.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace component_state_bytes
{
    using Bytes = std::vector<std::uint8_t>;

    inline const std::string marker = "JUCEPrivateData";

    // "VC2!", the text's length, the text, a zero byte.
    inline Bytes stateBlock (const std::string& text)
    {
        Bytes b (8 + text.size() + 1, 0);
        std::memcpy (b.data(), "VC2!", 4);
        std::memcpy (b.data() + 8, text.data(), text.size());

        for (int i = 0; i < 4; ++i)
            b[4 + (size_t) i] = (std::uint8_t) (text.size() >> (8 * i));

        return b;
    }

    inline Bytes programBlock (int program)
    {
        return stateBlock ("<Vesperine program=\"" + std::to_string (program) + "\"><PARAM id=\"p1\" value=\"0.25\"/></Vesperine>");
    }

    // The private tree the wrapper writes: its type and the bypass flag.
    inline Bytes privateTree (bool bypass)
    {
        juce::ValueTree tree ("JUCEPrivateData");
        tree.setProperty ("Bypass", bypass, nullptr);
        juce::MemoryOutputStream out;
        tree.writeToStream (out);
        const auto* d = static_cast<const std::uint8_t*> (out.getData());
        return Bytes (d, d + out.getDataSize());
    }

    inline void appendLE64 (Bytes& b, std::uint64_t v)
    {
        for (int i = 0; i < 8; ++i)
            b.push_back ((std::uint8_t) (v >> (8 * i)));
    }

    // A block followed by a trailer holding `tree`, whose size field says `sizeField`.
    inline Bytes withTrailer (Bytes block, const Bytes& tree, std::uint64_t sizeField)
    {
        appendLE64 (block, 0);
        block.insert (block.end(), tree.begin(), tree.end());
        appendLE64 (block, sizeField);
        block.insert (block.end(), marker.begin(), marker.end());
        return block;
    }

    inline Bytes withTrailer (Bytes block, const Bytes& tree)
    {
        const auto size = (std::uint64_t) tree.size();
        return withTrailer (std::move (block), tree, size);
    }

    // The library's compressed integer, written as the library writes it, or with a chosen
    // number of bytes.
    inline Bytes compressedInt (std::int64_t value, int numBytes = -1)
    {
        auto magnitude = (std::uint64_t) (value < 0 ? -value : value);
        Bytes digits;

        for (auto m = magnitude; m > 0; m >>= 8)
            digits.push_back ((std::uint8_t) m);

        if (numBytes >= 0)
            digits.resize ((size_t) numBytes, 0);

        Bytes b { (std::uint8_t) (digits.size() | (value < 0 ? 0x80u : 0u)) };
        b.insert (b.end(), digits.begin(), digits.end());
        return b;
    }

    inline Bytes operator+ (Bytes a, const Bytes& b)
    {
        a.insert (a.end(), b.begin(), b.end());
        return a;
    }

    inline Bytes text (const std::string& s, bool zero = true)
    {
        Bytes b (s.begin(), s.end());

        if (zero)
            b.push_back (0);

        return b;
    }

    // A tree by hand: the type, the properties (already encoded), the child count, the children.
    inline Bytes treeOf (const Bytes& properties, std::int64_t numProperties, std::int64_t numChildren,
                         const Bytes& children = {})
    {
        return text ("JUCEPrivateData") + compressedInt (numProperties) + properties + compressedInt (numChildren) + children;
    }

    inline Bytes bypassProperty (bool on)
    {
        return text ("Bypass") + compressedInt (1) + Bytes { (std::uint8_t) (on ? 2 : 3) };
    }

    // A tree whose one child has one child, and so on, `depth` levels below the root.
    inline Bytes nestedTree (int depth)
    {
        Bytes t;
        const Bytes level = text ("n") + compressedInt (0) + compressedInt (1);

        for (int i = 0; i < depth; ++i)
            t.insert (t.end(), level.begin(), level.end());

        return treeOf ({}, 0, 1, t + text ("n") + compressedInt (0) + compressedInt (0));
    }
}

namespace component_state_bytes
{
    // A host state for the table below and whether the module takes it.
    struct StateCase
    {
        std::string name;
        Bytes bytes;
        bool accepted;
    };

    // Our block (program 4) with trailers that the wrapper writes, and trailers that its reader
    // would trust to a crash, a stack overflow, a hang or an integer overflow.
    inline std::vector<StateCase> componentStateCases()
    {
        const auto block = programBlock (4);
        const auto tree = privateTree (true);
        const auto total = block.size() + 8 + tree.size() + 8 + marker.size();
        const auto stringValue = [] (const std::string& s) { return compressedInt ((std::int64_t) s.size() + 2) + Bytes { 5 } + text (s); };

        return {
            { "the wrapper's trailer, bypass on", withTrailer (block, tree), true },
            { "the wrapper's trailer, bypass off", withTrailer (block, privateTree (false)), true },
            { "an empty private tree", withTrailer (block, {}, 0), true },
            { "no trailer", block, true },
            { "a few plain properties", withTrailer (block, treeOf (bypassProperty (true)
                                                                        + text ("i") + compressedInt (5) + Bytes { 1, 7, 0, 0, 0 }
                                                                        + text ("d") + compressedInt (9) + Bytes { 4, 0, 0, 0, 0, 0, 0, 0xf0, 0x3f }
                                                                        + text ("s") + stringValue ("on"), 4, 0)), true },

            // The size says more than there is: the wrapper reads before the data.
            { "size past the data", withTrailer (block, tree, (std::uint64_t) total), false },
            { "size one past the block", withTrailer (block, tree, (std::uint64_t) (total - 23 - 8 + 1)), false },
            { "size 2^32 + 16", withTrailer (block, tree, 0x100000010ull), false },
            { "size 2^63", withTrailer (block, tree, 0x8000000000000000ull), false },
            { "size 2^64 - 1", withTrailer (block, tree, ~0ull), false },
            { "size one long", withTrailer (block, tree, tree.size() + 1), false },
            { "marker and size only", Bytes (8, 0) + text (marker, false), false },

            // Nesting and counts the wrapper never writes.
            { "nested 60000 levels (300 KB)", withTrailer (block, nestedTree (60000)), false },
            { "one child", withTrailer (block, nestedTree (0)), false },
            { "property count 2^31 - 1", withTrailer (block, text ("JUCEPrivateData") + compressedInt (0x7fffffff)), false },
            { "child count 2^31 - 1", withTrailer (block, treeOf (bypassProperty (true), 1, 0x7fffffff)), false },
            { "child count -2^31 + 1", withTrailer (block, treeOf (bypassProperty (true), 1, -0x7fffffff)), false },
            { "property count -1", withTrailer (block, treeOf (bypassProperty (true), -1, 0)), false },
            { "five properties", withTrailer (block, treeOf (text ("a") + compressedInt (0) + text ("b") + compressedInt (0)
                                                                 + text ("c") + compressedInt (0) + text ("d") + compressedInt (0)
                                                                 + bypassProperty (true), 5, 0)), false },
            { "a property twice", withTrailer (block, treeOf (bypassProperty (true) + bypassProperty (false), 2, 0)), false },
            { "a count of five bytes", withTrailer (block, text ("JUCEPrivateData") + compressedInt (1, 5) + bypassProperty (true) + compressedInt (0)), false },

            // Values and names whose sizes do not fit.
            { "string running past the tree", withTrailer (block, treeOf (text ("s") + compressedInt (1000) + Bytes { 5 } + text ("abc"), 1, 0)), false },
            { "string without its zero", withTrailer (block, treeOf (text ("s") + compressedInt (4) + Bytes { 5 } + text ("abc", false), 1, 0)), false },
            { "array value", withTrailer (block, treeOf (text ("a") + compressedInt (2) + Bytes { 7, 0 }, 1, 0)), false },
            { "binary value", withTrailer (block, treeOf (text ("b") + compressedInt (3) + Bytes { 8, 1, 2 }, 1, 0)), false },
            { "int of the wrong size", withTrailer (block, treeOf (text ("i") + compressedInt (3) + Bytes { 1, 7, 0 }, 1, 0)), false },
            { "name cut short", withTrailer (block, text ("JUCEPrivateData") + compressedInt (1) + text ("Bypa", false)), false },
            { "empty type", withTrailer (block, Bytes { 0 } + compressedInt (0) + compressedInt (0)), false },
            { "a byte after the tree", withTrailer (block, tree + Bytes { 0 }), false },

            // What the wrapper hands our reader must be a block it takes.
            { "a block our reader refuses", withTrailer (stateBlock ("<Vesperine program=\"4\">"), tree), false },
            { "no block", withTrailer ({}, tree), false },
        };
    }
}
