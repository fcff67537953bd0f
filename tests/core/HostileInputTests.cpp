// Input that a damaged project, an upstream plug-in or a careless host produces: every case
// either takes effect with finite values or changes nothing, and the audio stays finite.
#include "StateTestSupport.h"
#include "ComponentStateCheck.h"
#include "../common/ComponentStateBytes.h"
#include "../common/HugeSampleCases.h"
#include "../common/TestLocales.h"
#include "../common/ThreadCpuTime.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <future>
#include <limits>
#include <memory>
#include <string>
#include <thread>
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

// ---- Finite samples far beyond full scale ---------------------------------------------------
// The engine takes them at +-2^20; the dry path and the meters keep them as they are.

TEST (HostileInput, HugeFiniteSamplesReachTheEngineAtTwoToTheTwentieth)
{
    using namespace huge_sample_cases;

    for (const auto& c : hugeSampleCases)
    {
        SCOPED_TRACE (c.name);

        // The twin gets the hostile samples at +-2^20: once the hostile blocks are over, both
        // must give the same bits, so nothing of the huge values stayed in the instance.
        VesperineProcessor p, twin;
        p.prepareToPlay (44100.0, 512);
        twin.prepareToPlay (44100.0, 512);
        juce::MidiBuffer midi;

        for (int k = 0; k < 200; ++k)
        {
            auto a = signalBlock (512, k * 512), b = a;

            if (k >= 3 && k < 3 + c.blocks)
                for (int ch = 0; ch < 2; ++ch)
                    for (int j = 0; j < 512; ++j)
                    {
                        const float x = c.sample (ch, j, a.getSample (ch, j));
                        a.setSample (ch, j, x);
                        b.setSample (ch, j, std::min (std::max (x, -engineLimit), engineLimit));
                    }

            p.processBlock (a, midi);
            twin.processBlock (b, midi);

            ASSERT_TRUE (allFinite (a)) << "block " << k;

            for (int ch = 0; ch < 2; ++ch)
            {
                ASSERT_TRUE (std::isfinite (p.inputLevels[ch].load()));
                ASSERT_TRUE (std::isfinite (p.outputLevels[ch].load()));
            }

            ASSERT_TRUE (std::isfinite (p.outputGain));

            if (k >= 3 + c.blocks)
            {
                ASSERT_TRUE (sameBits (a, b)) << "block " << k;
            }
        }
    }
}

// ---------------------------------------------------------------------------------------------
// State texts that once hung the reader, reached undefined behaviour in the library's number
// reader, or were accepted and then saved in a form the reader rejected; and the bounds that
// keep every accepted state quick to save.

namespace
{
    // Runs a read on a thread of its own and waits at most the bound for it. A read that never
    // returns keeps its thread, and the processor it reads into, to itself.
    bool returnsWithin (double seconds, std::function<void()> read)
    {
        auto finished = std::make_shared<std::promise<void>>();
        auto done = finished->get_future();
        std::thread ([read = std::move (read), finished] { read(); finished->set_value(); }).detach();
        return done.wait_for (std::chrono::duration<double> (seconds)) == std::future_status::ready;
    }

    std::string withRootAttribute (const std::string& attribute)
    {
        return "<Vesperine program=\"4\" " + attribute + "><PARAM id=\"p1\" value=\"0.3\"/></Vesperine>";
    }

    // What a save writes and a restore reads back: the same state; and the preset writer's
    // text of the same tree reads back as that tree.
    void expectWrittenStateReadsBackTheSame (VesperineProcessor& p)
    {
        const Snapshot written (p);
        VesperineProcessor copy;
        restore (copy, written.block);
        EXPECT_TRUE (Snapshot (copy) == written);

        const auto tree = p.parameters.copyState();
        const auto text = tree.createXml()->toString().toStdString();
        EXPECT_TRUE (state_reader::readStateText (text.data(), text.size()).isEquivalentTo (tree));
    }
}

