// Every product, loaded by a host, under input that a damaged project, an upstream plug-in or a
// careless host produces: the audio stays finite and the instance keeps working.

#include "HostTestSupport.h"
#include "ControllerMessages.h"
#include "../common/ComponentStateBytes.h"
#include "../common/HugeSampleCases.h"
#include "../common/TestLocales.h"
#include "../common/ThreadCpuTime.h"

#include <algorithm>
#include <cfloat>
#include <chrono>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <limits>
#include <mutex>
#include <random>
#include <string>
#include <thread>

#include <sys/resource.h>

namespace
{
constexpr int blockSize = 512;
constexpr float notANumber = std::numeric_limits<float>::quiet_NaN();

// Runs blocks of the test signal; true when every output sample stayed finite.
bool runsFinite (juce::AudioProcessor& plugin, int blocks)
{
    const auto output = runBlocks (plugin, blocks, blockSize);

    for (int ch = 0; ch < output.getNumChannels(); ++ch)
        for (int j = 0; j < output.getNumSamples(); ++j)
            if (! std::isfinite (output.getSample (ch, j)))
                return false;

    return true;
}

std::vector<std::uint8_t> stateBlock (const std::string& text)
{
    std::vector<std::uint8_t> b (8 + text.size() + 1, 0);
    std::memcpy (b.data(), "VC2!", 4);
    std::memcpy (b.data() + 8, text.data(), text.size());

    for (int i = 0; i < 4; ++i)
        b[4 + (size_t) i] = (std::uint8_t) (text.size() >> (8 * i));

    return b;
}

// The host's chunk for an instance (JUCE's hosting keeps the component's bytes in base64 inside
// an XML of its own), and the component's bytes back out of one.
void restoreComponentBytes (juce::AudioPluginInstance& plugin, const std::vector<std::uint8_t>& bytes)
{
    juce::XmlElement chunk ("VST3PluginState");
    chunk.createNewChildElement ("IComponent")->addTextElement (juce::MemoryBlock (bytes.data(), bytes.size()).toBase64Encoding());
    juce::MemoryBlock data;
    juce::AudioProcessor::copyXmlToBinary (chunk, data);
    plugin.setStateInformation (data.getData(), (int) data.getSize());
}

std::unique_ptr<juce::XmlElement> storedStateXml (juce::AudioPluginInstance& plugin)
{
    juce::MemoryBlock data;
    plugin.getStateInformation (data);
    const auto chunk = juce::AudioProcessor::getXmlFromBinary (data.getData(), (int) data.getSize());
    auto* component = chunk != nullptr ? chunk->getChildByName ("IComponent") : nullptr;
    juce::MemoryBlock bytes;

    if (component == nullptr || ! bytes.fromBase64Encoding (component->getAllSubText()))
        return {};

    return juce::AudioProcessor::getXmlFromBinary (bytes.getData(), (int) bytes.getSize());
}

class HostedHostileInput : public testing::TestWithParam<ProductUnderTest>
{
protected:
    std::unique_ptr<juce::AudioPluginInstance> load()
    {
        return loadPrepared (GetParam().built, 44100.0, blockSize);
    }
};

// The component that the host holds for an instance.
Steinberg::Vst::IComponent* componentOf (juce::AudioPluginInstance& plugin)
{
    struct Visitor : juce::ExtensionsVisitor
    {
        void visitVST3Client (const VST3Client& client) override  { component = client.getIComponentPtr(); }
        Steinberg::Vst::IComponent* component = nullptr;
    };

    Visitor visitor;
    plugin.getExtensions (visitor);
    return visitor.component;
}

double secondsSince (std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
}

bool contains (const std::vector<std::uint8_t>& haystack, const std::vector<std::uint8_t>& needle)
{
    return std::search (haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}
}

TEST_P (HostedHostileInput, AnySampleRateRunsFiniteAndAUsableOneWorksAfter)
{
    // Unusable rates (none, negative, not a number, so tiny that the phase steps would
    // overflow) leave the instance unprepared; from a thousandth of a sample a second up the
    // rates are used, and the phase steps and buffer lengths stay finite.
    for (const double rate : { 0.0, -48000.0, (double) notANumber, 1.0e-300, 1.0e-40, 0.0009,
                               0.001, 0.5, 1.0, 8.0, 100.0, 1000.0 })
    {
        SCOPED_TRACE (rate);
        auto plugin = load();
        ASSERT_NE (plugin, nullptr);

        plugin->releaseResources();
        plugin->prepareToPlay (rate, blockSize);
        EXPECT_TRUE (runsFinite (*plugin, 8));

        plugin->releaseResources();
        plugin->prepareToPlay (48000.0, blockSize);
        EXPECT_TRUE (runsFinite (*plugin, 8));
    }
}

TEST_P (HostedHostileInput, OneNonFiniteSampleDoesNotPoisonTheOutput)
{
    for (const float bad : { notANumber, std::numeric_limits<float>::infinity() })
    {
        SCOPED_TRACE (bad);
        auto plugin = load();
        ASSERT_NE (plugin, nullptr);
        ASSERT_TRUE (runsFinite (*plugin, 4));

        auto block = testSignal (blockSize, 0);
        block.setSample (0, 17, bad);
        block.setSample (1, 300, -bad);
        juce::MidiBuffer midi;
        plugin->processBlock (block, midi);

        // Long enough for any feedback path to show what it kept.
        EXPECT_TRUE (runsFinite (*plugin, 200));
    }
}

TEST_P (HostedHostileInput, NaNAutomationAndStatesKeepTheOutputFinite)
{
    auto plugin = load();
    ASSERT_NE (plugin, nullptr);

    for (const auto* name : GetParam().expected.controlNames)
    {
        auto* parameter = parameterWithName (*plugin, name);
        ASSERT_NE (parameter, nullptr) << name;
        parameter->setValue (notANumber);
    }

    EXPECT_TRUE (runsFinite (*plugin, 40));

    // A restored "nan" reads as 0; nesting far beyond our trees is refused without a crash.
    auto nan = stateBlock ("<Vesperine program=\"1\"><PARAM id=\"p1\" value=\"nan\"/><PARAM id=\"p2\" value=\"inf\"/>"
                           "<PARAM id=\"p3\" value=\"-inf\"/></Vesperine>");
    restoreComponentBytes (*plugin, nan);
    EXPECT_TRUE (runsFinite (*plugin, 40));

    // What the instance stores now holds the three values as 0.
    const auto xml = storedStateXml (*plugin);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getIntAttribute ("program"), 1);
    int values = 0;

