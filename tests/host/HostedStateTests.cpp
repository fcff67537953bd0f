// What a host stores for an instance: the processor's state block, then the wrapper's trailer
// with the bypass flag.

#include "HostTestSupport.h"

namespace
{
// Used for every instance loaded here and for the block in processOneBlock.
constexpr int blockSize = 256;

std::uint32_t readLittleEndian32 (const std::uint8_t* p)
{
    // The low byte comes first: bytes 01 02 00 00 read as 0x0201, which is 513.
    return (std::uint32_t) p[0] | ((std::uint32_t) p[1] << 8) | ((std::uint32_t) p[2] << 16) | ((std::uint32_t) p[3] << 24);
}

std::uint64_t readLittleEndian64 (const std::uint8_t* p)
{
    // The first four bytes are the low half and the next four are the high half, shifted up by 32.
    return (std::uint64_t) readLittleEndian32 (p) | ((std::uint64_t) readLittleEndian32 (p + 4) << 32);
}

const std::string privateMarker = "JUCEPrivateData";

// The wrapper's trailer, read from the end of the stored bytes: the private tree and the size of
// everything before the trailer.
void readPrivateTrailer (const std::vector<std::uint8_t>& data, juce::ValueTree& tree, size_t& sizeBefore)
{
    const auto marker = privateMarker.size();
    // The smallest trailer is eight zero bytes, an eight-byte size and the 15-byte marker, which
    // is 31 bytes with an empty tree.
    ASSERT_GE (data.size(), 8 + 8 + marker);
    ASSERT_EQ (0, std::memcmp (data.data() + data.size() - marker, privateMarker.data(), marker));

    // The tree's size sits in the eight bytes just before the marker.
    const auto treeSize = (size_t) readLittleEndian64 (data.data() + data.size() - marker - 8);
    // Checked before use, so an oversized count cannot make sizeBefore wrap below zero; a failed
    // ASSERT returns from this helper only.
    ASSERT_LE (8 + treeSize + 8 + marker, data.size());

    // For example, with 200 bytes stored and a 100-byte tree, 200 - (8 + 100 + 8 + 15) leaves 69
    // bytes for the state block.
    sizeBefore = data.size() - (8 + treeSize + 8 + marker);
    EXPECT_EQ (readLittleEndian64 (data.data() + sizeBefore), 0u) << "the trailer starts with eight zero bytes";
    tree = juce::ValueTree::readFromData (data.data() + sizeBefore + 8, treeSize);
}

// The stored bytes taken apart: the state block's XML text, then the private tree.
struct StoredState
{
    std::string xml;
    juce::ValueTree privateTree;
};

void splitStoredState (const std::vector<std::uint8_t>& data, StoredState& result)
{
    size_t blockBytes = 0;
    readPrivateTrailer (data, result.privateTree, blockBytes);

    // A fatal failure inside readPrivateTrailer returns only from that helper, so this stops here
    // before using blockBytes.
    if (testing::Test::HasFatalFailure())
        return;

    // Nine bytes is the smallest block: the four-byte tag, the four-byte length and the closing
    // zero byte.
    ASSERT_GE (blockBytes, 9u);
    ASSERT_EQ (0, std::memcmp (data.data(), "VC2!", 4));
    // The length counts only the text; a 109-byte block holds 100 characters.
    const auto n = (size_t) readLittleEndian32 (data.data() + 4);
    ASSERT_EQ (n, blockBytes - 9) << "the text length is the block's size less nine";
    EXPECT_EQ (data[8 + n], 0) << "the text is followed by a zero byte";

    // The closing zero byte is left out of the copied text.
    result.xml.assign (reinterpret_cast<const char*> (data.data() + 8), n);
}

bool storedBypass (const std::vector<std::uint8_t>& data)
{
    juce::ValueTree tree;
    size_t sizeBefore = 0;
    readPrivateTrailer (data, tree, sizeBefore);
    // If the trailer could not be read or has no Bypass property, this reads false.
    return (bool) tree.getProperty ("Bypass", false);
}

class HostedState : public testing::TestWithParam<ProductUnderTest>
{
protected:
    std::unique_ptr<juce::AudioPluginInstance> load()
    {
        return loadPrepared (GetParam().built, 44100.0, blockSize);
    }

    // Reaches the VST3 component under the hosted instance through JUCE's extensions visitor; it
    // dereferences the result, so it expects a VST3 client to be visited.
    static Steinberg::Vst::IComponent& componentOf (juce::AudioPluginInstance& plugin)
    {
        struct Visitor : juce::ExtensionsVisitor
        {
            void visitVST3Client (const VST3Client& client) override  { component = client.getIComponentPtr(); }
            Steinberg::Vst::IComponent* component = nullptr;
        };

        Visitor visitor;
        plugin.getExtensions (visitor);
        return *visitor.component;
    }

