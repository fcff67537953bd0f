/*
 * Checks how the processor saves and restores host state. It covers the block's header and exact
 * text, round trips, how the program attribute and parameter children are read, and that damaged
 * blocks change nothing. It also checks that foreign root names and attributes survive a save. Two
 * seeded fuzzers then grow inputs. One damages valid block and preset texts in many ways and feeds
 * them through both readers. The other builds trees at the reader's bounds. Every accepted input
 * must leave finite unit-range values and come back unchanged from a save. Every refused one must
 * leave a Snapshot equal to the one taken before.
 */
#include "StateTestSupport.h"
#include "../common/TestLocales.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

using namespace state_test;

namespace
{
    // Expected saved texts are built from this declaration, trailing blank included, because
    // textOf is compared whole.
    const std::string xmlHeader = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> ";
}

TEST (HostState, FreshBlockLayoutAndText)
{
    VesperineProcessor p;
    const auto b = save (p);

    // More than nine bytes means eight header bytes, a terminating zero and at least one byte of
    // text.
    ASSERT_GT (b.size(), 9u);
    // The first four bytes are checked both as text and as the same word read little-endian.
    EXPECT_EQ (std::string (b.begin(), b.begin() + 4), "VC2!");
    EXPECT_EQ (readLE32 (b, 0), 0x21324356u);
    // The length word counts only the text: the size minus eight header bytes and the trailing
    // zero.
    EXPECT_EQ (readLE32 (b, 4), b.size() - 9);
    EXPECT_EQ (b.back(), 0);

    // A fresh instance saves program 0 and each parameter's float value written in
    // double-precision digits.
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
    // Program 3 and a changed p2 make both parts of the block differ from a fresh one.
    source.setCurrentProgram (3);
    setValue (source, "p2", 0.123f);
    const auto block = save (source);

    VesperineProcessor target;
    // The target is prepared first, so the restore is tested on a prepared instance rather than
    // only a fresh one.
    target.prepareToPlay (44100.0, 256);
    restore (target, block);

    EXPECT_EQ (target.getCurrentProgram(), 3);
    EXPECT_EQ (valueOf (target, "p1"), valueOf (source, "p1"));
    EXPECT_EQ (valueOf (target, "p2"), 0.123f);
    EXPECT_EQ (valueOf (target, "p3"), valueOf (source, "p3"));
    // Saving the restored instance reproduces the same bytes, so nothing is lost or reformatted.
    EXPECT_EQ (save (target), block);

    // A restore applies no preset and asks for no transition.
    EXPECT_FALSE (target.transitionRequested.load());
}

TEST (HostState, ProgramIsReadAsIntegerTextAndWrittenBackUnclamped)
{
    // Each case holds the attribute text spliced into the root, the program expected in
    // currentProgram, and the digits expected in the next save.
    struct Case { const char* attribute; int program; const char* written; };
    const Case cases[] = {
        { " program=\"12\"",   12, "12" },
        { " program=\"-1\"",   -1, "-1" },
        { " program=\"abc\"",   0, "0" },
        { "",                   0, "0" },
        { " program=\" 7x\"",   7, "7" },
    };

    // Leading blanks are skipped and reading stops at the first non-digit, so " 7x" gives 7. Text
    // with no digits, or no attribute at all, gives 0.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.attribute);
        VesperineProcessor p;
        p.setCurrentProgram (4);
        // Cleared so the check below sees only what the restore itself does.
        p.transitionRequested = false;

        restore (p, blockOf (std::string ("<Vesperine") + c.attribute + "><PARAM id=\"p1\" value=\"0.5\"/></Vesperine>"));

        // The number is kept and saved again; the host is shown it clamped to the program list.
        EXPECT_EQ (p.currentProgram.load(), c.program);
        // For example, 12 shows as 7 and -1 as 0, yet both are saved as they were read.
        EXPECT_EQ (p.getCurrentProgram(), std::clamp (c.program, 0, 7));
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
    // Program 5 and p3 differ from what the good block sets, so a partly applied restore would
    // show.
    const Snapshot before (p);

    const auto good = blockOf ("<Vesperine program=\"1\"><PARAM id=\"p1\" value=\"0.2\"/></Vesperine>");

    std::vector<std::pair<const char*, Bytes>> cases;
    // Eight bytes is a header with no text; three bytes cannot hold the header at all.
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

    // A null pointer and a negative size must leave the state as it was.
    p.setStateInformation (nullptr, 100);
    p.setStateInformation (good.data(), -5);
    EXPECT_TRUE (Snapshot (p) == before);
}