    for (auto* child : xml->getChildIterator())
    {
        EXPECT_EQ (child->getDoubleAttribute ("value", -1.0), 0.0) << child->getStringAttribute ("id");
        ++values;
    }

    EXPECT_EQ (values, 3);

    std::string deep = "<Vesperine program=\"5\">";
    for (int i = 0; i < 30000; ++i)
        deep += "<n>";
    auto deepBlock = stateBlock (deep);
    restoreComponentBytes (*plugin, deepBlock);
    ASSERT_NE (storedStateXml (*plugin), nullptr);
    EXPECT_EQ (storedStateXml (*plugin)->getIntAttribute ("program"), 1);
    EXPECT_TRUE (runsFinite (*plugin, 4));
}

TEST_P (HostedHostileInput, ARestoredProgramOutsideTheListKeepsTheRestoredValues)
{
    // The host is shown the number clamped to the program list; the number itself is saved again.
    struct Case { const char* stored; int hostProgram; };
    const Case cases[] = {
        { "8", 7 }, { "12", 7 }, { "-8", 0 }, { "-1", 0 }, { "2147483647", 7 }, { "-2147483648", 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.stored);
        auto plugin = load();
        ASSERT_NE (plugin, nullptr);

        restoreComponentBytes (*plugin, stateBlock (std::string ("<Vesperine program=\"") + c.stored + "\">"
                                                    "<PARAM id=\"p1\" value=\"0.125\"/><PARAM id=\"p2\" value=\"0.25\"/>"
                                                    "<PARAM id=\"p3\" value=\"0.375\"/></Vesperine>"));
        ASSERT_TRUE (runsFinite (*plugin, 8));
        juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
        ASSERT_TRUE (runsFinite (*plugin, 8));

        const auto& parameters = plugin->getParameters();
        EXPECT_EQ (parameters[0]->getValue(), 0.125f);
        EXPECT_EQ (parameters[1]->getValue(), 0.25f);
        EXPECT_EQ (parameters[2]->getValue(), 0.375f);
        EXPECT_EQ (plugin->getCurrentProgram(), c.hostProgram);

        const auto xml = storedStateXml (*plugin);
        ASSERT_NE (xml, nullptr);
        EXPECT_EQ (xml->getStringAttribute ("program"), c.stored);

        for (auto* child : xml->getChildIterator())
        {
            const auto id = child->getStringAttribute ("id");
            const auto expected = id == "p1" ? 0.125 : id == "p2" ? 0.25 : 0.375;
            EXPECT_EQ (child->getDoubleAttribute ("value", -1.0), expected) << id;
        }
    }
}