TEST (HostileInput, StateTextsThatOnceHungOrReachedUndefinedBehaviourAreReadSoundly)
{
    constexpr float unchanged = -1.0f;
    struct Case { const char* name; std::string text; bool accepted; float p1; };
    const Case cases[] {
        // A processing instruction followed by text inside an element: the library's parser
        // never returned from it.
        { "instruction before text", "<a><?b?>x</a>", true, unchanged },
        { "instruction before a quote", "<Vesperine program=\"5\"><?pi x?>\"<PARAM id=\"p1\" value=\"0.5\"/></Vesperine>", true, 0.5f },
        { "instruction and comment before text", "<Vesperine><?b?><!-- c -->x<PARAM id=\"p1\" value=\"0.25\"/></Vesperine>", true, 0.25f },
        // Exponents beyond the library's int: zero or infinite, so they read as 0.
        { "exponent of eleven digits", stateText ("1e99999999999"), true, 0.0f },
        { "exponent of 2^32", stateText ("1e4294967296"), true, 0.0f },
        { "negative exponent of eleven digits", stateText ("0.5e-99999999999"), true, 0.0f },
        { "negative number, long exponent", stateText ("-1e99999999999"), true, 0.0f },
        { "zero, long exponent", stateText ("0e99999999999"), true, 0.0f },
        { "many digits, exponent near the int's end", stateText ("1234567890123456789012e2147483646"), true, 0.0f },
        { "long exponent after blanks", stateText ("  +1.5E+000000000000000000099999999999"), true, 0.0f },
        { "exponent that fits", stateText ("25e-2"), true, 0.25f },
        // Characters that XML does not have, raw or as references: rejected, so nothing that
        // is accepted is written in a form the reader would not take back.
        { "U+FFFF in a root attribute", withRootAttribute ("a=\"\xef\xbf\xbf\""), false, unchanged },
        { "U+FFFE in a root attribute", withRootAttribute ("a=\"x\xef\xbf\xbey\""), false, unchanged },
        { "U+FFFF as a reference", withRootAttribute ("a=\"&#65535;\""), false, unchanged },
        { "U+FFFF in text", "<Vesperine>\xef\xbf\xbf<PARAM id=\"p1\" value=\"0.3\"/></Vesperine>", false, unchanged },
        // Odd but valid characters are written as references and read back.
        { "U+1FFFE in a root attribute", withRootAttribute ("a=\"\xf0\x9f\xbf\xbe\""), true, 0.3f },
        { "U+10FFFF and U+FDD0", withRootAttribute ("a=\"\xf4\x8f\xbf\xbf\xef\xb7\x90\""), true, 0.3f },
        { "C1 controls and a line separator", withRootAttribute ("a=\"\xc2\x80\xc2\x85\xe2\x80\xa8\""), true, 0.3f },
        { "U+1FFFE as a reference", withRootAttribute ("a=\"&#131070;\""), true, 0.3f },
        { "blanks kept as written", withRootAttribute ("a=\"1\t2\r\n3\""), true, 0.3f },
        // Binary data whose size is beyond its characters: the library allocated it before
        // reading (below zero: an exception into the host), and every save wrote it out.
        { "binary size below zero", withRootAttribute ("base64:a=\"-1.AAAA\""), false, unchanged },
        { "binary size beyond its data", withRootAttribute ("base64:a=\"100000000.AAAA\""), false, unchanged },
        { "binary size of the lowest int", withRootAttribute ("base64:a=\"-2147483648.AAAA\""), false, unchanged },
        { "binary size within its data", withRootAttribute ("base64:a=\"3.AAAA\""), true, 0.3f },
        // The library reads the size with atoi (a sign, blanks, saturation beyond 64 bits):
        // 2^64 asked for every byte there is, "+1000000000" for a gigabyte.
        { "binary size of 2^64", withRootAttribute ("base64:a=\"18446744073709551616.AAAA\""), false, unchanged },
        { "binary size with a plus", withRootAttribute ("base64:a=\"+1000000000.AAAA\""), false, unchanged },
        { "binary size of 2^32 + 3", withRootAttribute ("base64:a=\"4294967299.AAAA\""), false, unchanged },
        { "binary size behind a blank", withRootAttribute ("base64:a=\" 3.AAAA\""), false, unchanged },
        { "binary size of 20 digits, leading zeros", withRootAttribute ("base64:a=\"00000000000000000003.AAAA\""), true, 0.3f },
        { "binary parameter value", "<Vesperine><PARAM id=\"p1\" base64:value=\"0.\"/></Vesperine>", false, unchanged },
    };

    for (const auto& reader : readers)
        for (const auto& c : cases)
        {
            SCOPED_TRACE (std::string (reader.name) + ": " + c.name);
            auto p = std::make_shared<VesperineProcessor>();
            p->setCurrentProgram (6);
            setValue (*p, "p1", 0.125f);
            const Snapshot before (*p);
            auto taken = std::make_shared<bool> (false);

            if (! returnsWithin (10.0, [p, taken, &reader, text = c.text] { *taken = reader.read (*p, text); }))
            {
                ADD_FAILURE() << "no return within 10 s";
                continue;
            }

            if (! c.accepted)
            {
                EXPECT_TRUE (Snapshot (*p) == before);
                continue;
            }

            EXPECT_TRUE (*taken || c.p1 == unchanged);
            EXPECT_EQ (valueOf (*p, "p1"), c.p1 == unchanged ? 0.125f : c.p1);
            EXPECT_TRUE (valuesFiniteInUnitRange (*p));
            expectWrittenStateReadsBackTheSame (*p);
        }
}