TEST (HostState, LengthBeyondTheDataIsCutToTheData)
{
    // Lengths past the end, up to the largest positive one, are cut to the bytes present, even
    // without a terminator.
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
    // The length now covers the three appended bytes, so only the zero that blockOf wrote keeps
    // them out of the text.
    writeLE32 (b, 4, (std::uint32_t) b.size() - 8);
    restore (p, b);
    EXPECT_EQ (p.getCurrentProgram(), 2);
}

TEST (HostState, MissingChildrenAreAppendedAndValuesClamped)
{
    VesperineProcessor p;
    setValue (p, "p2", 0.9f);
    setValue (p, "p3", 0.6f);

    // p2 and p3 keep their current values rather than defaults. The tree still ends up with all
    // three children, in id order.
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
    // p2's child has no value, so it takes its default, which is 0.45 here.
    EXPECT_EQ (valueOf (p, "p2"), 0.45f);
    EXPECT_EQ (valueOf (p, "p3"), 0.0f);
    // Four children: p1, p2, the Other element carrying p3, and the unknown p9.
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

    // currentProgram is set directly and p1 gets its existing value again. The restored tree
    // therefore stays as it was, and the save repeats the foreign root and attribute with only the
    // program changed.
    p.currentProgram = 6;
    setValue (p, "p1", 0.125f); // unchanged value: the restored text is kept

    EXPECT_EQ (textOf (save (p)),
               xmlHeader + "<Elsewhere extra=\"x&amp;y\" program=\"6\"><PARAM id=\"p1\" value=\"0.125\"/>"
               "<PARAM id=\"p2\" value=\"0.5\"/><PARAM id=\"p3\" value=\"0.75\"/></Elsewhere>");
}

namespace
{
    // Inputs for both readers, grown from valid states by the kinds of damage that real
    // projects, preset folders and fuzzers produce.
    class StateFuzzer
    {
    public:
        explicit StateFuzzer (std::uint32_t seed) : rng (seed) {}

        struct Input
        {
            std::string text;
            bool mustBeRejected = false;
        };

        Input next (const std::vector<std::string>& validTexts)
        {
            // Picks one valid text at random, then applies one to three rounds of damage.
            Input input { validTexts[below (validTexts.size())] };
            const int rounds = 1 + (int) below (3);

            for (int r = 0; r < rounds; ++r)
            {
                const bool rejects = damage (input.text);
                // The outcome is trusted only for a single round, because a later round can undo
                // or mask an earlier one. With more rounds, mustBeRejected stays false.
                input.mustBeRejected = rounds == 1 && rejects;
            }

            return input;
        }

        // Damage to the block's header: magic, length, size.
        void damageHeader (Bytes& b)
        {
            // The damage is one of: a flipped bit in the magic, a random length, a length with the
            // top bit set, a length up to 16 past the size, a shortened block, or three bytes
            // appended.
            switch (below (6))
            {
                case 0:  b[below (4)] ^= (std::uint8_t) (1u << below (8)); break;
                case 1:  writeLE32 (b, 4, (std::uint32_t) rng()); break;
                case 2:  writeLE32 (b, 4, 0x80000000u | (std::uint32_t) rng()); break;
                case 3:  writeLE32 (b, 4, (std::uint32_t) below (b.size() + 16)); break;
                case 4:  b.resize (below (b.size() + 1)); break;
                default: b.insert (b.end(), { 0x3c, 0x00, 0xf8 }); break;
            }
        }

        // An n of 0 gives 0 instead of a division by zero, so callers may pass an empty size.
        size_t below (size_t n) { return n == 0 ? 0 : (size_t) (rng() % n); }

    private:
        std::mt19937 rng;

