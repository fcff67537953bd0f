/*
 * Matches a fixed list of five products' expectations against the bundles that were built, and
 * lays out class identifiers in the SDK's platform byte order. It opens module files with dlopen
 * and ModuleEntry, and runs JUCE's VST3 hosting from a host made on first use and taken down by a
 * gtest environment before static destruction. The remaining helpers load and prepare plug-ins,
 * feed them a deterministic signal block by block, round-trip component state through memory
 * streams and compare output bit for bit.
 */
#include "HostTestSupport.h"

#include <dlfcn.h>

#include <cmath>
#include <cstring>
#include <stdexcept>

// Built once on first call and shared by every later caller. Each entry lists three control names,
// eight program names and eight presets of three values, one preset for each program.
const std::vector<ProductExpectation>& expectedProducts()
{
    static const std::vector<ProductExpectation> products {
        { "morvath", "Mrvh",
          { "exposure", "decay", "drift" },
          { "pale remnants", "long exposure", "violet burn", "slow retina",
            "blue residue", "held light", "distant trace", "last colour" },
          {{ { 0.28f, 0.58f, 0.14f }, { 0.55f, 0.82f, 0.20f }, { 0.42f, 0.64f, 0.62f }, { 0.72f, 0.91f, 0.38f },
             { 0.33f, 0.76f, 0.73f }, { 0.63f, 0.69f, 0.46f }, { 0.84f, 0.52f, 0.81f }, { 0.46f, 0.94f, 0.27f } }} },
        { "quillon", "Qlln",
          { "age", "fragments", "mix" },
          { "faded duplicate", "wrong detail", "half remembered", "old answer",
            "missing pieces", "blurred event", "false memory", "worn copy" },
          {{ { 0.56f, 0.18f, 0.34f }, { 0.68f, 0.52f, 0.46f }, { 0.80f, 0.28f, 0.62f }, { 0.45f, 0.73f, 0.58f },
             { 0.73f, 0.61f, 0.38f }, { 0.91f, 0.44f, 0.70f }, { 0.51f, 0.88f, 0.82f }, { 0.84f, 0.70f, 0.91f } }} },
        { "ostrel", "Ostl",
          { "size", "shape", "mix" },
          { "tilted hall", "inside outside", "narrow cathedral", "soft geometry",
            "reverse corner", "deep ceiling", "glass corridor", "room 0" },
          {{ { 0.58f, 0.72f, 0.28f }, { 0.40f, 0.86f, 0.46f }, { 0.82f, 0.76f, 0.35f }, { 0.62f, 0.93f, 0.58f },
             { 0.47f, 0.69f, 0.76f }, { 0.91f, 0.84f, 0.67f }, { 0.74f, 0.95f, 0.84f }, { 0.52f, 0.78f, 0.96f } }} },
        { "tessiel", "Tssl",
          { "mass", "orbit", "mix" },
          { "near orbit", "wide drift", "lunar chorus", "slow satellite",
            "parallax", "rotating hall", "deep orbit", "event horizon" },
          {{ { 0.24f, 0.12f, 0.28f }, { 0.48f, 0.34f, 0.42f }, { 0.34f, 0.78f, 0.48f }, { 0.72f, 0.18f, 0.54f },
             { 0.55f, 0.58f, 0.62f }, { 0.68f, 0.82f, 0.66f }, { 0.88f, 0.44f, 0.74f }, { 0.94f, 0.88f, 0.82f } }} },
        { "brimvale", "Brmv",
          { "absence", "contour", "mix" },
          { "residual", "hollow centre", "room without source", "peripheral vision",
            "missing attack", "spectral vacancy", "ghost stereo", "event horizon" },
          {{ { 0.42f, 0.36f, 0.46f }, { 0.68f, 0.30f, 0.58f }, { 0.82f, 0.44f, 0.68f }, { 0.72f, 0.72f, 0.64f },
             { 0.88f, 0.50f, 0.70f }, { 0.90f, 0.88f, 0.76f }, { 0.82f, 0.96f, 0.82f }, { 0.98f, 0.82f, 0.92f } }} },
    };

    return products;
}

// Keeps the order of expectedProducts and leaves out any product with no built bundle of the same
// name. A bundle name that appears twice in builtBundles yields two entries.
std::vector<ProductUnderTest> productsUnderTest()
{
    std::vector<ProductUnderTest> result;

    for (const auto& expected : expectedProducts())
        for (const auto& built : builtBundles)
            if (std::strcmp (built.name, expected.name) == 0)
                result.push_back ({ expected, built });

    return result;
}

std::string productTestName (const testing::TestParamInfo<ProductUnderTest>& info)
{
    return info.param.expected.name;
}

// The list is copied once, on the first call. A name with no built bundle throws instead of
// returning, so a caller never receives a dangling reference.
const ProductUnderTest& productNamed (const std::string& name)
{
    static const auto all = productsUnderTest();

    for (const auto& product : all)
        if (name == product.expected.name)
            return product;

    throw std::runtime_error ("no built bundle for " + name);
}