    // Processes the first block of the test signal in place and returns that buffer as the output.
    static juce::AudioBuffer<float> processOneBlock (juce::AudioPluginInstance& plugin)
    {
        auto block = testSignal (blockSize, 0);
        juce::MidiBuffer midi;
        plugin.processBlock (block, midi);
        return block;
    }
};

TEST_P (HostedState, FreshInstanceStoresTheStateBlockThenTheBypassTrailer)
{
    const auto& product = GetParam().expected;
    auto plugin = load();
    ASSERT_NE (plugin, nullptr);

    StoredState stored;
    splitStoredState (componentState (componentOf (*plugin)), stored);

    // splitStoredState's fatal failures do not end this test, so it checks for them and returns
    // itself.
    if (HasFatalFailure())
        return;

    // One line: the declaration, a blank, then the root element with its children.
    const std::string declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <Vesperine program=\"0\">";
    // Only the start of the text is compared: the declaration, one space, then the root's opening
    // tag.
    EXPECT_EQ (stored.xml.compare (0, declaration.size(), declaration), 0) << stored.xml;
    // The whole text must sit on a single line, with no CR or LF anywhere.
    EXPECT_EQ (stored.xml.find_first_of ("\r\n"), std::string::npos) << stored.xml;
    EXPECT_EQ (stored.xml.find ('\0'), std::string::npos);

    const auto root = juce::parseXML (juce::String::fromUTF8 (stored.xml.data(), (int) stored.xml.size()));
    ASSERT_NE (root, nullptr) << stored.xml;
    EXPECT_EQ (root->getTagName(), "Vesperine");
    EXPECT_EQ (root->getNumAttributes(), 1);
    EXPECT_EQ (root->getStringAttribute ("program"), "0");
    ASSERT_EQ (root->getNumChildElements(), 3);

    for (int i = 0; i < 3; ++i)
    {
        const auto* child = root->getChildElement (i);
        EXPECT_EQ (child->getTagName(), "PARAM");
        EXPECT_EQ (child->getAttributeName (0), "id");
        // The children must be p1, p2 and p3 in that order, with id as their first attribute.
        EXPECT_EQ (child->getStringAttribute ("id"), "p" + juce::String (i + 1));
        // The -1 default makes a missing value attribute fail, because presets are compared
        // exactly as floats.
        EXPECT_EQ ((float) child->getDoubleAttribute ("value", -1.0), product.presets[0][(size_t) i]) << i;
    }

    // The private tree holds exactly one property, Bypass, and it is false.
    EXPECT_EQ (stored.privateTree.getType().toString(), "JUCEPrivateData");
    EXPECT_EQ (stored.privateTree.getNumProperties(), 1);
    ASSERT_TRUE (stored.privateTree.hasProperty ("Bypass"));
    EXPECT_FALSE ((bool) stored.privateTree.getProperty ("Bypass"));
}

TEST_P (HostedState, BypassedInstanceRestoresBypassed)
{
    auto original = load();
    ASSERT_NE (original, nullptr);
    original->getBypassParameter()->setValueNotifyingHost (1.0f);
    // One block is processed after bypass is set and before anything is saved.
    processOneBlock (*original);

    // The component's own bytes, kept apart from the host chunk that getStateInformation returns.
    const auto saved = componentState (componentOf (*original));
    ASSERT_FALSE (saved.empty());

    juce::MemoryBlock hostChunk;
    original->getStateInformation (hostChunk);

    auto restored = load();
    ASSERT_NE (restored, nullptr);
    // A fresh instance starts with bypass off, so reading 1.0 below shows the restore turned it
    // on.
    EXPECT_EQ (restored->getBypassParameter()->getValue(), 0.0f);
    restored->setStateInformation (hostChunk.getData(), (int) hostChunk.getSize());

    EXPECT_EQ (restored->getBypassParameter()->getValue(), 1.0f);

    // The restored instance's own stored state says bypassed, and it passes its input through.
    EXPECT_TRUE (storedBypass (saved));
    EXPECT_TRUE (storedBypass (componentState (componentOf (*restored))));

    const auto output = processOneBlock (*restored);
    // A bypassed instance must give back its input bit for bit.
    EXPECT_TRUE (buffersBitIdentical (output, testSignal (blockSize, 0)));

    // The same bytes given straight to a fresh component have the same effect.
    auto direct = load();
    ASSERT_NE (direct, nullptr);
    // The same bytes go straight to the component, without JUCE's host chunk around them.
    ASSERT_TRUE (restoreComponentState (componentOf (*direct), saved));
    EXPECT_TRUE (storedBypass (componentState (componentOf (*direct))));
}

TEST_P (HostedState, RestoredInstanceTakesTheSavedProgramAndValues)
{
    const auto& product = GetParam().expected;
    auto original = load();
    ASSERT_NE (original, nullptr);

    auto* program = parameterWithName (*original, "Program");
    ASSERT_NE (program, nullptr);
    // On the 0 to 1 range spread over eight programs, 3/7 selects program 3.
    program->setValueNotifyingHost (3.0f / 7.0f);
    processOneBlock (*original);

    juce::MemoryBlock hostChunk;
    original->getStateInformation (hostChunk);

    auto restored = load();
    ASSERT_NE (restored, nullptr);
    restored->setStateInformation (hostChunk.getData(), (int) hostChunk.getSize());
    processOneBlock (*restored);

    // The restored controls must equal program 3's preset exactly.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ (restored->getParameters()[i]->getValue(), product.presets[3][(size_t) i]) << i;

    StoredState stored;
    splitStoredState (componentState (componentOf (*restored)), stored);

    if (HasFatalFailure())
        return;

    const auto root = juce::parseXML (juce::String::fromUTF8 (stored.xml.data(), (int) stored.xml.size()));
    ASSERT_NE (root, nullptr) << stored.xml;
    // The restored instance stores program 3 and does not carry bypass over.
    EXPECT_EQ (root->getStringAttribute ("program"), "3");
    EXPECT_FALSE ((bool) stored.privateTree.getProperty ("Bypass"));
}

// One suite for each product, named by productTestName.
INSTANTIATE_TEST_SUITE_P (Products, HostedState, testing::ValuesIn (productsUnderTest()), productTestName);
}