        struct OddCharacter { std::uint32_t codePoint; bool isXmlCharacter; };
        // Each code point is paired with whether XML allows it as a character. damage reports a
        // must-reject only for the disallowed ones.
        static constexpr OddCharacter oddCharacters[] {
            { 0xfffe, false }, { 0xffff, false }, { 0x1, false }, { 0x1f, false }, { 0x0b, false },
            { 0x1fffe, true }, { 0x1ffff, true }, { 0x10fffe, true }, { 0x10ffff, true }, { 0xfdd0, true },
            { 0xfdef, true }, { 0xfeff, true }, { 0xfffd, true }, { 0xe000, true }, { 0xd7ff, true },
            { 0x80, true }, { 0x85, true }, { 0x9f, true }, { 0x2028, true }, { 0x301, true },
            { 0x9, true }, { 0xa, true }, { 0xd, true } };

        std::string digits (size_t count)
        {
            std::string d;
            for (size_t i = 0; i < count; ++i)
                d += (char) ('0' + below (10));
            return d;
        }

        // Numbers of many digits, and exponents beyond any double's and any int's range.
        std::string longNumber()
        {
            static const char* const exponents[] { "99999999999", "4294967296", "2147483647", "2147483648",
                                                   "2147483646", "00000000000000000000001", "309", "324", "" };
            // One time in three a sign or blank comes first. Digits and fraction are occasionally
            // hundreds of digits long. Three times in four an exponent from the list or random
            // digits follows.
            std::string n = below (3) == 0 ? std::string (1, "-+ "[below (3)]) : std::string();
            n += digits (below (4) == 0 ? below (400) : below (20));
            if (below (2) == 0)
                n += "." + digits (below (4) == 0 ? below (400) : below (20));
            if (below (4) != 0)
            {
                n += "eE"[below (2)];
                if (below (2) == 0)
                    n += "-+"[below (2)];
                n += below (2) == 0 ? exponents[below (std::size (exponents))] : digits (1 + below (below (3) == 0 ? 40 : 12));
            }
            return n;
        }

        size_t attributePosition (const std::string& t)
        {
            std::vector<size_t> found;

            // Collects the start of every quoted attribute value and picks one at random, or npos
            // when the text has none.
            for (auto at = t.find ("=\""); at != std::string::npos; at = t.find ("=\"", at + 1))
                found.push_back (at + 2);

            return found.empty() ? std::string::npos : found[below (found.size())];
        }

