// Input that a damaged project, an upstream plug-in or a careless host produces: every case
// either takes effect with finite values or changes nothing, and the audio stays finite.
#include "StateTestSupport.h"
#include "ComponentStateCheck.h"
#include "../common/ComponentStateBytes.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <sys/resource.h>

using namespace state_test;

namespace
{
    constexpr float qnan = std::numeric_limits<float>::quiet_NaN();
    constexpr float infinity = std::numeric_limits<float>::infinity();

    juce::AudioBuffer<float> signalBlock (int n, int start)
    {
        juce::AudioBuffer<float> b (2, n);

        for (int j = 0; j < n; ++j)
        {
            const auto t = (float) (start + j);
            b.setSample (0, j, 0.5f * std::sin (0.05f * t));
            b.setSample (1, j, 0.4f * std::sin (0.013f * t + 1.0f));
        }

        return b;
    }

    bool allFinite (const juce::AudioBuffer<float>& b)
    {
        for (int ch = 0; ch < b.getNumChannels(); ++ch)
            for (int j = 0; j < b.getNumSamples(); ++j)
                if (! std::isfinite (b.getSample (ch, j)))
                    return false;

        return true;
    }

    bool sameBits (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
    {
        for (int ch = 0; ch < a.getNumChannels(); ++ch)
            if (std::memcmp (a.getReadPointer (ch), b.getReadPointer (ch), sizeof (float) * (size_t) a.getNumSamples()) != 0)
                return false;

        return true;
    }

    // Runs blocks of the test signal; true when every output sample and meter stayed finite.
    bool runsFinite (VesperineProcessor& p, int blocks, int n = 512)
    {
        juce::MidiBuffer midi;
        bool finite = true;

        for (int k = 0; k < blocks; ++k)
        {
            auto b = signalBlock (n, k * n);
            p.processBlock (b, midi);
            finite = finite && allFinite (b);
        }

        for (const auto& level : { p.inputLevels[0].load(), p.inputLevels[1].load(),
                                   p.outputLevels[0].load(), p.outputLevels[1].load() })
            finite = finite && std::isfinite (level);

        return finite;
    }

    // What an engine that was never prepared does with a block: nothing.
    bool engineLeavesBlocksAlone (VesperineProcessor& p)
    {
        const auto input = signalBlock (512, 0);
        auto block = input;
        p.engine.process (block, 0.5f, 0.5f, 0.5f);
        return sameBits (block, input);
    }

    std::string stateText (const std::string& p1Value)
    {
        return "<Vesperine program=\"2\"><PARAM id=\"p1\" value=\"" + p1Value + "\"/>"
               "<PARAM id=\"p2\" value=\"0.5\"/><PARAM id=\"p3\" value=\"0.5\"/></Vesperine>";
    }

    std::string nested (int depth)
    {
        std::string open, close;

        for (int i = 0; i < depth - 1; ++i)
        {
            open += "<n>";
            close += "</n>";
        }

        return "<Vesperine program=\"3\">" + open + close + "<PARAM id=\"p1\" value=\"0.1\"/></Vesperine>";
    }

    // Both readers: the host state block and the user preset file.
    struct Reader
    {
        const char* name;
        bool (*read) (VesperineProcessor&, const std::string& text);
    };

    const Reader readers[] {
        { "state block", [] (VesperineProcessor& p, const std::string& text)
          {
              const Snapshot before (p);
              restore (p, blockOf (text));
              return ! (Snapshot (p) == before);
          } },
        { "preset file", [] (VesperineProcessor& p, const std::string& text)
          {
              juce::TemporaryFile file (".xml");
              return loadPresetText (p, file.getFile(), text);
          } },
    };
}

TEST (HostileInput, ValuesThatAreNotFiniteNumbersReadAsZero)
{
    struct Case { const char* text; float p1; };
    const Case cases[] {
        { "nan", 0.0f }, { "NaN", 0.0f }, { "-nan", 0.0f }, { "inf", 0.0f }, { "-inf", 0.0f },
        { "1e999", 0.0f }, { "-1e999", 0.0f },
        // Finite but beyond the float range, or merely out of range: clamped.
        { "1e300", 1.0f }, { "-1e300", 0.0f }, { "1.7", 1.0f }, { "0.25", 0.25f },
    };

    for (const auto& reader : readers)
        for (const auto& c : cases)
        {
            SCOPED_TRACE (std::string (reader.name) + ": " + c.text);
            VesperineProcessor p;
            p.prepareToPlay (44100.0, 512);
            setValue (p, "p1", 0.7f);

            reader.read (p, stateText (c.text));

            EXPECT_EQ (valueOf (p, "p1"), c.p1);
            EXPECT_TRUE (valuesFiniteInUnitRange (p));
            EXPECT_TRUE (runsFinite (p, 20));

            // What was read is written back as a number that reads the same.
            VesperineProcessor copy;
            restore (copy, save (p));
            EXPECT_EQ (valueOf (copy, "p1"), c.p1);
        }
}

TEST (HostileInput, NonFiniteParameterValuesReachTheEngineAsZero)
{
    // The parameter's range clamps an infinity to its end and stores NaN as 0.
    struct Case { float value; float seen; };
    const Case cases[] { { qnan, 0.0f }, { -qnan, 0.0f }, { infinity, 1.0f }, { -infinity, 0.0f } };

    for (const auto& c : cases)
        for (const char* id : { "p1", "p2", "p3" })
        {
            SCOPED_TRACE (std::string (id) + " = " + std::to_string (c.value));
            VesperineProcessor p;
            p.prepareToPlay (44100.0, 512);
            ASSERT_TRUE (runsFinite (p, 4));

            // What the VST3 wrapper does with a host's automation value: set it, tell listeners.
            p.parameters.getParameter (id)->setValueNotifyingHost (c.value);
            EXPECT_EQ (p.parameters.getParameter (id)->getValue(), c.seen);

            EXPECT_TRUE (runsFinite (p, 40));

            for (float s : p.smoothedValues)
                EXPECT_TRUE (s >= 0.0f && s <= 1.0f);

            p.prepareToPlay (48000.0, 512);
            EXPECT_EQ (p.smoothedValues[id[1] - '1'], c.seen);
            EXPECT_TRUE (runsFinite (p, 4));

            // A save writes the value as a number, so the state never carries a NaN further.
            VesperineProcessor copy;
            restore (copy, save (p));
            EXPECT_EQ (valueOf (copy, id), c.seen);
            EXPECT_TRUE (valuesFiniteInUnitRange (copy));
        }
}

TEST (HostileInput, RejectedTextsChangeNothing)
{
    const std::string good = stateText ("0.9");

    struct Case { const char* name; std::string text; };
    const Case cases[] {
        // The text ends at its first zero byte; what is left must be UTF-8.
        { "lead byte before the zero", std::string ("<Vesperine program=\"6\">\xf8", 24) + '\0' + good },
        { "cut sequence at the end", std::string ("<Vesperine program=\"6\"/>\xc3") },
        { "cut sequence in a value", "<Vesperine program=\"6\" a=\"\xe2\x82\"/>" },
        { "stray continuation byte", "<Vesperine program=\"6\" a=\"\x80\"/>" },
        { "overlong form", "<Vesperine program=\"6\" a=\"\xc0\xaf\"/>" },
        { "surrogate", "<Vesperine program=\"6\" a=\"\xed\xa0\x80\"/>" },
        { "above U+10FFFF", "<Vesperine program=\"6\" a=\"\xf4\x90\x80\x80\"/>" },
        { "UTF-16", std::string ("\xff\xfe<\0V\0/\0>\0", 10) },
        // Nesting far beyond our trees.
        { "17 levels", nested (17) },
        { "10000 levels", nested (10000) },
        { "30000 levels", nested (30000) },
        // The same attribute twice on one element.
        { "value twice", "<Vesperine><PARAM id=\"p1\" value=\"0.2\" value=\"0.9\"/></Vesperine>" },
        { "id twice", "<Vesperine><PARAM id=\"p1\" id=\"p2\" value=\"0.2\"/></Vesperine>" },
        { "program twice", "<Vesperine program=\"1\" program=\"2\"/>" },
        // Markup or text that is not XML, or that the parser would expand.
        { "document type", "<!DOCTYPE v [<!ENTITY e \"<PARAM id='p1' value='0.9'/>\">]><Vesperine>&e;</Vesperine>" },
        { "unknown entity", "<Vesperine a=\"&e;\"/>" },
        { "reference to no character", "<Vesperine a=\"&#0;\"/>" },
        { "reference past U+10FFFF", "<Vesperine a=\"&#x110000;\"/>" },
        { "unmatched close tag", "<Vesperine><PARAM id=\"p1\" value=\"0.9\"/></Other>" },
        { "text after the root", good + "<PARAM id=\"p1\" value=\"0.1\"/>" },
        { "unquoted value", "<Vesperine program=6/>" },
        { "control character", "<Vesperine a=\"\x01\"/>" },
    };

    for (const auto& reader : readers)
        for (const auto& c : cases)
        {
            SCOPED_TRACE (std::string (reader.name) + ": " + c.name);
            VesperineProcessor p;
            p.setCurrentProgram (5);
            setValue (p, "p2", 0.125f);
            const Snapshot before (p);

            reader.read (p, c.text);

            EXPECT_TRUE (Snapshot (p) == before);
        }
}

TEST (HostileInput, WhatOurFormatsCanHoldIsStillRead)
{
    struct Case { const char* name; std::string text; float p1; };
    const Case cases[] {
        { "16 levels", nested (16), 0.1f },
        { "non-ASCII text", "<Vesperine name=\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\"><PARAM id=\"p1\" value=\"0.3\"/></Vesperine>", 0.3f },
        { "references", "<Vesperine a=\"&amp;&lt;&gt;&quot;&apos;&#233;&#x1F600;\"><PARAM id='p1' value='0.4'/></Vesperine>", 0.4f },
        { "comments, declaration, blanks", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<!-- x -->\r\n<Vesperine>\r\n  "
                                           "<PARAM id=\"p1\" value=\"0.6\"/>\r\n</Vesperine>\r\n", 0.6f },
        { "text after the zero byte", stateText ("0.8") + '\0' + "\xf8<junk", 0.8f },
    };

    for (const auto& reader : readers)
        for (const auto& c : cases)
        {
            SCOPED_TRACE (std::string (reader.name) + ": " + c.name);
            VesperineProcessor p;
            EXPECT_TRUE (reader.read (p, c.text));
            EXPECT_EQ (valueOf (p, "p1"), c.p1);
        }

    // The writer's own escapes read back as they were.
    VesperineProcessor p;
    restore (p, blockOf ("<Vesperine a=\"&amp;&lt;&gt;&quot;&apos;&#233;&#x1F600;\"/>"));
    EXPECT_EQ (p.parameters.state.getProperty ("a").toString(), juce::String::fromUTF8 ("&<>\"'\xc3\xa9\xf0\x9f\x98\x80"));
}

TEST (HostileInput, UnusableSampleRatesLeaveTheInstanceUnprepared)
{
    for (const double rate : { 0.0, -44100.0, (double) qnan, (double) infinity, -(double) infinity, 1.0e12,
                               1.0e-300, 1.0e-40, 0.0009 })
    {
        SCOPED_TRACE (rate);

        // A never-prepared twin: its engine leaves every block as it is.
        VesperineProcessor unprepared, p;
        p.prepareToPlay (rate, 512);
        EXPECT_TRUE (engineLeavesBlocksAlone (p));

        juce::MidiBuffer midi;

        for (int k = 0; k < 8; ++k)
        {
            auto a = signalBlock (512, k * 512), b = a;
            unprepared.processBlock (a, midi);
            p.processBlock (b, midi);
            ASSERT_TRUE (allFinite (b));
            ASSERT_TRUE (sameBits (a, b)) << "block " << k;
        }

        // A usable rate afterwards prepares it as if nothing had happened.
        VesperineProcessor fresh;
        fresh.prepareToPlay (48000.0, 512);
        p.prepareToPlay (48000.0, 512);

        for (int k = 0; k < 8; ++k)
        {
            auto a = signalBlock (512, k * 512), b = a;
            fresh.processBlock (a, midi);
            p.processBlock (b, midi);
            ASSERT_TRUE (sameBits (a, b)) << "block " << k;
        }

        // An unusable rate after a usable one: unprepared again, still finite.
        p.prepareToPlay (rate, 512);
        EXPECT_TRUE (engineLeavesBlocksAlone (p));
        EXPECT_TRUE (runsFinite (p, 8));
    }
}

TEST (HostileInput, NonFiniteSamplesAreTakenAsZeroEverywhere)
{
    struct Case { const char* name; int channel; int sample; float value; };
    const Case cases[] {
        { "NaN left, first sample", 0, 0, qnan },
        { "NaN right, last sample", 1, 511, qnan },
        { "+inf left", 0, 100, infinity },
        { "-inf right", 1, 300, -infinity },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        // The twin gets 0 where the instance gets the bad sample; everything after must match
        // to the bit, the meters included.
        VesperineProcessor p, twin;
        p.prepareToPlay (44100.0, 512);
        twin.prepareToPlay (44100.0, 512);
        juce::MidiBuffer midi;

        for (int k = 0; k < 200; ++k)
        {
            auto a = signalBlock (512, k * 512), b = a;

            if (k == 3)
            {
                a.setSample (c.channel, c.sample, c.value);
                b.setSample (c.channel, c.sample, 0.0f);
            }

            p.processBlock (a, midi);
            twin.processBlock (b, midi);

            if (k == 3)
            {
                EXPECT_EQ (p.dryBuffer.getSample (c.channel, c.sample), 0.0f);
            }

            ASSERT_TRUE (allFinite (a)) << "block " << k;
            ASSERT_TRUE (sameBits (a, b)) << "block " << k;
            ASSERT_EQ (p.inputLevels[c.channel].load(), twin.inputLevels[c.channel].load());
            ASSERT_EQ (p.outputLevels[c.channel].load(), twin.outputLevels[c.channel].load());
        }
    }

    // A whole block of NaN, then the instance goes on as after silence.
    VesperineProcessor p;
    p.prepareToPlay (44100.0, 512);
    juce::AudioBuffer<float> block (2, 512);

    for (int ch = 0; ch < 2; ++ch)
        juce::FloatVectorOperations::fill (block.getWritePointer (ch), qnan, 512);

    juce::MidiBuffer midi;
    p.processBlock (block, midi);
    EXPECT_TRUE (allFinite (block));
    EXPECT_TRUE (runsFinite (p, 20));

    // Finite input, however large, reaches the dry path as it is.
    auto huge = signalBlock (512, 0);
    huge.setSample (0, 7, FLT_MAX);
    huge.setSample (1, 9, -FLT_MAX);
    p.processBlock (huge, midi);
    EXPECT_EQ (p.dryBuffer.getSample (0, 7), FLT_MAX);
    EXPECT_EQ (p.dryBuffer.getSample (1, 9), -FLT_MAX);
}

TEST (HostileInput, HostStatesWithTrailersTheLibraryCannotReadAreRefusedWhole)
{
    for (const auto& c : component_state_bytes::componentStateCases())
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (component_state::isAcceptable (c.bytes.data(), c.bytes.size()), c.accepted);

        // Whatever is taken, the library's own reader reads within the data.
        if (c.accepted && c.bytes.size() > component_state_bytes::marker.size() + 8
            && std::memcmp (c.bytes.data() + c.bytes.size() - 15, "JUCEPrivateData", 15) == 0)
        {
            std::uint64_t treeBytes = 0;
            std::memcpy (&treeBytes, c.bytes.data() + c.bytes.size() - 23, 8);
            const auto tree = juce::ValueTree::readFromData (c.bytes.data() + c.bytes.size() - 23 - treeBytes, (size_t) treeBytes);
            EXPECT_EQ (tree.isValid(), treeBytes > 0);
        }
    }