// For example, w1 = 0x01020304 gives bytes 0 to 3 as 01 02 03 04 in big-endian order but 04 03 02
// 01 on Windows. On Windows, w2 = 0x05060708 gives bytes 4 to 7 as 06 05 08 07.
std::array<std::uint8_t, 16> classIdBytes (std::uint32_t w1, std::uint32_t w2, std::uint32_t w3, std::uint32_t w4)
{
    std::array<std::uint8_t, 16> bytes {};

    // Byte i takes bits 24 - 8i, so the highest byte of the word comes first.
    const auto putBigEndian = [&bytes] (int offset, std::uint32_t word)
    {
        for (int i = 0; i < 4; ++i)
            bytes[(size_t) (offset + i)] = (std::uint8_t) (word >> (24 - 8 * i));
    };

   #if SMTG_OS_WINDOWS
    // COM order: the first word little-endian, the second as two little-endian halves, upper first.
    for (int i = 0; i < 4; ++i)
        bytes[(size_t) i] = (std::uint8_t) (w1 >> (8 * i));

    bytes[4] = (std::uint8_t) (w2 >> 16);
    bytes[5] = (std::uint8_t) (w2 >> 24);
    bytes[6] = (std::uint8_t) w2;
    bytes[7] = (std::uint8_t) (w2 >> 8);
   #else
    putBigEndian (0, w1);
    putBigEndian (4, w2);
   #endif

    // The last two words are big-endian on every platform.
    putBigEndian (8, w3);
    putBigEndian (12, w4);
    return bytes;
}

//==============================================================================
RawModule::RawModule (const char* modulePath)
{
    // RTLD_NOW resolves every symbol now, so an unresolved one makes dlopen fail here. RTLD_LOCAL
    // keeps this module's symbols from resolving other modules' references. A failed open leaves
    // handle null, which makes isOpen false and every symbol lookup null.
    handle = dlopen (modulePath, RTLD_NOW | RTLD_LOCAL);

    if (handle == nullptr)
        return;

    using EntryFunction = bool (*) (void*);

    // ModuleEntry receives the handle, and its result is recorded. A module without ModuleEntry
    // leaves entered false.
    if (auto* entry = reinterpret_cast<EntryFunction> (symbol ("ModuleEntry")))
        entered = entry (handle);
}

RawModule::~RawModule()
{
    if (handle == nullptr)
        return;

    using ExitFunction = bool (*)();

    // ModuleExit runs only when ModuleEntry ran and returned true.
    if (entered)
        if (auto* exitFunction = reinterpret_cast<ExitFunction> (symbol ("ModuleExit")))
            exitFunction();

    // The module stays mapped: its message thread may still be winding down, and the process
    // ends soon after every test anyway.
}

void* RawModule::symbol (const char* name) const
{
    return handle != nullptr ? dlsym (handle, name) : nullptr;
}

// Null when the module did not open or exports no GetPluginFactory.
Steinberg::IPluginFactory* RawModule::callGetPluginFactory() const
{
    using FactoryFunction = Steinberg::IPluginFactory* (*)();

    if (auto* getFactory = reinterpret_cast<FactoryFunction> (symbol ("GetPluginFactory")))
        return getFactory();

    return nullptr;
}

//==============================================================================
namespace
{
    // The host side: made on first use, on the thread of the tests, which makes that thread
    // the host's message thread; taken down when the test program ends, the format before the
    // JUCE initialiser that it needs.
    struct JuceHost
    {
        std::unique_ptr<juce::ScopedJuceInitialiser_GUI> initialiser;
        std::unique_ptr<juce::VST3PluginFormat> format;
    };

    JuceHost& juceHost()
    {
        static JuceHost host;
        return host;
    }

    class JuceHostEnvironment : public ::testing::Environment
    {
    public:
        void TearDown() override
        {
            // The format goes first because it needs JUCE to be initialised. Resetting both here
            // runs before static destruction, while gtest still runs the program.
            juceHost().format.reset();
            juceHost().initialiser.reset();
        }
    };

    // Registered during static initialisation, so TearDown runs after all tests. gtest takes
    // ownership of the environment.
    const auto* const juceHostEnvironment = ::testing::AddGlobalTestEnvironment (new JuceHostEnvironment);
}

// Only the first call creates the initialiser; later calls do nothing.
void ensureJuceHost()
{
    if (juceHost().initialiser == nullptr)
        juceHost().initialiser = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
}

juce::VST3PluginFormat& vst3Format()
{
    ensureJuceHost();

    // Created only after ensureJuceHost, because the format needs the initialiser.
    if (juceHost().format == nullptr)
        juceHost().format = std::make_unique<juce::VST3PluginFormat>();

    return *juceHost().format;
}