        // One kind of damage; true when the result cannot be a state of ours.
        bool damage (std::string& t)
        {
            static const char* const numbers[] { "nan", "NaN", "-nan", "inf", "-inf", "Infinity", "1e999", "-1e999",
                                                 "1e300", "-1e300", "1e39", "1e-45", "1e-400", "0x1p-2", "",
                                                 " 0.5", "0.5abc", "99999999999999999999999999", "-0", "1.7",
                                                 "-3", "0.30000000000000004", "12", "-2147483649", "-2147483648",
                                                 "4294967296", "-6442450944" };
            static const char* const invalidUtf8[] { "\xc3", "\xe2\x82", "\x80", "\xc0\xaf", "\xed\xa0\x80",
                                                     "\xf4\x90\x80\x80", "\xf8", "\xff\xfe" };

            // at may equal the size, which is still a valid insertion point and a truncation that
            // removes nothing.
            const auto at = below (t.size() + 1);

            // Each case returns true only when the damage surely makes the text unacceptable;
            // false means either outcome is allowed.
            switch (below (16))
            {
                case 0: // random bytes
                {
                    t.resize (below (48));
                    for (auto& c : t)
                        c = (char) rng();
                    return false;
                }
                case 1: t.resize (at); return false; // truncation
                case 2: // flipped, changed, removed and inserted bytes
                {
                    for (int e = 0, edits = 1 + (int) below (4); e < edits && ! t.empty(); ++e)
                    {
                        const auto i = below (t.size());
                        switch (below (4))
                        {
                            case 0: t[i] = (char) (t[i] ^ (1 << below (8))); break;
                            case 1: t[i] = (char) rng(); break;
                            case 2: t.erase (i, 1); break;
                            default: t.insert (i, 1, "<>\"=/&;!?x\x80"[below (11)]); break;
                        }
                    }
                    return false;
                }
                case 3: // numbers that are no numbers, overflow or lie outside the range
                {
                    const auto v = attributePosition (t);
                    if (v != std::string::npos)
                        t.replace (v, t.find ('"', v) - v, numbers[below (std::size (numbers))]);
                    return false;
                }
                case 4: // a missing attribute
                {
                    // Each name is tried in turn with even odds. The first one chosen is removed
                    // from its leading blank through its closing quote, and only that one.
                    for (const char* name : { " value=\"", " id=\"", " program=\"" })
                    {
                        const auto a = t.find (name);
                        if (a != std::string::npos && below (2) == 0)
                        {
                            t.erase (a, t.find ('"', a + std::strlen (name)) + 1 - a);
                            break;
                        }
                    }
                    return false;
                }
                case 5: // an extra attribute
                {
                    const auto tag = t.find ("<PARAM");
                    if (tag != std::string::npos)
                        t.insert (tag + 6, " extra" + std::to_string (below (100)) + "=\"x\"");
                    return false;
                }
                case 6: // an attribute twice
                {
                    const auto a = t.find (" value=\"");
                    if (a == std::string::npos)
                        return false;
                    const auto end = t.find ('"', a + 8) + 1;
                    t.insert (end, t.substr (a, end - a));
                    // A repeated attribute on one element is not well-formed XML, so this case
                    // must be rejected.
                    return true;
                }
                case 7: // deep nesting
                {
                    const auto root = t.find ("<Vesperine");
                    const auto inside = root == std::string::npos ? std::string::npos : t.find ('>', root);
                    // Skips a missing or self-closing root, which cannot take children.
                    if (inside == std::string::npos || t[inside - 1] == '/')
                        return false;
                    const int levels = below (4) == 0 ? 5000 + (int) below (30000) : 1 + (int) below (24);
                    std::string open, close;
                    for (int i = 0; i < levels; ++i)
                    {
                        open += "<n>";
                        close += "</n>";
                    }
                    t.insert (inside + 1, open + close);
                    // The depth is the inserted levels plus the root. It must be rejected only
                    // when that depth exceeds the reader's nesting limit.
                    return levels + 1 > state_reader::maximumNesting;
                }
                case 8: // a long string
                {
                    const auto v = attributePosition (t);
                    if (v != std::string::npos)
                        t.insert (v, std::string (1000 + below (20000), (char) ('a' + below (26))));
                    return false;
                }
                case 9: // invalid UTF-8
                    t.insert (at, invalidUtf8[below (std::size (invalidUtf8))]);
                    // Must be rejected unless a zero byte earlier in the text ends it before the
                    // inserted bytes.
                    return t.find ('\0') == std::string::npos || t.find ('\0') > at;
                case 10: // bytes after a zero: a whole other state
                    // Only the text before the first zero is read, so this second state must never
                    // take effect. The test checks that program 77 is never seen.
                    t += std::string (1, '\0') + "<Vesperine program=\"77\"><PARAM id=\"p1\" value=\"0.99\"/></Vesperine>";
                    return false;
                case 11: // markup the parser would expand
                    // A document type declaration is given, so the text must be rejected.
                    t.insert (0, "<!DOCTYPE v [<!ENTITY e \"<n>\">]>");
                    return true;
                case 12: // processing instructions and comments mixed with text, between tags
                {
                    static const char* const pieces[] { "<?b?>", "<?pi x?>", "<?xml version=\"1.0\"?>", "<!-- c -->",
                                                        "<!---->", "<!-- a -- b -->", "x", "\"", "'", " ", "\r\n",
                                                        "&amp;", "&#x41;", "<![CDATA[<y>]]>", "]]>", "?>", "-->" };
                    // Inserts after the first tag end from at, so the pieces land between tags
                    // rather than inside a name.
                    const auto gap = t.find ('>', at);
                    if (gap == std::string::npos)
                        return false;
                    std::string inserted;
                    for (int k = 0, n = 1 + (int) below (6); k < n; ++k)
                        inserted += pieces[below (std::size (pieces))];
                    t.insert (gap + 1, inserted);
                    return false;
                }
                case 13: // code points that are odd, or no XML characters at all, raw or as references
                {
                    const auto& odd = oddCharacters[below (std::size (oddCharacters))];
                    std::string written;
                    switch (below (3))
                    {
                        case 0:  written = juce::String::charToString ((juce::juce_wchar) odd.codePoint).toStdString(); break;
                        case 1:  written = "&#" + std::to_string (odd.codePoint) + ";"; break;
                        default: written = "&#x" + juce::String::toHexString ((int) odd.codePoint).toStdString() + ";"; break;
                    }
                    const auto v = attributePosition (t);
                    const auto gap = t.find ('>', at);
                    // Half the time, or whenever no tag end follows, the character goes into an
                    // attribute value; otherwise it goes between tags.
                    const bool inValue = below (2) == 0 || gap == std::string::npos;
                    if (inValue && v == std::string::npos)
                        return false;
                    t.insert (inValue ? v : gap + 1, written);
                    // Only code points XML forbids force a rejection. Allowed ones may still be
                    // refused for other reasons.
                    return ! odd.isXmlCharacter;
                }
                case 14: // long numbers and exponents
                {
                    const auto v = attributePosition (t);
                    if (v != std::string::npos)
                        t.replace (v, t.find ('"', v) - v, longNumber());
                    return false;
                }
                default: // a child we do not know, with children of its own
                {
                    const auto close = t.find ("</Vesperine>");
                    if (close != std::string::npos)
                        t.insert (close, "<Other id=\"p" + std::to_string (below (5)) + "\" value=\"0.5\"><x/></Other>");
                    return false;
                }
            }
        }
    };
}

