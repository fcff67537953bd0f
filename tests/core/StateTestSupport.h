#pragma once

// Shared by the state tests: host state blocks written and read by hand, user preset files
// read the way the preset menu reads them, and a snapshot of everything a restore can change.

#include "StateReader.h"
#include "VesperineProcessor.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace state_test
{
    using Bytes = std::vector<std::uint8_t>;

    inline Bytes save (VesperineProcessor& p)
    {
        juce::MemoryBlock block;
        p.getStateInformation (block);
        const auto* data = static_cast<const std::uint8_t*> (block.getData());
        return Bytes (data, data + block.getSize());
    }

    inline std::uint32_t readLE32 (const Bytes& b, size_t offset)
    {
        return (std::uint32_t) b[offset] | ((std::uint32_t) b[offset + 1] << 8)
             | ((std::uint32_t) b[offset + 2] << 16) | ((std::uint32_t) b[offset + 3] << 24);
    }

    inline void writeLE32 (Bytes& b, size_t offset, std::uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            b[offset + (size_t) i] = (std::uint8_t) (v >> (8 * i));
    }

    // A block written by hand: "VC2!", the length, the text, a zero byte.
    inline Bytes blockOf (const std::string& text)
    {
        Bytes b (8 + text.size() + 1, 0);
        std::memcpy (b.data(), "VC2!", 4);
        std::memcpy (b.data() + 8, text.data(), text.size());
        writeLE32 (b, 4, (std::uint32_t) text.size());
        return b;
    }

    inline std::string textOf (const Bytes& block)
    {
        return std::string (block.begin() + 8, block.end() - 1);
    }

    inline void restore (VesperineProcessor& p, const Bytes& b)
    {
        p.setStateInformation (b.data(), (int) b.size());
    }

    // What choosing a user preset does with its file; true when the file was taken.
    inline bool loadPresetFile (VesperineProcessor& p, const juce::File& file)
    {
        auto tree = state_reader::readUserPresetFile (file);

        if (! tree.isValid())
            return false;

        p.replaceParameterState (tree);
        return true;
    }

    inline bool loadPresetText (VesperineProcessor& p, const juce::File& file, const std::string& text)
    {
        file.replaceWithData (text.data(), text.size());
        return loadPresetFile (p, file);
    }

    inline float valueOf (VesperineProcessor& p, const char* id)
    {
        return p.parameters.getRawParameterValue (id)->load();
    }

    inline void setValue (VesperineProcessor& p, const char* id, float v)
    {
        p.parameters.getParameter (id)->setValueNotifyingHost (v);
    }

    inline bool valuesFiniteInUnitRange (VesperineProcessor& p)
    {
        for (const char* id : { "p1", "p2", "p3" })
        {
            const float v = valueOf (p, id);

            if (! (v >= 0.0f && v <= 1.0f))
                return false;
        }

        return true;
    }

    // The longest name the user preset save takes, in the characters written longest.
    inline juce::String longestPresetName()
    {
        return juce::String::repeatedString (juce::String::charToString ((juce::juce_wchar) 0x10ffff),
                                             state_reader::maximumPresetNameLength);
    }

    // What the user preset save writes of the instance's state.
    inline std::string presetFileText (VesperineProcessor& p, const juce::String& name)
    {
        auto tree = p.parameters.copyState();
        tree.setProperty ("userPresetName", name, nullptr);
        return tree.createXml()->toString().toStdString();
    }

    // Everything a restore could change.
    struct Snapshot
    {
        Bytes block;
        int program;
        float values[3];

        explicit Snapshot (VesperineProcessor& p)
            : block (save (p)), program (p.currentProgram.load()),
              values { valueOf (p, "p1"), valueOf (p, "p2"), valueOf (p, "p3") } {}

        bool operator== (const Snapshot& o) const
        {
            return block == o.block && program == o.program && std::memcmp (values, o.values, sizeof (values)) == 0;
        }
    };

    // The instance's host state and its user preset under `presetName`, each reopened in a
    // fresh instance by the reader of its kind, and the preset's instance saved and reopened
    // once more: empty when every one restores the same values (and the host states the same
    // program and bytes), else what was lost.
    inline std::string whatIsLostOnReopen (VesperineProcessor& p, const juce::String& presetName)
    {
        const Snapshot saved (p);
        VesperineProcessor host;
        restore (host, saved.block);

        if (! (Snapshot (host) == saved))
            return "the host state did not reopen as saved";

        juce::TemporaryFile file (".xml");
        VesperineProcessor preset;

        if (! loadPresetText (preset, file.getFile(), presetFileText (p, presetName)))
            return "the user preset was refused";

        const Snapshot presetSaved (preset);

        if (std::memcmp (saved.values, presetSaved.values, sizeof (saved.values)) != 0)
            return "the user preset reopened with other values";

        VesperineProcessor again;
        restore (again, presetSaved.block);

        if (! (Snapshot (again) == presetSaved))
            return "the host state of the reopened preset did not reopen as saved";

        return {};
    }
}