// ---- Finite samples far beyond full scale ---------------------------------------------------

TEST_P (HostedHostileInput, HugeFiniteSamplesLeaveNoTrace)
{
    using namespace huge_sample_cases;

    for (const auto& c : hugeSampleCases)
    {
        SCOPED_TRACE (c.name);

        // The twin gets the hostile samples at +-2^20: once the hostile blocks are over, both
        // give the same bits, so nothing of the huge values stayed in the instance.
        auto plugin = load(), twin = load();
        ASSERT_NE (plugin, nullptr);
        ASSERT_NE (twin, nullptr);
        juce::MidiBuffer midi;
        int nonFinite = 0;

        for (int k = 0; k < 120; ++k)
        {
            auto a = testSignal (blockSize, k * blockSize), b = a;

            if (k >= 3 && k < 3 + c.blocks)
                for (int ch = 0; ch < 2; ++ch)
                    for (int j = 0; j < blockSize; ++j)
                    {
                        const float x = c.sample (ch, j, a.getSample (ch, j));
                        a.setSample (ch, j, x);
                        b.setSample (ch, j, std::min (std::max (x, -engineLimit), engineLimit));
                    }

            plugin->processBlock (a, midi);
            twin->processBlock (b, midi);

            for (int ch = 0; ch < 2; ++ch)
                for (int j = 0; j < blockSize; ++j)
                    nonFinite += std::isfinite (a.getSample (ch, j)) ? 0 : 1;

            if (k >= 3 + c.blocks)
            {
                ASSERT_TRUE (buffersBitIdentical (a, b)) << "block " << k << ", " << nonFinite << " non-finite samples";
            }
        }

        EXPECT_EQ (nonFinite, 0);
    }
}

// ---------------------------------------------------------------------------------------------
// State texts that once hung the host, reached undefined behaviour, could not be written back
// readably or made every later save slow: each module returns at once, takes or rejects them
// soundly and saves quickly.

namespace
{
// Ends the test program when a call has not returned within the bound: the host would hang.
class HangWatch
{
public:
    HangWatch (double seconds, std::string whatToWatch)
        : what (std::move (whatToWatch)),
          watcher ([this, seconds]
          {
              std::unique_lock<std::mutex> lock (mutex);

              if (! finished.wait_for (lock, std::chrono::duration<double> (seconds), [this] { return done; }))
              {
                  std::fprintf (stderr, "%s: no return within %g s\n", what.c_str(), seconds);
                  std::_Exit (1);
              }
          })
    {
    }

    ~HangWatch()
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            done = true;
        }

        finished.notify_all();
        watcher.join();
    }

private:
    std::string what;
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    std::thread watcher;
};

juce::MemoryBlock hostChunk (juce::AudioPluginInstance& plugin)
{
    juce::MemoryBlock data;
    plugin.getStateInformation (data);
    return data;
}