TEST (HostState, FuzzedStatesAndPresetFilesNeverCrashOrPoisonAnInstance)
{
    // Valid texts of both kinds, the seeds of every input.
    VesperineProcessor source;
    source.setCurrentProgram (2);
    setValue (source, "p2", 0.3f);
    const auto blockText = textOf (save (source));
    auto presetTree = source.parameters.copyState();
    presetTree.setProperty ("userPresetName", "fuzz", nullptr);
    // A preset file holds the parameters' tree as XML with a preset name added. It is the second
    // kind of valid seed.
    const auto presetText = presetTree.createXml()->toString().toStdString();
    const std::vector<std::string> validTexts { blockText, presetText };

    juce::TemporaryFile presetFile (".xml");
    // A fixed seed gives every run the same inputs.
    StateFuzzer fuzzer (20240611u);
    // A single instance is reused, so each iteration starts from whatever earlier accepted inputs
    // left.
    VesperineProcessor p;
    int accepted[2] {}, rejected[2] {};

    for (int iteration = 0; iteration < 4000; ++iteration)
    {
        // Every third iteration goes through a preset file instead of a host block.
        const bool asFile = iteration % 3 == 2;
        const auto input = fuzzer.next (validTexts);
        const Snapshot before (p);
        bool taken = false;

        if (asFile)
        {
            taken = loadPresetText (p, presetFile.getFile(), input.text);
        }
        else
        {
            auto b = blockOf (input.text);
            // One block in eight also gets header damage, which mustBeRejected does not take into
            // account.
            const bool headerDamaged = fuzzer.below (8) == 0;

            if (headerDamaged)
                fuzzer.damageHeader (b);

            // The reader decides acceptance from the same bytes; the instance is then restored
            // from them.
            taken = state_reader::readHostStateBlock (b.data(), (int) b.size()).isValid();
            restore (p, b);
        }

        SCOPED_TRACE ("iteration " + std::to_string (iteration));
        // Index 0 counts host blocks and index 1 counts preset files.
        ++(taken ? accepted : rejected)[asFile ? 1 : 0];

        if (input.mustBeRejected)
        {
            ASSERT_FALSE (taken);
        }

        if (! taken)
        {
            ASSERT_TRUE (Snapshot (p) == before);
            continue;
        }

        ASSERT_TRUE (valuesFiniteInUnitRange (p));
        // 77 could only come from the state hidden after a zero byte.
        ASSERT_NE (p.getCurrentProgram(), 77);

        // What was accepted is saved and restored as the same state again; the preset file
        // writer's text of the same tree reads back as that tree.
        const Snapshot after (p);
        // Restoring the instance's own saved block must give the same snapshot again.
        restore (p, after.block);
        ASSERT_TRUE (Snapshot (p) == after);

        const auto tree = p.parameters.copyState();
        const auto written = tree.createXml()->toString().toStdString();
        ASSERT_TRUE (state_reader::readStateText (written.data(), written.size()).isEquivalentTo (tree));
    }

    // Both readers met both outcomes often.
    for (int reader = 0; reader < 2; ++reader)
    {
        EXPECT_GT (accepted[reader], 200) << reader;
        EXPECT_GT (rejected[reader], 200) << reader;
    }
}

namespace
{
    // Trees at the reader's bounds (1023 to 1025 elements, 63 to 65 attributes on the root or on
    // children, texts near the written-size bound), binary attributes whose size text the
    // library reads its own way, and numbers behind blanks that only some locales skip.
    class BoundFuzzer
    {
    public:
        explicit BoundFuzzer (std::uint32_t seed) : rng (seed) {}