std::unique_ptr<juce::AudioPluginInstance> loadHosted (const BuiltBundle& bundle, double sampleRate, int blockSize)
{
    auto& format = vst3Format();

    juce::OwnedArray<juce::PluginDescription> descriptions;
    format.findAllTypesForFile (descriptions, bundle.bundlePath);

    // A bundle must describe exactly one plug-in. Any other count records a non-fatal failure and
    // returns null.
    if (descriptions.size() != 1)
    {
        ADD_FAILURE() << bundle.bundlePath << " offers " << descriptions.size() << " plug-ins";
        return {};
    }

    juce::String error;
    auto instance = format.createInstanceFromDescription (*descriptions[0], sampleRate, blockSize, error);

    // Records the failure and returns the null instance, so callers must check the result.
    if (instance == nullptr)
        ADD_FAILURE() << "cannot create " << bundle.name << ": " << error;

    return instance;
}

std::unique_ptr<juce::AudioPluginInstance> loadPrepared (const BuiltBundle& bundle, double sampleRate, int blockSize)
{
    auto plugin = loadHosted (bundle, sampleRate, blockSize);

    if (plugin != nullptr)
    {
        // Rate and block size are set before prepareToPlay, which then prepares with the same
        // values.
        plugin->setRateAndBufferSizeDetails (sampleRate, blockSize);
        plugin->prepareToPlay (sampleRate, blockSize);
    }

    return plugin;
}

juce::AudioProcessorParameter* parameterWithName (juce::AudioProcessor& processor, const juce::String& name)
{
    // Returns the first parameter whose name, cut to 100 characters, matches exactly, or null when
    // none does.
    for (auto* parameter : processor.getParameters())
        if (parameter->getName (100) == name)
            return parameter;

    return nullptr;
}

juce::AudioBuffer<float> testSignal (int numSamples, int startSample)
{
    juce::AudioBuffer<float> buffer (2, numSamples);

    for (int i = 0; i < numSamples; ++i)
    {
        // Each sample depends only on its absolute index n. Signals made block by block from
        // consecutive start samples therefore equal one long signal.
        const auto n = (std::uint32_t) (startSample + i);

        // A fixed integer hash for the noise, so the signal never depends on a library's generator.
        auto h = n * 2654435761u;
        h ^= h >> 15;
        h *= 2246822519u;
        h ^= h >> 13;

        // The low 16 bits, 0 to 65535, map to -1 to just under 1: 0 gives -1, 32768 gives 0. The
        // sine's step of 0.0625 radians gives a period of about 100.5 samples.
        const auto noise = (float) (h & 0xffffu) / 32768.0f - 1.0f;
        buffer.setSample (0, i, 0.6f * std::sin (0.0625f * (float) n));
        buffer.setSample (1, i, 0.5f * noise);
    }

    return buffer;
}

juce::AudioBuffer<float> runBlocks (juce::AudioProcessor& processor, int blocks, int blockSize)
{
    // Holds every block end to end. Block b lands at sample b * blockSize, so 4 blocks of 512 fill
    // 2048 samples.
    juce::AudioBuffer<float> output (2, blocks * blockSize);
    juce::MidiBuffer midi;

    for (int b = 0; b < blocks; ++b)
    {
        auto block = testSignal (blockSize, b * blockSize);
        // Processed in place with an empty MIDI buffer, then copied out before the next block
        // replaces it.
        processor.processBlock (block, midi);

        for (int channel = 0; channel < 2; ++channel)
            output.copyFrom (channel, b * blockSize, block, channel, 0, blockSize);
    }

    return output;
}

std::vector<std::uint8_t> componentState (Steinberg::Vst::IComponent& component)
{
    Steinberg::MemoryStream stream;

    // A failing getState also returns an empty vector.
    if (component.getState (&stream) != Steinberg::kResultOk)
        return {};

    const auto* data = reinterpret_cast<const std::uint8_t*> (stream.getData());
    return { data, data + stream.getSize() };
}

bool restoreComponentState (Steinberg::Vst::IComponent& component, const std::vector<std::uint8_t>& bytes)
{
    Steinberg::MemoryStream stream;
    Steinberg::int32 written = 0;
    stream.write (const_cast<std::uint8_t*> (bytes.data()), (Steinberg::int32) bytes.size(), &written);
    // Without rewinding, setState would start reading at the end of what was just written.
    stream.seek (0, Steinberg::IBStream::kIBSeekSet, nullptr);
    return component.setState (&stream) == Steinberg::kResultOk;
}

bool buffersBitIdentical (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    // Buffers of different shape are never identical.
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
        return false;

    for (int channel = 0; channel < a.getNumChannels(); ++channel)
        if (std::memcmp (a.getReadPointer (channel), b.getReadPointer (channel),
                         sizeof (float) * (size_t) a.getNumSamples()) != 0)
            return false;

    return true;
}

juce::String fromUtf16 (const Steinberg::Vst::TChar* text)
{
    // Reads the text up to its terminating zero.
    return juce::String (juce::CharPointer_UTF16 (reinterpret_cast<const juce::CharPointer_UTF16::CharType*> (text)));
}
