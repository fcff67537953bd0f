#pragma once

// Shared pieces of the host tests: what every product should show a host, where its bundle
// was built, a raw loader for a module file, and the JUCE host side.

#include <BuiltBundles.h>

#include <juce_audio_processors/juce_audio_processors.h>

#define JUCE_VST3HEADERS_INCLUDE_HEADERS_ONLY 1
#include <juce_audio_processors/format_types/juce_VST3Headers.h>
#undef JUCE_VST3HEADERS_INCLUDE_HEADERS_ONLY

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// What a product shows a host, written out here rather than read from the code under test.
struct ProductExpectation
{
    const char* name;
    const char* productCode;
    std::array<const char*, 3> controlNames;
    std::array<const char*, 8> programNames;
    std::array<std::array<float, 3>, 8> presets;
};

const std::vector<ProductExpectation>& expectedProducts();

// The expectation and the built bundle of one product; for parameterised test suites.
struct ProductUnderTest
{
    ProductExpectation expected;
    BuiltBundle built;
};

// Test names and failure messages show a product by its name.
inline void PrintTo (const ProductUnderTest& product, std::ostream* os)  { *os << product.expected.name; }

std::vector<ProductUnderTest> productsUnderTest();
std::string productTestName (const testing::TestParamInfo<ProductUnderTest>& info);
const ProductUnderTest& productNamed (const std::string& name);

constexpr std::uint32_t fourCharacterCode (const char* text)
{
    return ((std::uint32_t) (unsigned char) text[0] << 24) | ((std::uint32_t) (unsigned char) text[1] << 16)
         | ((std::uint32_t) (unsigned char) text[2] << 8) | (std::uint32_t) (unsigned char) text[3];
}

constexpr std::uint32_t makerCode = fourCharacterCode ("Qvrn");

// The 16 bytes of a class identifier made of four 32-bit words, in the byte order that the SDK
// uses on this platform: COM order on Windows, plain big-endian order elsewhere.
std::array<std::uint8_t, 16> classIdBytes (std::uint32_t w1, std::uint32_t w2, std::uint32_t w3, std::uint32_t w4);

// A module file opened the way a VST3 host opens it on Linux: dlopen, then ModuleEntry.
class RawModule
{
public:
    explicit RawModule (const char* modulePath);
    ~RawModule();

    void* symbol (const char* name) const;

    // A new reference from the module's GetPluginFactory (null when it has none).
    Steinberg::IPluginFactory* callGetPluginFactory() const;

    bool isOpen() const noexcept   { return handle != nullptr; }

private:
    void* handle = nullptr;
    bool entered = false;
};

// The host side: JUCE's VST3 hosting with a message manager on the test's thread.
void ensureJuceHost();
juce::VST3PluginFormat& vst3Format();
std::unique_ptr<juce::AudioPluginInstance> loadHosted (const BuiltBundle& bundle,
                                                       double sampleRate = 44100.0,
                                                       int blockSize = 512);
// Loads a bundle and prepares it for playing at the given rate and block size.
std::unique_ptr<juce::AudioPluginInstance> loadPrepared (const BuiltBundle& bundle,
                                                         double sampleRate = 44100.0,
                                                         int blockSize = 512);
juce::AudioProcessorParameter* parameterWithName (juce::AudioProcessor& processor, const juce::String& name);

// A deterministic stereo test signal: a sine on the left, noise on the right, both at a level
// that the output stage shapes audibly.
juce::AudioBuffer<float> testSignal (int numSamples, int startSample);

// Runs `blocks` blocks of the test signal through a hosted or direct processor, returning the
// output blocks appended to one buffer.
juce::AudioBuffer<float> runBlocks (juce::AudioProcessor& processor, int blocks, int blockSize);

// The bytes that a component writes into a host's stream.
std::vector<std::uint8_t> componentState (Steinberg::Vst::IComponent& component);
bool restoreComponentState (Steinberg::Vst::IComponent& component, const std::vector<std::uint8_t>& bytes);

juce::String fromUtf16 (const Steinberg::Vst::TChar* text);

bool buffersBitIdentical (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b);