        size_t below (size_t n) { return n == 0 ? 0 : (size_t) (rng() % n); }

        std::string next()
        {
            // One root in four has a foreign name.
            juce::ValueTree root (below (4) == 0 ? "Other" : "Vesperine");
            // kind picks the bound to probe: 0 is the element count, 1 root attributes, 2 child
            // attributes, 3 a binary attribute, and 4 the written size.
            const auto kind = below (5);
            const int elements = kind == 0 ? 1023 + (int) below (3) : 1 + (int) below (6);
            const int rootAttributes = kind == 1 ? 63 + (int) below (3) : (int) below (4);
            const int childAttributes = kind == 2 ? 63 + (int) below (3) : (int) below (4);

            // The program, when set, ranges from -2 to 9.
            if (below (2) == 0)
                root.setProperty ("program", (int) below (12) - 2, nullptr);

            if (below (3) == 0)
                root.setProperty ("userPresetName", juce::String::repeatedString ("n", (int) below (300)), nullptr);

            // Pads the attributes up to the count, including those already set.
            for (int i = root.getNumProperties(); i < rootAttributes; ++i)
                root.setProperty ("a" + juce::String (i), "", nullptr);

            // Some, all or none of the parameters' children, with or without their values.
            const auto parameters = below (5);

            for (int k = 1; k < elements; ++k)
            {
                // Only the first three children can be parameters, with ids p1 to p3. A parameters
                // value of 0 makes all three, 1 makes each with even odds, and anything else makes
                // none.
                const bool parameter = k <= 3 && (parameters == 0 || (parameters == 1 && below (2) == 0));
                juce::ValueTree child (parameter ? "PARAM" : "x");

                if (parameter)
                {
                    child.setProperty ("id", "p" + juce::String (k), nullptr);

                    if (below (4) != 0)
                        child.setProperty ("value", juce::String::fromUTF8 (number().c_str()), nullptr);
                }

                for (int i = child.getNumProperties(); i < childAttributes; ++i)
                    child.setProperty ("a" + juce::String (i), "", nullptr);

                if (below (8) == 0)
                    child.appendChild (juce::ValueTree ("y"), nullptr);

                root.appendChild (child, nullptr);
            }

            // The base64: prefix makes the library read this as binary data named b. Its text is a
            // size, a dot and a run of A characters.
            if (kind == 3)
                root.setProperty ("base64:b", juce::String (sizeText()), nullptr);

            const bool singleLine = below (2) == 0;
            // Single-line and default layouts are both produced, so the reader sees both.
            const auto write = [&] { return root.createXml()->toString (singleLine ? juce::XmlElement::TextFormat().singleLine()
                                                                                   : juce::XmlElement::TextFormat()).toStdString(); };

            // Near the written-size bound: a long root attribute takes the text to within a few
            // thousand bytes of it either way.
            if (kind == 4 || below (10) == 0)
            {
                root.setProperty ("long", juce::String::repeatedString ("x", 1000), nullptr);
                // Measures the text with a 1000-character filler, then resizes the filler. The
                // text lands from 6000 below to 1999 above maximumWrittenBytes.
                const auto length = (std::int64_t) write().size();
                const auto target = (std::int64_t) state_reader::maximumWrittenBytes - 6000 + (std::int64_t) below (8000);
                root.setProperty ("long", juce::String::repeatedString ("x", (int) (1000 + target - length)), nullptr);
            }

            return write();
        }

        // A random name for the user preset save, up to the longest it takes.
        juce::String presetName()
        {
            static const juce::juce_wchar characters[] { 'a', '&', '"', '<', 0xe9, 0x3000, 0x10ffff };
            juce::String name ("p");

            // Half the names reach maximumPresetNameLength characters, counting the leading p; the
            // rest are shorter than 20.
            for (auto n = below (2) == 0 ? (size_t) state_reader::maximumPresetNameLength - 1 : below (20); n > 0; --n)
                name += juce::String::charToString (characters[below (std::size (characters))]);

            return name;
        }

    private:
        std::mt19937 rng;

