// The Windows module as a host first meets it: loaded with LoadLibrary, its exports called and its
// factory read through the VST3 interfaces, without JUCE on the host side.

#include "WindowsModuleTable.h"

#include <gtest/gtest.h>

#include <windows.h>

#include "pluginterfaces/base/ipluginbase.h"
#include "pluginterfaces/vst/ivstcomponent.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "pluginterfaces/vst/ivstmessage.h"
#include "public.sdk/source/common/memorystream.h"

#include "../common/ClassRecordChecks.h"
#include "../common/ProgramChangeChecks.h"

#include <array>
#include <cstring>
#include <string>

using namespace Steinberg;

namespace
{
    // Widens the path byte by byte without decoding UTF-8, turns slashes into backslashes and puts
    // Z: before an absolute path: /a/b.vst3 becomes Z:\a\b.vst3.
    std::wstring windowsPath (const std::string& path)
    {
        std::wstring w = path[0] == '/' ? L"Z:" : L"";
        for (char c : path)
            w += c == '/' ? L'\\' : (wchar_t) (unsigned char) c;
        return w;
    }

    using FactoryProc = IPluginFactory* (PLUGIN_API*) ();
    using BoolProc = bool (*) ();

    // The expected 16 bytes: the Windows (COM) order of the four identifier words.
    std::array<unsigned char, 16> classBytes (std::array<unsigned char, 8> head, const char* code)
    {
        // Bytes 0–7 hold the given head, 8–11 a fixed four-character tag and 12–15 the first four
        // bytes of code. The head arrays below are compared as bytes, not parsed.
        std::array<unsigned char, 16> b {};
        std::memcpy (b.data(), head.data(), 8);
        std::memcpy (b.data() + 8, "Qvrn", 4);
        std::memcpy (b.data() + 12, code, 4);
        return b;
    }

    const std::array<unsigned char, 8> componentHead { 0x01, 0xEF, 0xCD, 0xAB, 0x82, 0x91, 0xEB, 0xFA };
    const std::array<unsigned char, 8> controllerHead { 0x01, 0xEF, 0xCD, 0xAB, 0x34, 0x12, 0xCD, 0xAB };

    // Copies a TUID into an array so that gtest can compare identifiers with == and print them.
    std::array<unsigned char, 16> bytesOf (const TUID id)
    {
        std::array<unsigned char, 16> b {};
        std::memcpy (b.data(), id, 16);
        return b;
    }

    class RawFactory : public ::testing::TestWithParam<BuiltModule>
    {
    protected:
        void SetUp() override
        {
            // A failed ASSERT in SetUp stops the test before its body runs, but TearDown still
            // runs, hence its null check.
            module = LoadLibraryW (windowsPath (GetParam().modulePath).c_str());
            ASSERT_NE (module, nullptr) << "LoadLibrary failed for " << GetParam().modulePath
                                        << " (error " << GetLastError() << ")";
            // GetProcAddress's result is cast through void* to the factory signature;
            // GetPluginFactory is the export every test here needs.
            getFactory = (FactoryProc) (void*) GetProcAddress (module, "GetPluginFactory");
            ASSERT_NE (getFactory, nullptr);
        }

        void TearDown() override
        {
            if (module != nullptr)
                FreeLibrary (module);
        }

        // A successful queryInterface hands back a counted reference, which the caller must
        // release. The result is null when the object lacks the interface.
        template <typename Interface>
        Interface* query (FUnknown* object, const TUID iid)
        {
            void* result = nullptr;
            if (object->queryInterface (iid, &result) != kResultOk)
                return nullptr;
            return static_cast<Interface*> (result);
        }

        HMODULE module = nullptr;
        FactoryProc getFactory = nullptr;
    };
}

// Both exports must exist and return true when called in order, InitDll first.
TEST_P (RawFactory, InitDllAndExitDllReturnTrue)
{
    auto initDll = (BoolProc) (void*) GetProcAddress (module, "InitDll");
    auto exitDll = (BoolProc) (void*) GetProcAddress (module, "ExitDll");
    ASSERT_NE (initDll, nullptr);
    ASSERT_NE (exitDll, nullptr);
    EXPECT_TRUE (initDll());
    EXPECT_TRUE (exitDll());
}

TEST_P (RawFactory, FactoryInformation)
{
    // The factory is fetched twice, and each pointer is checked and released once, so each call
    // must give a usable reference of its own.
    IPluginFactory* first = getFactory();
    IPluginFactory* second = getFactory();
    ASSERT_NE (first, nullptr);
    ASSERT_NE (second, nullptr);

    for (auto* factory : { first, second })
    {
        PFactoryInfo info;
        // With the 0x55 fill, a field the factory leaves unwritten fails expectTextField instead
        // of reading as zeros.
        std::memset (&info, 0x55, sizeof info);
        ASSERT_EQ (factory->getFactoryInfo (&info), kResultOk);
        expectTextField (info.vendor, "Quorvane Audio");
        expectTextField (info.url, VESPERINE_TEST_MAKER_WEBSITE);
        expectTextField (info.email, VESPERINE_TEST_MAKER_EMAIL);
        EXPECT_EQ (info.flags, 16);
        // A null info pointer must be refused, not written through.
        EXPECT_EQ (factory->getFactoryInfo (nullptr), kInvalidArgument);
        EXPECT_EQ (factory->countClasses(), 2);
    }

    second->release();
    first->release();
}