TEST (HostileInput, ProgramsAndValuesAreReadWithoutOverflow)
{
    // The one program text whose negation overflowed the library's integer reader, and its
    // neighbours; written back as read.
    for (const char* program : { "-2147483648", "-2147483647", "2147483647", "-6442450944", "4294967296" })
    {
        SCOPED_TRACE (program);
        VesperineProcessor p;
        restore (p, blockOf (std::string ("<Vesperine program=\"") + program + "\"><PARAM id=\"p1\" value=\"0.5\"/></Vesperine>"));
        EXPECT_EQ (valueOf (p, "p1"), 0.5f);
        EXPECT_EQ (p.currentProgram.load(), juce::String (program).getLargeIntValue() == -2147483648LL
                                              ? std::numeric_limits<int>::min()
                                              : (int) (std::int32_t) (std::uint32_t) juce::String (program).getLargeIntValue());
    }

    // The readers' number rule, directly.
    for (const char* safe : { "0.5", "1e308", "1e-2147483000", "  -3E+12", "nan", "inf", "e99999999999", ".e99999999999",
                              "1x99999999999", "0.5 e99999999999", "1e2147483646" })
        EXPECT_TRUE (state_reader::isSafeNumberText (safe)) << safe;

    for (const char* unsafe : { "1e99999999999", "1e4294967296", "1e2147483648", "12e2147483646", ".5e-2147483648",
                                "\t-1.e+00099999999999" })
        EXPECT_FALSE (state_reader::isSafeNumberText (unsafe)) << unsafe;
}

TEST (HostileInput, NumberTextsReadTheSameInEveryLocale)
{
    // The library's number reader skips what the locale calls blanks: beyond ASCII, U+2003 and
    // the like in a UTF-8 locale, nothing in "C". Its exponent check then met the text behind
    // them, and the int exponent overflowed.
    struct Case { const char* name; std::string value; float p1; };
    const Case cases[] {
        { "U+2003, long negative exponent", "\xe2\x80\x83" "5e-4294967295", 0.0f },
        { "U+3000, long exponent", "\xe3\x80\x80" "1e99999999999", 0.0f },
        { "U+2028, number", "\xe2\x80\xa8" "0.25", 0.0f },
        { "U+1680, huge number", "\xe1\x9a\x80" "1e300", 0.0f },
        { "no-break space, number", "\xc2\xa0" "0.5", 0.0f },
        { "ASCII blanks, then U+2003", " \t\xe2\x80\x83" "0.5", 0.0f },
        { "ASCII blanks, number", " \t0.25", 0.25f },
        { "decimal comma", "0,75", 0.0f },
        { "number", "0.625", 0.625f },
    };

    for (const auto& locale : test_locales::names())
    {
        const test_locales::Scope scope (locale);
        ASSERT_TRUE (scope.isSet()) << locale;

        for (const auto& reader : readers)
            for (const auto& c : cases)
            {
                SCOPED_TRACE (locale + ", " + reader.name + ": " + c.name);
                VesperineProcessor p;
                setValue (p, "p1", 0.125f);

                EXPECT_TRUE (reader.read (p, stateText (c.value)));
                EXPECT_EQ (valueOf (p, "p1"), c.p1);
                EXPECT_EQ (whatIsLostOnReopen (p, "n"), "");
            }
    }
}

namespace
{
    // A tree at the reader's bounds: `elements` elements (the root, the parameters' children
    // when `parameters`, other children), `rootAttributes` on the root (counting "program" and
    // "userPresetName" when given) and `childAttributes` on each child (counting "id" and
    // "value" on a parameter's). `padding` characters go into a root attribute.
    struct BoundTree
    {
        int elements = 4;
        int rootAttributes = 1;
        int childAttributes = 2;
        bool parameters = true;
        bool program = true;
        bool presetName = false;
        bool valueOnParameters = true;
        size_t padding = 0;