// The largest state the reader takes: every element and attribute, at the written bound.
std::string largestAcceptedState()
{
    // The program, a preset name and the values at their longest: the saves add nothing.
    juce::ValueTree root ("Vesperine");
    root.setProperty ("program", "-2147483648", nullptr);
    root.setProperty ("userPresetName", juce::String::repeatedString (juce::String::charToString ((juce::juce_wchar) 0x10ffff), 256), nullptr);

    for (int i = 2; i < 64; ++i)
        root.setProperty ("a" + juce::String (i), "", nullptr);

    for (int k = 1; k < 1024; ++k)
    {
        juce::ValueTree child ("PARAM");
        child.setProperty ("id", k <= 3 ? "p" + juce::String (k) : juce::String ("x"), nullptr);
        child.setProperty ("value", juce::String ("0.25").paddedRight ('0', 32), nullptr);

        for (int i = 2; i < 64; ++i)
            child.setProperty ("a" + juce::String (i), "", nullptr);

        root.appendChild (child, nullptr);
    }

    const auto text = [&] { return root.createXml()->toString(); };
    root.setProperty ("a2", juce::String::repeatedString ("x", 1000), nullptr);
    const auto room = (int) ((1 << 20) - 4096) - text().getNumBytesAsUTF8();
    root.setProperty ("a2", juce::String::repeatedString ("x", 1000 + room), nullptr);
    return text().toStdString();
}
}