    const auto whole = component_state_bytes::withTrailer (component_state_bytes::programBlock (4),
                                                           component_state_bytes::privateTree (true));
    EXPECT_FALSE (component_state::isAcceptable (whole.data(), 0));
    EXPECT_FALSE (component_state::isAcceptable (nullptr, 100));
}

#if ! defined (__SANITIZE_ADDRESS__)
namespace
{
    // Under an address-space limit of 8 GiB: a prepare for blocks of 2^31 - 1 samples cannot get
    // its memory. Returns 0 when the instance came out unprepared and a later prepare worked.
    int prepareWithoutTheMemory()
    {
        constexpr rlim_t limit = (rlim_t) 8 << 30;
        const rlimit addressSpace { limit, limit };

        if (setrlimit (RLIMIT_AS, &addressSpace) != 0)
            return 10;

        // As with an unusable rate: the engine leaves every block alone, as a never-prepared
        // twin's does.
        VesperineProcessor unprepared, p, fresh;
        p.prepareToPlay (44100.0, INT_MAX);

        if (! engineLeavesBlocksAlone (p))
            return 11;

        juce::MidiBuffer midi;

        for (int k = 0; k < 8; ++k)
        {
            auto a = signalBlock (512, k * 512), b = a;
            unprepared.processBlock (a, midi);
            p.processBlock (b, midi);

            if (! sameBits (a, b))
                return 12;
        }

        // A later normal prepare makes it sound as a fresh instance does.
        p.prepareToPlay (48000.0, 512);
        fresh.prepareToPlay (48000.0, 512);

        for (int k = 0; k < 8; ++k)
        {
            auto a = signalBlock (512, k * 512), b = a;
            fresh.processBlock (a, midi);
            p.processBlock (b, midi);

            if (! sameBits (a, b))
                return 13;
        }

        // And a prepared instance that cannot get the memory is unprepared again.
        p.prepareToPlay (44100.0, INT_MAX);

        if (! engineLeavesBlocksAlone (p) || ! runsFinite (p, 8))
            return 14;

        return 0;
    }
}
#endif

TEST (HostileInput, APrepareWhoseMemoryCannotBeHadLeavesTheInstanceUnprepared)
{
   #if defined (__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer's shadow memory does not fit under the limit";
   #else
    // In a child process of its own, which the limit cannot outlive.
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    EXPECT_EXIT (std::_Exit (prepareWithoutTheMemory()), testing::ExitedWithCode (0), "");
   #endif
}
