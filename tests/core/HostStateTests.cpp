#include "StateTestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

using namespace state_test;

namespace
{
    const std::string xmlHeader = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> ";
}

TEST (HostState, FreshBlockLayoutAndText)
{
    VesperineProcessor p;
    const auto b = save (p);

    ASSERT_GT (b.size(), 9u);
    EXPECT_EQ (std::string (b.begin(), b.begin() + 4), "VC2!");
    EXPECT_EQ (readLE32 (b, 0), 0x21324356u);
    EXPECT_EQ (readLE32 (b, 4), b.size() - 9);
    EXPECT_EQ (b.back(), 0);

    EXPECT_EQ (textOf (b),
               xmlHeader + "<Vesperine program=\"0\">"
               "<PARAM id=\"p1\" value=\"0.5799999833106995\"/>"
               "<PARAM id=\"p2\" value=\"0.7200000286102295\"/>"
               "<PARAM id=\"p3\" value=\"0.2800000011920929\"/>"
               "</Vesperine>");

    // The digits read back as exactly the preset's single-precision values.
    EXPECT_EQ ((float) std::stod ("0.5799999833106995"), 0.58f);
    EXPECT_EQ ((float) std::stod ("0.7200000286102295"), 0.72f);
    EXPECT_EQ ((float) std::stod ("0.2800000011920929"), 0.28f);
}

TEST (HostState, SaveRestoreRoundTrip)
{
    VesperineProcessor source;
    source.setCurrentProgram (3);
    setValue (source, "p2", 0.123f);
    const auto block = save (source);

    VesperineProcessor target;
    target.prepareToPlay (44100.0, 256);
    restore (target, block);

    EXPECT_EQ (target.getCurrentProgram(), 3);
    EXPECT_EQ (valueOf (target, "p1"), valueOf (source, "p1"));
    EXPECT_EQ (valueOf (target, "p2"), 0.123f);
    EXPECT_EQ (valueOf (target, "p3"), valueOf (source, "p3"));
    EXPECT_EQ (save (target), block);

    // A restore applies no preset and asks for no transition.
    EXPECT_FALSE (target.transitionRequested.load());
}

TEST (HostState, ProgramIsReadAsIntegerTextAndWrittenBackUnclamped)
{
    struct Case { const char* attribute; int program; const char* written; };
    const Case cases[] = {
        { " program=\"12\"",   12, "12" },
        { " program=\"-1\"",   -1, "-1" },
        { " program=\"abc\"",   0, "0" },
        { "",                   0, "0" },
        { " program=\" 7x\"",   7, "7" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.attribute);
        VesperineProcessor p;
        p.setCurrentProgram (4);
        p.transitionRequested = false;

        restore (p, blockOf (std::string ("<Vesperine") + c.attribute + "><PARAM id=\"p1\" value=\"0.5\"/></Vesperine>"));

        EXPECT_EQ (p.getCurrentProgram(), c.program);
        EXPECT_FALSE (p.transitionRequested.load());
        EXPECT_EQ (valueOf (p, "p1"), 0.5f);
        EXPECT_NE (textOf (save (p)).find (std::string ("<Vesperine program=\"") + c.written + "\""), std::string::npos);
    }
}

TEST (HostState, BadBlocksChangeNothing)
{
    VesperineProcessor p;
    p.setCurrentProgram (5);
    setValue (p, "p3", 0.01f);
    const Snapshot before (p);

    const auto good = blockOf ("<Vesperine program=\"1\"><PARAM id=\"p1\" value=\"0.2\"/></Vesperine>");

    std::vector<std::pair<const char*, Bytes>> cases;
    cases.push_back ({ "eight bytes", Bytes (good.begin(), good.begin() + 8) });
    cases.push_back ({ "three bytes", Bytes (good.begin(), good.begin() + 3) });
    { auto b = good; b[3] = '?'; cases.push_back ({ "other magic", b }); }
    { auto b = good; writeLE32 (b, 4, 0); cases.push_back ({ "length 0", b }); }
    { auto b = good; writeLE32 (b, 4, 0x80000000u); cases.push_back ({ "top bit set", b }); }
    cases.push_back ({ "not XML", blockOf ("this is not xml") });
    cases.push_back ({ "unclosed element", blockOf ("<Vesperine program=\"1\"><PARAM id=\"p1\" value=\"0.2\"/>") });
    cases.push_back ({ "empty text", blockOf ("") });
    { auto b = good; b[8] = 0; cases.push_back ({ "zero first", b }); }

    for (const auto& c : cases)
    {
        restore (p, c.second);
        EXPECT_TRUE (Snapshot (p) == before) << c.first;
    }

    p.setStateInformation (nullptr, 100);
    p.setStateInformation (good.data(), -5);
    EXPECT_TRUE (Snapshot (p) == before);
}

TEST (HostState, LengthBeyondTheDataIsCutToTheData)
{
    for (std::uint32_t length : { 100000u, 0x7fffffffu })
    {
        VesperineProcessor p;
        auto b = blockOf ("<Vesperine program=\"6\"><PARAM id=\"p1\" value=\"0.3\"/></Vesperine>");
        writeLE32 (b, 4, length);
        b.pop_back(); // no terminator either
        restore (p, b);

        EXPECT_EQ (p.getCurrentProgram(), 6);
        EXPECT_EQ (valueOf (p, "p1"), 0.3f);
    }

    // The text ends at the first zero byte, whatever follows.
    VesperineProcessor p;
    auto b = blockOf ("<Vesperine program=\"2\"/>");
    b.insert (b.end(), { '<', 'x', 'y' });
    writeLE32 (b, 4, (std::uint32_t) b.size() - 8);
    restore (p, b);
    EXPECT_EQ (p.getCurrentProgram(), 2);
}