TEST_P (HostedHostileInput, HostileStateTextsReturnAtOnceAndChangeNothingWhenRejected)
{
    struct Case { const char* name; std::string text; bool accepted; const char* root; double p1; };
    const std::string hundredThousand = [] { std::string a; for (int i = 0; i < 100000; ++i) a += " a" + std::to_string (i) + "=\"\""; return a; }();
    const Case cases[] {
        { "instruction before text", "<a><?b?>x</a>", true, "a", -1.0 },
        { "instruction before a quote", "<Vesperine program=\"5\"><?pi x?>\"<PARAM id=\"p1\" value=\"0.5\"/></Vesperine>", true, "Vesperine", 0.5 },
        { "exponent of 2^32", "<Vesperine program=\"2\"><PARAM id=\"p1\" value=\"1e4294967296\"/></Vesperine>", true, "Vesperine", 0.0 },
        { "exponent of eleven digits", "<Vesperine program=\"2\"><PARAM id=\"p1\" value=\"1e99999999999\"/></Vesperine>", true, "Vesperine", 0.0 },
        { "U+FFFF in a root attribute", "<Vesperine program=\"2\" a=\"\xef\xbf\xbf\"><PARAM id=\"p1\" value=\"0.5\"/></Vesperine>", false, "", 0.0 },
        { "binary size below zero", "<Vesperine program=\"2\" base64:a=\"-1.AAAA\"/>", false, "", 0.0 },
        { "100,000 attributes", "<Vesperine" + hundredThousand + "/>", false, "", 0.0 },
        // A binary size that the library's atoi reads as all the memory there is, or a gigabyte.
        { "binary size of 2^64", "<Vesperine program=\"2\" base64:a=\"18446744073709551616.AAAA\"/>", false, "", 0.0 },
        { "binary size with a plus", "<Vesperine program=\"2\" base64:a=\"+1000000000.AAAA\"/>", false, "", 0.0 },
        // At the reader's bounds without room for what the saves add: once taken, then lost.
        { "1024 elements, no parameter child", "<Vesperine program=\"3\">" + [] { std::string c; for (int i = 0; i < 1023; ++i) c += "<x/>"; return c; }() + "</Vesperine>", false, "", 0.0 },
        { "64 root attributes, no program", "<Vesperine" + hundredThousand.substr (0, hundredThousand.find (" a64=")) + "><PARAM id=\"p1\" value=\"0.3\"/></Vesperine>", false, "", 0.0 },
        { "1021 elements, no parameter child", "<Vesperine program=\"3\">" + [] { std::string c; for (int i = 0; i < 1020; ++i) c += "<x/>"; return c; }() + "</Vesperine>", true, "Vesperine", -1.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto plugin = load();
        ASSERT_NE (plugin, nullptr);
        parameterWithName (*plugin, GetParam().expected.controlNames[0])->setValue (0.125f);
        const auto before = hostChunk (*plugin);

        {
            const HangWatch watch (20.0, std::string (GetParam().expected.name) + ", " + c.name);
            restoreComponentBytes (*plugin, stateBlock (c.text));
        }

        if (! c.accepted)
        {
            EXPECT_TRUE (hostChunk (*plugin) == before);
            EXPECT_TRUE (runsFinite (*plugin, 4));
            continue;
        }

        const auto xml = storedStateXml (*plugin);
        ASSERT_NE (xml, nullptr);
        EXPECT_EQ (xml->getTagName(), c.root);
        auto* p1 = xml->getChildByAttribute ("id", "p1");
        ASSERT_NE (p1, nullptr);
        EXPECT_EQ ((float) p1->getDoubleAttribute ("value", -2.0), c.p1 < 0.0 ? 0.125f : (float) c.p1);
        EXPECT_TRUE (runsFinite (*plugin, 4));

        // What it saved it takes back as the same state, and so does a fresh instance.
        const auto saved = hostChunk (*plugin);
        plugin->setStateInformation (saved.getData(), (int) saved.getSize());
        EXPECT_TRUE (hostChunk (*plugin) == saved);

        auto reopened = load();
        ASSERT_NE (reopened, nullptr);
        reopened->setStateInformation (saved.getData(), (int) saved.getSize());
        EXPECT_TRUE (hostChunk (*reopened) == saved);
    }
}

TEST_P (HostedHostileInput, NumberTextsReadTheSameInEveryLocale)
{
    // A UTF-8 locale, as GTK hosts set it, makes the library's number reader skip blanks
    // beyond ASCII; behind them a number is read as 0 in every locale.
    struct Case { const char* name; std::string value; double p1; };
    const Case cases[] {
        { "U+2003, long negative exponent", "\xe2\x80\x83" "5e-4294967295", 0.0 },
        { "U+3000, long exponent", "\xe3\x80\x80" "1e99999999999", 0.0 },
        { "U+2028, number", "\xe2\x80\xa8" "0.25", 0.0 },
        { "U+1680, huge number", "\xe1\x9a\x80" "1e300", 0.0 },
        { "ASCII blanks, number", " \t0.25", 0.25 },
    };

    for (const auto& locale : test_locales::names())
    {
        const test_locales::Scope scope (locale);
        ASSERT_TRUE (scope.isSet()) << locale;

        for (const auto& c : cases)
        {
            SCOPED_TRACE (locale + ": " + c.name);
            auto plugin = load();
            ASSERT_NE (plugin, nullptr);
            restoreComponentBytes (*plugin, stateBlock ("<Vesperine program=\"2\"><PARAM id=\"p1\" value=\"" + c.value + "\"/></Vesperine>"));

            EXPECT_EQ (plugin->getParameters()[0]->getValue(), (float) c.p1);
            const auto xml = storedStateXml (*plugin);
            ASSERT_NE (xml, nullptr);
            auto* p1 = xml->getChildByAttribute ("id", "p1");
            ASSERT_NE (p1, nullptr);
            EXPECT_EQ ((float) p1->getDoubleAttribute ("value", -1.0), (float) c.p1);
            EXPECT_TRUE (runsFinite (*plugin, 2));
        }
    }
}

TEST_P (HostedHostileInput, TheLargestAcceptedStateSavesWellUnderASecond)
{
    auto plugin = load();
    ASSERT_NE (plugin, nullptr);
    restoreComponentBytes (*plugin, stateBlock (largestAcceptedState()));

    const auto xml = storedStateXml (*plugin);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getNumChildElements(), 1023);

    juce::MemoryBlock saved;
    EXPECT_LT (secondsTaken ([&] { saved = hostChunk (*plugin); }), 0.5);
    EXPECT_LT (secondsTaken ([&] { plugin->setStateInformation (saved.getData(), (int) saved.getSize()); }), 0.5);
    EXPECT_TRUE (hostChunk (*plugin) == saved);
}