        std::string number()
        {
            static const char* const blanks[] { "", "", " ", "\t", "\xe2\x80\x83", "\xe3\x80\x80", "\xe2\x80\xa8",
                                                "\xe1\x9a\x80", "\xc2\xa0", " \xe2\x80\x83" };
            static const char* const numbers[] { "0.25", "0.5", "1e-4294967295", "5e-4294967295", "1e99999999999",
                                                 "1e300", "0.75", "-0.5", "2", "0.1000000000000000000000000000000001" };
            return std::string (blanks[below (std::size (blanks))]) + numbers[below (std::size (numbers))];
        }

        // A size before the dot: a sign, blanks, leading zeros, 20 digits and more, beyond the
        // data or within it.
        std::string sizeText()
        {
            // within is a size no larger than three quarters of the data's characters. The other
            // sizes are signed, padded with zeros or a blank, just past the data, many digits
            // long, or empty.
            const auto data = std::string (below (40), 'A');
            const auto within = std::to_string (below (data.size() * 3 / 4 + 1));
            const std::string sizes[] { within, "+" + within, " " + within, "-" + within, std::string (below (30), '0') + within,
                                        "18446744073709551616", "4294967296", "+1000000000", "2147483647", "2147483648",
                                        std::to_string (data.size() * 3 / 4 + 1 + below (3)), "99999999999999999999999",
                                        "1" + std::string (20 + below (10), '0'), "" };
            return sizes[below (std::size (sizes))] + "." + data;
        }
    };
}

TEST (HostState, FuzzedStatesAtTheBoundsComeBackFromEitherSave)
{
    // Run as in a host that sets a UTF-8 locale.
    const test_locales::Scope locale ("C.UTF-8");
    // Otherwise the run would not exercise a UTF-8 locale at all.
    ASSERT_TRUE (locale.isSet());

    BoundFuzzer fuzzer (20261216u);
    juce::TemporaryFile presetFile (".xml");
    int accepted = 0, rejected = 0;

    for (int iteration = 0; iteration < 250; ++iteration)
    {
        SCOPED_TRACE ("iteration " + std::to_string (iteration));
        const auto text = fuzzer.next();
        const bool asFile = fuzzer.below (2) == 0;
        VesperineProcessor p;
        // Each iteration starts from a fresh instance whose program and p1 differ from defaults,
        // so a partial restore would show.
        p.setCurrentProgram (5);
        setValue (p, "p1", 0.125f);
        const Snapshot before (p);

        // The text reader's verdict is the reference that both paths must match.
        const auto tree = state_reader::readStateText (text.data(), text.size());
        bool taken = false;

        if (asFile)
        {
            taken = loadPresetText (p, presetFile.getFile(), text);
        }
        else
        {
            restore (p, blockOf (text));
            // A block restore returns nothing, so its acceptance is taken from the reader's
            // verdict.
            taken = tree.isValid();
        }

        ASSERT_EQ (taken, tree.isValid());
        ++(taken ? accepted : rejected);

        if (! taken)
        {
            ASSERT_TRUE (Snapshot (p) == before);
            continue;
        }

        // Binary data no larger than its characters can hold.
        if (const auto* data = tree.getProperty ("b").getBinaryData())
        {
            const auto encoded = juce::String (text).fromFirstOccurrenceOf ("base64:b=\"", false, false).upToFirstOccurrenceOf ("\"", false, false);
            // Each base64 character carries six bits, so eight times the decoded size may not
            // exceed six times the characters after the dot.
            ASSERT_LE (data->getSize() * 8, (size_t) encoded.fromFirstOccurrenceOf (".", false, false).length() * 6);
        }

        // The values read as they read without a locale.
        {
            // The same block read in the plain C locale must give the same values as under
            // C.UTF-8.
            const test_locales::Scope plain ("C");
            VesperineProcessor q;
            q.setCurrentProgram (5);
            setValue (q, "p1", 0.125f);
            restore (q, blockOf (text));

            for (const char* id : { "p1", "p2", "p3" })
                ASSERT_EQ (valueOf (q, id), valueOf (p, id)) << id;
        }

        ASSERT_TRUE (valuesFiniteInUnitRange (p));
        // An empty description means that saving and reopening, with a random preset name, lost
        // nothing.
        ASSERT_EQ (whatIsLostOnReopen (p, fuzzer.presetName()), "");
    }

    EXPECT_GT (accepted, 50);
    EXPECT_GT (rejected, 50);
}