        juce::ValueTree make() const
        {
            juce::ValueTree root ("Vesperine");

            if (program)
                root.setProperty ("program", 3, nullptr);

            if (presetName)
                root.setProperty ("userPresetName", "n", nullptr);

            for (int i = root.getNumProperties(); i < rootAttributes; ++i)
                root.setProperty ("a" + juce::String (i), i == rootAttributes - 1 ? juce::String::repeatedString ("x", (int) padding) : "", nullptr);

            for (int k = 1; k < elements; ++k)
            {
                juce::ValueTree child (parameters && k <= 3 ? "PARAM" : "x");

                if (parameters && k <= 3)
                {
                    child.setProperty ("id", "p" + juce::String (k), nullptr);

                    if (valueOnParameters)
                        child.setProperty ("value", 0.25 * k, nullptr);
                }

                for (int i = child.getNumProperties(); i < childAttributes; ++i)
                    child.setProperty ("a" + juce::String (i), "", nullptr);

                root.appendChild (child, nullptr);
            }

            return root;
        }

        std::string text() const { return make().createXml()->toString().toStdString(); }
    };

    // The same tree with the padding set so that its preset text is `bytes` long.
    std::string presetTextOfSize (BoundTree tree, size_t bytes)
    {
        tree.padding = 1000;
        const auto length = tree.text().size();
        tree.padding = 1000 + bytes - length;
        return tree.text();
    }
}

TEST (HostileInput, WhatIsTakenAtTheBoundsComesBackFromEitherSave)
{
    using state_reader::maximumAttributesPerElement;
    using state_reader::maximumElements;

    // Before a save the plug-in adds what the tree lacks: the parameters' children, "program",
    // "userPresetName", a parameter's "value". The reader takes a tree only with room for all
    // of them, and what it takes comes back from the host state and from the user preset.
    const auto bound = [] (auto change) { BoundTree t; change (t); return t.text(); };
    struct Case { const char* name; std::string text; bool taken; };
    const Case cases[] {
        { "1024 elements, no parameter child, program 3", bound ([] (BoundTree& t) { t.elements = maximumElements; t.parameters = false; }), false },
        { "1022 elements, no parameter child", bound ([] (BoundTree& t) { t.elements = maximumElements - 2; t.parameters = false; }), false },
        { "1021 elements, no parameter child", bound ([] (BoundTree& t) { t.elements = maximumElements - 3; t.parameters = false; }), true },
        { "1024 elements, every parameter child", bound ([] (BoundTree& t) { t.elements = maximumElements; }), true },
        { "64 root attributes, no program", bound ([] (BoundTree& t) { t.rootAttributes = maximumAttributesPerElement; t.program = false; t.presetName = true; }), false },
        { "64 root attributes with program, no preset name", bound ([] (BoundTree& t) { t.rootAttributes = maximumAttributesPerElement; }), false },
        { "63 root attributes with program", bound ([] (BoundTree& t) { t.rootAttributes = maximumAttributesPerElement - 1; }), true },
        { "64 root attributes with program and preset name", bound ([] (BoundTree& t) { t.rootAttributes = maximumAttributesPerElement; t.presetName = true; }), true },
        { "parameter children of 64 attributes without value", bound ([] (BoundTree& t) { t.childAttributes = maximumAttributesPerElement; t.valueOnParameters = false; }), false },
        { "parameter children of 64 attributes with value", bound ([] (BoundTree& t) { t.childAttributes = maximumAttributesPerElement; }), true },
        { "other children of 64 attributes", bound ([] (BoundTree& t) { t.childAttributes = maximumAttributesPerElement; t.parameters = false; t.elements = 7; }), true },
        { "written just within the bound, no parameter child",
          presetTextOfSize ([] { BoundTree t; t.parameters = false; t.rootAttributes = 2; return t; }(), state_reader::maximumWrittenBytes - 1), false },
        { "written within the bound less the room for the saves",
          presetTextOfSize ([] { BoundTree t; t.parameters = false; t.rootAttributes = 2; return t; }(), state_reader::maximumWrittenBytes - 8000), true },
    };

    for (const auto& reader : readers)
        for (const auto& c : cases)
        {
            SCOPED_TRACE (std::string (reader.name) + ": " + c.name);
            VesperineProcessor p;
            p.setCurrentProgram (6);
            setValue (p, "p1", 0.125f);
            const Snapshot before (p);

            reader.read (p, c.text);

            if (! c.taken)
            {
                EXPECT_TRUE (Snapshot (p) == before);
                continue;
            }

            EXPECT_FALSE (Snapshot (p) == before);
            EXPECT_EQ (whatIsLostOnReopen (p, longestPresetName()), "");
        }
}