TEST_P (HostedHostileInput, StatesWithTrailersTheLibraryCannotReadAreRefusedAndChangeNothing)
{
    using namespace component_state_bytes;
    auto plugin = load();
    ASSERT_NE (plugin, nullptr);
    auto* component = componentOf (*plugin);
    ASSERT_NE (component, nullptr);

    // Program 6, bypass off: what each refused state must leave as it is.
    const auto start = withTrailer (programBlock (6), privateTree (false));
    ASSERT_TRUE (restoreComponentState (*component, start));
    const auto before = componentState (*component);
    ASSERT_TRUE (contains (before, text ("program=\"6\"", false)));

    for (const auto& c : componentStateCases())
    {
        SCOPED_TRACE (c.name);
        const auto began = std::chrono::steady_clock::now();
        const bool taken = restoreComponentState (*component, c.bytes);
        EXPECT_LT (secondsSince (began), 1.0);
        EXPECT_EQ (taken, c.accepted);

        const auto after = componentState (*component);

        if (! c.accepted)
        {
            EXPECT_TRUE (after == before);
            continue;
        }

        // Taken: our block's program, and the bypass flag the trailer carries, if any.
        EXPECT_TRUE (contains (after, text ("program=\"4\"", false)));
        EXPECT_EQ (contains (after, privateTree (true)), contains (c.bytes, bypassProperty (true)));
        EXPECT_TRUE (runsFinite (*plugin, 2));
        ASSERT_TRUE (restoreComponentState (*component, start));
    }
}

// Messages that do not come from the instance's own controller reach the component through
// IConnectionPoint::notify: each is refused and changes nothing, while the component works with
// its controller and once the host has disconnected it.
TEST_P (HostedHostileInput, ControllerMessagesNotFromItsOwnControllerAreRefusedAndChangeNothing)
{
    using namespace controller_messages;
    auto plugin = load();
    ASSERT_NE (plugin, nullptr);
    auto* component = componentOf (*plugin);
    ASSERT_NE (component, nullptr);
    Steinberg::Vst::IConnectionPoint* connection = nullptr;
    ASSERT_EQ (component->queryInterface (Steinberg::Vst::IConnectionPoint::iid, (void**) &connection), Steinberg::kResultOk);

    // A real controller of the same module, held by another component.
    RawModule module (GetParam().built.modulePath);
    auto* plain = module.callGetPluginFactory();
    ASSERT_NE (plain, nullptr);
    const auto code = fourCharacterCode (GetParam().expected.productCode);
    const auto componentClass = classIdBytes (0xABCDEF01, 0x9182FAEB, makerCode, code);
    const auto controllerClass = classIdBytes (0xABCDEF01, 0x1234ABCD, makerCode, code);
    HostApplication hostApplication;
    std::int64_t elsewhere = 0;

    {
        RawPair other (*plain, reinterpret_cast<const char*> (componentClass.data()),
                       reinterpret_cast<const char*> (controllerClass.data()), &hostApplication);
        ASSERT_TRUE (other.isComplete());
        ASSERT_TRUE (other.connectDirectly());
        elsewhere = libraryAddressOf (*other.controller, reinterpret_cast<const char*> (controllerClass.data()));
        ASSERT_NE (elsewhere, 0);

        for (const bool connected : { true, false })
        {
            SCOPED_TRACE (connected ? "with its controller" : "disconnected by the host");

            if (! connected)
                connection->disconnect (nullptr);

            const auto before = componentState (*component);

            for (const auto& c : refusedMessages())
            {
                SCOPED_TRACE (c.name);
                const auto m = c.make (elsewhere);
                EXPECT_EQ (connection->notify (m.get()), Steinberg::kResultFalse);
                EXPECT_TRUE (componentState (*component) == before);
                EXPECT_TRUE (runsFinite (*plugin, 2));
            }

            EXPECT_EQ (connection->notify (nullptr), Steinberg::kInvalidArgument);
        }

        EXPECT_EQ (other.controller->getParameterCount(), 5);
        other.disconnectDirectly();
    }

    connection->release();
    plain->release();
}