TEST (HostState, MissingChildrenAreAppendedAndValuesClamped)
{
    VesperineProcessor p;
    setValue (p, "p2", 0.9f);
    setValue (p, "p3", 0.6f);

    restore (p, blockOf ("<Vesperine><PARAM id=\"p1\" value=\"0.25\"/></Vesperine>"));
    EXPECT_EQ (valueOf (p, "p1"), 0.25f);
    EXPECT_EQ (valueOf (p, "p2"), 0.9f);
    EXPECT_EQ (valueOf (p, "p3"), 0.6f);

    const auto tree = p.parameters.copyState();
    ASSERT_EQ (tree.getNumChildren(), 3);
    EXPECT_EQ (tree.getChild (0).getProperty ("id").toString(), "p1");
    EXPECT_EQ (tree.getChild (1).getProperty ("id").toString(), "p2");
    EXPECT_EQ (tree.getChild (2).getProperty ("id").toString(), "p3");

    // Out of range is clamped; no "value" means the default; the element name does not matter;
    // an unknown id stays in the tree without effect.
    restore (p, blockOf ("<Vesperine program=\"1\"><PARAM id=\"p1\" value=\"1.7\"/><PARAM id=\"p2\"/>"
                         "<Other id=\"p3\" value=\"-3\"/><PARAM id=\"p9\" value=\"0.5\"/></Vesperine>"));
    EXPECT_EQ (valueOf (p, "p1"), 1.0f);
    EXPECT_EQ (valueOf (p, "p2"), 0.45f);
    EXPECT_EQ (valueOf (p, "p3"), 0.0f);
    EXPECT_EQ (p.parameters.copyState().getNumChildren(), 4);

    // A later child with the same id wins; a value that is not a number reads as 0.
    restore (p, blockOf ("<Vesperine><PARAM id=\"p1\" value=\"0.2\"/><PARAM id=\"p1\" value=\"0.7\"/>"
                         "<PARAM id=\"p2\" value=\"loud\"/></Vesperine>"));
    EXPECT_EQ (valueOf (p, "p1"), 0.7f);
    EXPECT_EQ (valueOf (p, "p2"), 0.0f);
}

TEST (HostState, ForeignRootNameAndAttributesAreKept)
{
    VesperineProcessor p;
    restore (p, blockOf ("<Elsewhere extra=\"x&amp;y\" program=\"3\"><PARAM id=\"p1\" value=\"0.125\"/>"
                         "<PARAM id=\"p2\" value=\"0.5\"/><PARAM id=\"p3\" value=\"0.75\"/></Elsewhere>"));
    EXPECT_EQ (p.getCurrentProgram(), 3);
    EXPECT_EQ (valueOf (p, "p1"), 0.125f);

    p.currentProgram = 6;
    setValue (p, "p1", 0.125f); // unchanged value: the restored text is kept

    EXPECT_EQ (textOf (save (p)),
               xmlHeader + "<Elsewhere extra=\"x&amp;y\" program=\"6\"><PARAM id=\"p1\" value=\"0.125\"/>"
               "<PARAM id=\"p2\" value=\"0.5\"/><PARAM id=\"p3\" value=\"0.75\"/></Elsewhere>");
}

TEST (HostState, FuzzedBlocksNeverCrashAndRejectedOnesChangeNothing)
{
    VesperineProcessor source;
    source.setCurrentProgram (2);
    const auto seedBlock = save (source);

    VesperineProcessor p;
    std::mt19937 rng (20240611u);
    int rejected = 0;

    for (int iteration = 0; iteration < 3000; ++iteration)
    {
        auto b = seedBlock;
        const int edits = 1 + (int) (rng() % 4);

        for (int e = 0; e < edits && ! b.empty(); ++e)
        {
            const auto at = (size_t) (rng() % b.size());
            switch (rng() % 6)
            {
                case 0: b[at] ^= (std::uint8_t) (1u << (rng() % 8)); break;
                case 1: b[at] = (std::uint8_t) rng(); break;
                case 2: b.resize (at); break;
                case 3: b.erase (b.begin() + (long) at); break;
                case 4: if (b.size() >= 8) writeLE32 (b, 4, (std::uint32_t) rng()); break;
                default: b.insert (b.begin() + (long) at, (std::uint8_t) (rng() % 2 ? '<' : 0x80 + rng() % 64)); break;
            }
        }

        // Whether the block is readable, judged from its bytes alone.
        bool readable = b.size() > 8 && readLE32 (b, 0) == 0x21324356u && (std::int32_t) readLE32 (b, 4) > 0;

        if (readable)
        {
            const auto limit = std::min ((size_t) (std::int32_t) readLE32 (b, 4), b.size() - 8);
            std::string text (b.begin() + 8, b.begin() + 8 + (long) limit);
            text = text.c_str();
            readable = juce::parseXML (juce::String::fromUTF8 (text.data(), (int) text.size())) != nullptr;
        }

        const Snapshot before (p);
        restore (p, b);

        if (! readable)
        {
            ++rejected;
            ASSERT_TRUE (Snapshot (p) == before) << "iteration " << iteration;
        }
    }

    // Both kinds were exercised.
    EXPECT_GT (rejected, 100);
    EXPECT_LT (rejected, 2900);
}