TEST_P (RawFactory, ClassRecordsAndIdentifierBytes)
{
    const auto& m = GetParam();
    IPluginFactory* factory = getFactory();
    ASSERT_NE (factory, nullptr);
    // factory2 and factory3 each hold a reference of their own, released with the factory in
    // reverse order at the end.
    auto* factory2 = query<IPluginFactory2> (factory, IPluginFactory2_iid);
    auto* factory3 = query<IPluginFactory3> (factory, IPluginFactory3_iid);
    ASSERT_NE (factory2, nullptr);
    ASSERT_NE (factory3, nullptr);

    struct Expected { const char* category; std::array<unsigned char, 16> id; };
    const Expected expected[] {
        { "Audio Module Class", classBytes (componentHead, m.code) },
        { "Component Controller Class", classBytes (controllerHead, m.code) },
    };

    // Index 0 must be the component and index 1 the controller. Each must report the same
    // identifier through all three class-info calls.
    for (int index = 0; index < 2; ++index)
    {
        SCOPED_TRACE ("class " + std::to_string (index));
        const auto& e = expected[index];

        PClassInfo plain;
        ASSERT_EQ (factory->getClassInfo (index, &plain), kResultOk);
        EXPECT_EQ (bytesOf (plain.cid), e.id);
        EXPECT_EQ (plain.cardinality, 0x7FFFFFFF);
        expectTextField (plain.category, e.category);
        expectTextField (plain.name, m.name);

        // Only the two extended records are pre-filled with 0x55; expectClassRecordFields checks
        // their remaining fields.
        PClassInfo2 info;
        std::memset (&info, 0x55, sizeof info);
        ASSERT_EQ (factory2->getClassInfo2 (index, &info), kResultOk);
        EXPECT_EQ (bytesOf (info.cid), e.id);
        expectClassRecordFields (info, e.category, m.name);

        PClassInfoW wide;
        std::memset (&wide, 0x55, sizeof wide);
        ASSERT_EQ (factory3->getClassInfoUnicode (index, &wide), kResultOk);
        EXPECT_EQ (bytesOf (wide.cid), e.id);
        expectClassRecordFields (wide, e.category, m.name);
    }

    EXPECT_EQ (factory2->getClassInfo2 (0, nullptr), kInvalidArgument);
    EXPECT_EQ (factory3->getClassInfoUnicode (1, nullptr), kInvalidArgument);

    factory3->release();
    factory2->release();
    factory->release();
}

TEST_P (RawFactory, CreatesTheClassesByIdentifierOnly)
{
    const auto& m = GetParam();
    IPluginFactory* factory = getFactory();
    ASSERT_NE (factory, nullptr);

    const auto controllerId = classBytes (controllerHead, m.code);
    void* object = nullptr;
    // The factory is asked by identifier alone. The controller is created and released at once,
    // while the component is kept so it can be asked for its controller.
    ASSERT_EQ (factory->createInstance ((FIDString) controllerId.data(), Vst::IEditController_iid, &object), kResultOk);
    ASSERT_NE (object, nullptr);
    static_cast<Vst::IEditController*> (object)->release();

    const auto componentId = classBytes (componentHead, m.code);
    object = nullptr;
    ASSERT_EQ (factory->createInstance ((FIDString) componentId.data(), Vst::IComponent_iid, &object), kResultOk);
    ASSERT_NE (object, nullptr);

    // The component names its controller by the controller's identifier.
    TUID named {};
    ASSERT_EQ (static_cast<Vst::IComponent*> (object)->getControllerClassId (named), kResultOk);
    EXPECT_EQ (bytesOf (named), controllerId);
    static_cast<Vst::IComponent*> (object)->release();

    // Any other identifier, even one differing in a single byte from an entry, creates nothing.
    for (size_t byte : { 0u, 7u, 11u, 15u })
    {
        // Bytes 0 and 7 lie in the head, 11 in the tag and 15 in the code, so each part is shown
        // to take part in matching. XOR with 1 changes only the lowest bit.
        auto wrong = componentId;
        wrong[byte] ^= 0x01;
        object = reinterpret_cast<void*> (1);
        EXPECT_EQ (factory->createInstance ((FIDString) wrong.data(), Vst::IComponent_iid, &object), kNoInterface)
            << "byte " << byte;
    }

    factory->release();
}

// A controller told of a new program on a thread of the host's own. The plug-in's message thread
// is the thread that made its first instance, this test's.
TEST_P (RawFactory, ProgramChangeOffTheMessageThreadReachesTheHostAsEdits)
{
    const auto& m = GetParam();
    IPluginFactory* factory = getFactory();
    ASSERT_NE (factory, nullptr);

    const auto componentId = classBytes (componentHead, m.code);
    const auto controllerId = classBytes (controllerHead, m.code);

    // Cases run one after another on this test's thread, skipping only the background-thread cases
    // whose handler comes after connecting.
    for (const auto& c : programChangeCases)
    {
        // Messages that the module posts from another thread never reach its message thread
        // under Wine (they arrive there without the module's message window), so the way round
        // through the message thread, for a handler given only after connecting, is not tried.
        if (c.fromBackgroundThread && ! c.handlerBeforeConnecting)
            continue;

        checkProgramChangeReachesTheHost (*factory, (const char*) componentId.data(), (const char*) controllerId.data(),
                                          c, true, nullptr, [] {});
    }

    factory->release();
}

// Each test runs once per entry of builtModules and is named after the product through
// ModuleNameGenerator.
INSTANTIATE_TEST_SUITE_P (Modules, RawFactory, ::testing::ValuesIn (builtModules), ModuleNameGenerator());