#if ! defined (__SANITIZE_ADDRESS__)
namespace
{
// Under an address-space limit of 8 GiB a host prepares the instance for blocks of 2^31 - 1
// samples, which the module cannot get the memory for. Returns 0 when the instance passed its
// input through and a later normal prepare made it sound as a fresh instance does.
int prepareHostedWithoutTheMemory (const BuiltBundle& bundle)
{
    auto plugin = loadPrepared (bundle, 44100.0, blockSize);
    auto fresh = loadPrepared (bundle, 48000.0, blockSize);

    if (plugin == nullptr || fresh == nullptr)
        return 10;

    constexpr rlim_t limit = (rlim_t) 8 << 30;
    const rlimit addressSpace { limit, limit };

    if (setrlimit (RLIMIT_AS, &addressSpace) != 0)
        return 11;

    plugin->releaseResources();
    plugin->prepareToPlay (44100.0, INT_MAX);

    juce::AudioBuffer<float> input (2, 8 * blockSize);

    for (int b = 0; b < 8; ++b)
    {
        const auto block = testSignal (blockSize, b * blockSize);

        for (int ch = 0; ch < 2; ++ch)
            input.copyFrom (ch, b * blockSize, block, ch, 0, blockSize);
    }

    if (! buffersBitIdentical (runBlocks (*plugin, 8, blockSize), input))
        return 12;

    plugin->releaseResources();
    plugin->prepareToPlay (48000.0, blockSize);

    if (! buffersBitIdentical (runBlocks (*plugin, 8, blockSize), runBlocks (*fresh, 8, blockSize)))
        return 13;

    return 0;
}
}
#endif

TEST_P (HostedHostileInput, APrepareWhoseMemoryCannotBeHadPassesAudioThrough)
{
   #if defined (__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer's shadow memory does not fit under the limit";
   #else
    // In a child process of its own, which the limit cannot outlive.
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    EXPECT_EXIT (std::_Exit (prepareHostedWithoutTheMemory (GetParam().built)), testing::ExitedWithCode (0), "");
   #endif
}

namespace
{
using component_state_bytes::Bytes;

// Host-level state bytes: one of our blocks followed by the wrapper's trailer, damaged the ways
// a fuzzer, a damaged project or a careless host would damage it.
class ComponentStateFuzzer
{
public:
    explicit ComponentStateFuzzer (std::uint32_t seed) : rng (seed) {}

    struct Input
    {
        Bytes bytes;
        bool mustBeRefused = false;
    };

    Input next (const std::vector<Bytes>& blocks)
    {
        using namespace component_state_bytes;

        Input input;
        const auto block = blocks[below (blocks.size())];
        const bool bypass = below (2) == 0;
        auto tree = privateTree (bypass);
        auto sizeField = (std::uint64_t) tree.size();
        bool cutWhole = false;

        switch (below (10))
        {
            case 0: // the size field
            {
                const std::uint64_t sizes[] { rng64(), (std::uint64_t) tree.size() + 1 + below (64),
                                              (std::uint64_t) tree.size() - 1 - below (tree.size() - 1),
                                              0x8000000000000000ull, ~0ull, 0x100000000ull + tree.size(),
                                              (std::uint64_t) (block.size() + tree.size() + 31 + below (8)) };
                sizeField = sizes[below (std::size (sizes))];
                input.mustBeRefused = sizeField > block.size() + tree.size();
                break;
            }
            case 1: // the property count
            {
                const std::int64_t count = countBeyondTheWrapper();
                tree = treeOf (bypassProperty (bypass), count, 0);
                sizeField = tree.size();
                input.mustBeRefused = count < 0 || count > 4;
                break;
            }
            case 2: // the child count
            {
                const std::int64_t count = below (2) == 0 ? 1 + (std::int64_t) below (4) : countBeyondTheWrapper();
                tree = treeOf (bypassProperty (bypass), 1, count, below (2) == 0 ? privateTree (bypass) : Bytes {});
                sizeField = tree.size();
                input.mustBeRefused = count != 0;
                break;
            }
            case 3: // nesting
                tree = nestedTree (below (4) == 0 ? 1000 + (int) below (70000) : (int) below (40));
                sizeField = tree.size();
                input.mustBeRefused = true;
                break;
            case 4: // the tree cut short, its size fixed to match
                tree.resize (1 + below (tree.size() - 1));
                sizeField = tree.size();
                input.mustBeRefused = true;
                break;
            case 5: // a value of another kind or size
            {
                const auto valueKind = (std::uint8_t) below (11);
                Bytes value = compressedInt ((std::int64_t) below (12)) + Bytes { valueKind };
                for (auto k = below (10); k > 0; --k)
                    value.push_back ((std::uint8_t) rng());
                tree = treeOf (text ("Bypass") + value, 1, 0);
                sizeField = tree.size();
                break;
            }
            case 6: // flipped bytes in the trailer
                for (auto k = 1 + below (4); k > 0; --k)
                    tree[below (tree.size())] ^= (std::uint8_t) (1u << below (8));
                break;
            case 7: // bytes inserted into the tree, its size fixed or not
                for (auto k = 1 + below (4); k > 0; --k)
                    tree.insert (tree.begin() + (std::ptrdiff_t) below (tree.size() + 1), (std::uint8_t) rng());
                if (below (2) == 0)
                    sizeField = tree.size();
                break;
            case 8: // the whole cut anywhere
                cutWhole = true;
                break;
            default: // the trailer as the wrapper writes it
                break;
        }

        // Now and then our block alone, as states written without the trailer are.
        if (below (10) == 0)
        {
            input.bytes = block;
            input.mustBeRefused = false;
        }
        else
        {
            input.bytes = withTrailer (block, tree, sizeField);
        }

        if (cutWhole)
        {
            input.bytes.resize (below (input.bytes.size()));
            input.mustBeRefused = input.bytes.empty();
        }
        return input;
    }

private:
    std::mt19937 rng;