TEST (HostileInput, EveryAcceptedStateSavesQuickly)
{
    using state_reader::maximumAttributesPerElement;
    using state_reader::maximumElements;
    using state_reader::maximumTextBytes;
    using state_reader::maximumWrittenBytes;

    // A preset file's text of a tree with the given elements and attributes per element, the
    // parameters' children among them, and one long value that makes the text `bytes` long.
    const auto presetText = [] (int elements, int attributes, size_t bytes)
    {
        // The program, the preset name and the values at their longest leave the saves nothing
        // to add.
        juce::ValueTree root ("Vesperine");
        root.setProperty ("program", -2147483648LL, nullptr);
        root.setProperty ("userPresetName", longestPresetName(), nullptr);

        for (int i = 2; i < attributes; ++i)
            root.setProperty ("a" + juce::String (i), "", nullptr);

        for (int k = 1; k < elements; ++k)
        {
            juce::ValueTree child ("PARAM");

            if (k <= 3)
            {
                child.setProperty ("id", "p" + juce::String (k), nullptr);
                child.setProperty ("value", juce::String (0.25 * k).paddedRight ('0', state_reader::longestValueBytes), nullptr);
            }

            for (int i = child.getNumProperties(); i < attributes; ++i)
                child.setProperty ("a" + juce::String (i), "", nullptr);

            root.appendChild (child, nullptr);
        }

        // Long enough that the lines wrap as they will, then exactly to the size.
        const auto key = attributes > 2 ? "a2" : "userPresetName";
        root.setProperty (key, juce::String::repeatedString ("x", 1000), nullptr);
        const auto length = (size_t) root.createXml()->toString().getNumBytesAsUTF8();
        root.setProperty (key, juce::String::repeatedString ("x", (int) (1000 + bytes - length)), nullptr);
        return root.createXml()->toString().toStdString();
    };

    // The largest tree the reader takes: every element, every attribute, and the preset
    // writer's text of it at the bound.
    const auto largest = presetText (maximumElements, maximumAttributesPerElement, maximumWrittenBytes);
    ASSERT_EQ (largest.size(), maximumWrittenBytes);

    for (const auto& reader : readers)
    {
        SCOPED_TRACE (reader.name);
        VesperineProcessor p;
        ASSERT_TRUE (reader.read (p, largest));
        EXPECT_EQ (valueOf (p, "p2"), 0.5f);

        // The host's save and the user preset save, each well under a second.
        EXPECT_LT (secondsTaken ([&] { save (p); }), 0.25);
        EXPECT_LT (secondsTaken ([&] { p.parameters.copyState().createXml()->toString(); }), 0.25);
        expectWrittenStateReadsBackTheSame (p);
    }

    struct Case { const char* name; std::string text; };
    const Case beyond[] {
        { "one attribute too many", presetText (4, maximumAttributesPerElement + 1, 20000) },
        { "one element too many", presetText (maximumElements + 1, 1, 100000) },
        { "one byte too many", stateText ("0.5") + std::string (maximumTextBytes + 1 - stateText ("0.5").size(), ' ') },
        { "written one byte too long", presetText (maximumElements, maximumAttributesPerElement, maximumWrittenBytes + 1) },
        // Read small, written large: escapes, and a long name repeated in each wrapped line's indent.
        { "escapes", withRootAttribute ("a='" + std::string (maximumTextBytes / 5, '"') + "'") },
        { "indents", "<" + std::string (100000, 'n') + [] { std::string a; for (char c = 'a'; c <= 't'; ++c) a += " " + std::string (61, c) + "=\"\""; return a; }() + "/>" },
        // The case that made every save take half a minute.
        { "100,000 attributes", "<Vesperine" + [] { std::string a; for (int i = 0; i < 100000; ++i) a += " a" + std::to_string (i) + "=\"\""; return a; }() + "/>" },
    };

    for (const auto& reader : readers)
        for (const auto& c : beyond)
        {
            SCOPED_TRACE (std::string (reader.name) + ": " + c.name);
            VesperineProcessor p;
            p.setCurrentProgram (5);
            const Snapshot before (p);

            EXPECT_LT (secondsTaken ([&] { reader.read (p, c.text); }), 0.5);
            EXPECT_TRUE (Snapshot (p) == before);
        }

    // Exactly at the text limit, with blanks after the root, is still read.
    const auto atLimit = stateText ("0.5") + std::string (maximumTextBytes - stateText ("0.5").size(), ' ');

    for (const auto& reader : readers)
    {
        VesperineProcessor p;
        EXPECT_TRUE (reader.read (p, atLimit)) << reader.name;
    }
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