    size_t below (size_t n)  { return n == 0 ? 0 : (size_t) (rng() % n); }
    std::uint64_t rng64()    { return ((std::uint64_t) rng() << 32) | rng(); }

    std::int64_t countBeyondTheWrapper()
    {
        const std::int64_t counts[] { 0x7fffffff, 0x7ffffff0 + (std::int64_t) below (16), -0x7fffffff, -1,
                                      5 + (std::int64_t) below (100), (std::int64_t) (rng() & 0x7fffffff) };
        return counts[below (std::size (counts))];
    }
};
}

TEST_P (HostedHostileInput, FuzzedHostStatesNeverCrashHangOrChangeARefusingInstance)
{
    using namespace component_state_bytes;
    auto plugin = load();
    ASSERT_NE (plugin, nullptr);
    auto* component = componentOf (*plugin);
    ASSERT_NE (component, nullptr);

    // Our blocks: the instance's own, and programs with values written by hand.
    auto own = componentState (*component);
    own.resize (own.size() - 8 - privateTree (false).size() - 8 - marker.size());
    std::vector<Bytes> blocks { own };

    for (int program = 0; program < 8; ++program)
        blocks.push_back (program % 2 == 0 ? programBlock (program)
                                           : component_state_bytes::stateBlock ("<Vesperine program=\"" + std::to_string (program) + "\"><PARAM id=\"p2\" value=\"0."
                                                         + std::to_string (program) + "\"/><PARAM id=\"p3\" value=\"0.5\"/></Vesperine>"));

    ComponentStateFuzzer fuzzer (20261216u);
    int taken = 0, refused = 0;
    double slowest = 0.0;
    const auto began = std::chrono::steady_clock::now();

    for (int iteration = 0; iteration < 2000; ++iteration)
    {
        SCOPED_TRACE ("iteration " + std::to_string (iteration));
        const auto input = fuzzer.next (blocks);
        const auto before = componentState (*component);

        const auto start = std::chrono::steady_clock::now();
        const bool accepted = restoreComponentState (*component, input.bytes);
        slowest = std::max (slowest, secondsSince (start));

        if (input.mustBeRefused)
        {
            ASSERT_FALSE (accepted);
        }

        if (! accepted)
        {
            ++refused;
            ASSERT_TRUE (componentState (*component) == before);
            continue;
        }

        // What was taken is stored, and restores as the same state again.
        ++taken;
        const auto after = componentState (*component);
        ASSERT_TRUE (restoreComponentState (*component, after));
        ASSERT_TRUE (componentState (*component) == after);

        if (taken % 50 == 0)
        {
            ASSERT_TRUE (runsFinite (*plugin, 1));
        }
    }

    // A refusal costs no more than a read; no input may stall the host.
    EXPECT_LT (slowest, 2.0);
    EXPECT_LT (secondsSince (began), 60.0);
    EXPECT_GT (taken, 200);
    EXPECT_GT (refused, 500);
}

INSTANTIATE_TEST_SUITE_P (Products, HostedHostileInput, testing::ValuesIn (productsUnderTest()), productTestName);
