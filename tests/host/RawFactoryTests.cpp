// Each module's exports and factory, talked to through the bare VST3 interfaces.

#include "HostTestSupport.h"
#include "ControllerMessages.h"
#include "../common/ClassRecordChecks.h"
#include "../common/ProgramChangeChecks.h"

#include <chrono>
#include <thread>

using namespace Steinberg;

namespace
{
// The second 32-bit word of each class identifier; the component and controller identifiers differ
// only in this word, and share the first word, the maker code and the product code.
constexpr std::uint32_t componentWord2 = 0x9182FAEB;
constexpr std::uint32_t controllerWord2 = 0x1234ABCD;

// All 16 bytes are compared, so an identifier that differs anywhere fails, including in the maker
// and product bytes.
void expectClassId (const TUID cid, const std::array<std::uint8_t, 16>& expected)
{
    EXPECT_EQ (0, std::memcmp (cid, expected.data(), 16));
}

// One class the factory should list, as its identifier and the category text expected in its
// records.
struct ClassExpectation
{
    std::array<std::uint8_t, 16> cid;
    const char* category;
};

// Fixture run once per product: each test gets a freshly loaded module and an IPluginFactory3 from
// it, which TearDown releases.
class RawFactory : public testing::TestWithParam<ProductUnderTest>
{
protected:
    void SetUp() override
    {
        module = std::make_unique<RawModule> (GetParam().built.modulePath);
        ASSERT_TRUE (module->isOpen()) << GetParam().built.modulePath;

        // The plain factory is asked for IPluginFactory3 and then released, so the fixture keeps
        // only the reference that queryInterface added, and TearDown's single release balances it.
        auto* plain = module->callGetPluginFactory();
        ASSERT_NE (plain, nullptr);

        void* obj = nullptr;
        ASSERT_EQ (plain->queryInterface (IPluginFactory3::iid, &obj), kResultOk);
        plain->release();
        factory = static_cast<IPluginFactory3*> (obj);
    }

    // The factory is released before the module is reset, so its release runs while the module's
    // code is still loaded.
    void TearDown() override
    {
        if (factory != nullptr)
            factory->release();

        module.reset();
    }

    // Index 0 is the component and index 1 the controller, the order getClassInfo must use. Both
    // identifiers are built from the product's four-character code, so each product under test
    // expects its own pair.
    std::array<ClassExpectation, 2> expectedClasses() const
    {
        const auto code = fourCharacterCode (GetParam().expected.productCode);
        return {{ { classIdBytes (0xABCDEF01, componentWord2, makerCode, code), "Audio Module Class" },
                  { classIdBytes (0xABCDEF01, controllerWord2, makerCode, code), "Component Controller Class" } }};
    }

    std::unique_ptr<RawModule> module;
    IPluginFactory3* factory = nullptr;
};

TEST_P (RawFactory, FactoryInfoNamesTheMakerWithTheUnicodeFlag)
{
    PFactoryInfo info;
    // Filling the record with 0x55 first means a field the factory leaves unwritten shows up as
    // stray bytes, instead of passing as a zeroed, empty string.
    std::memset (static_cast<void*> (&info), 0x55, sizeof (info));
    ASSERT_EQ (factory->getFactoryInfo (&info), kResultOk);

    expectTextField (info.vendor, "Quorvane Audio");
    expectTextField (info.url, "https://quorvane.audio");
    expectTextField (info.email, "support@quorvane.audio");
    EXPECT_EQ (info.flags, 16);

    // A null record must be refused rather than written through.
    EXPECT_EQ (factory->getFactoryInfo (nullptr), kInvalidArgument);
}

TEST_P (RawFactory, ListsComponentThenControllerInEightBitAndUnicodeForms)
{
    const auto& product = GetParam().expected;
    // Exactly two classes, so 0 and 1 are the only valid indices; the next test relies on 2 being
    // out of range.
    ASSERT_EQ (factory->countClasses(), 2);

    for (int32 index = 0; index < 2; ++index)
    {
        SCOPED_TRACE (testing::Message() << "class " << index);
        const auto expected = expectedClasses()[(size_t) index];

        PClassInfo plain;
        ASSERT_EQ (factory->getClassInfo (index, &plain), kResultOk);
        expectClassId (plain.cid, expected.cid);
        EXPECT_EQ (plain.cardinality, 0x7FFFFFFF);
        expectTextField (plain.category, expected.category);
        expectTextField (plain.name, product.name);

        PClassInfo2 info;
        std::memset (static_cast<void*> (&info), 0x55, sizeof (info));
        ASSERT_EQ (factory->getClassInfo2 (index, &info), kResultOk);
        // The same identifier must appear in the eight-bit and the Unicode records of each class,
        // so the two paths cannot disagree about a class.
        expectClassId (info.cid, expected.cid);
        expectClassRecordFields (info, expected.category, product.name);

        PClassInfoW wide;
        std::memset (static_cast<void*> (&wide), 0x55, sizeof (wide));
        ASSERT_EQ (factory->getClassInfoUnicode (index, &wide), kResultOk);
        expectClassId (wide.cid, expected.cid);
        expectClassRecordFields (wide, expected.category, product.name);
    }
}

TEST_P (RawFactory, RefusesMissingRecordsAndIndicesPastTheClasses)
{
    PClassInfo plain;
    PClassInfo2 info;
    PClassInfoW wide;

    // Null records are refused even at valid indices 0 and 1, so the refusal here cannot come from
    // the range check.
    EXPECT_EQ (factory->getClassInfo (0, nullptr), kInvalidArgument);
    EXPECT_EQ (factory->getClassInfo2 (1, nullptr), kInvalidArgument);
    EXPECT_EQ (factory->getClassInfoUnicode (0, nullptr), kInvalidArgument);

    // -1 tests the lower bound, 2 the first index past the two classes, and 1000 a far value, in
    // each of the three record forms.
    for (const int32 index : { -1, 2, 1000 })
    {
        EXPECT_EQ (factory->getClassInfo (index, &plain), kInvalidArgument) << index;
        EXPECT_EQ (factory->getClassInfo2 (index, &info), kInvalidArgument) << index;
        EXPECT_EQ (factory->getClassInfoUnicode (index, &wide), kInvalidArgument) << index;
    }
}

TEST_P (RawFactory, CreatesBothClassesByIdentifierAndNothingElse)
{
    const auto classes = expectedClasses();
    const auto* componentId = reinterpret_cast<const char*> (classes[0].cid.data());
    const auto* controllerId = reinterpret_cast<const char*> (classes[1].cid.data());

    void* obj = nullptr;
    // Each class is asked for the interface it offers. The created object is released at once,
    // because this step only checks that creation succeeds.
    ASSERT_EQ (factory->createInstance (controllerId, Vst::IEditController::iid, &obj), kResultOk);
    ASSERT_NE (obj, nullptr);
    static_cast<Vst::IEditController*> (obj)->release();

    obj = nullptr;
    ASSERT_EQ (factory->createInstance (componentId, Vst::IComponent::iid, &obj), kResultOk);
    ASSERT_NE (obj, nullptr);
    auto* component = static_cast<Vst::IComponent*> (obj);

    // The component names the controller class.
    TUID controllerClass {};
    ASSERT_EQ (component->getControllerClassId (controllerClass), kResultOk);
    expectClassId (controllerClass, classes[1].cid);
    component->release();

    // An interface the object does not offer.
    obj = reinterpret_cast<void*> (1);
    // The controller class exists but does not offer IComponent, so the answer is kNoInterface and
    // not kInvalidArgument.
    EXPECT_EQ (factory->createInstance (controllerId, Vst::IComponent::iid, &obj), kNoInterface);
    EXPECT_EQ (obj, nullptr);

    // A class identifier one byte away from either class, at every byte.
    for (const auto& known : classes)
    {
        // Flipping the lowest bit of one byte at a time gives 32 near-miss identifiers. For
        // example, byte 0 of the component identifier changed alone must match neither class, so
        // the lookup has to compare all 16 bytes, not a prefix or only the distinguishing word.
        for (size_t byte = 0; byte < 16; ++byte)
        {
            auto wrong = known.cid;
            wrong[byte] ^= 0x01;
            obj = reinterpret_cast<void*> (1);
            EXPECT_EQ (factory->createInstance (reinterpret_cast<const char*> (wrong.data()),
                                                Vst::IComponent::iid, &obj),
                       kNoInterface) << "byte " << byte;
            EXPECT_EQ (obj, nullptr);
        }
    }

    // No class identifier, or an all-zero interface identifier.
    const TUID zero {};
    // A missing class identifier and an all-zero interface identifier are argument errors, which
    // is a different result from the kNoInterface given for a well-formed but unknown identifier.
    EXPECT_EQ (factory->createInstance (nullptr, Vst::IComponent::iid, &obj), kInvalidArgument);
    EXPECT_EQ (factory->createInstance (componentId, zero, &obj), kInvalidArgument);
}

TEST_P (RawFactory, EveryCallMakesAnIndependentFactoryWithTheSameInfo)
{
    auto* first = module->callGetPluginFactory();
    auto* second = module->callGetPluginFactory();
    ASSERT_NE (first, nullptr);
    ASSERT_NE (second, nullptr);
    // Two calls give two distinct objects, and neither is the fixture's factory. Casting to
    // FUnknown puts all three pointers on the same base, so the comparison does not depend on
    // which interface each pointer has.
    EXPECT_NE (first, second);
    EXPECT_NE (static_cast<FUnknown*> (first), static_cast<FUnknown*> (factory));

    PFactoryInfo a, b;
    ASSERT_EQ (first->getFactoryInfo (&a), kResultOk);
    ASSERT_EQ (second->getFactoryInfo (&b), kResultOk);
    // The whole records are compared byte for byte, so every factory reports identical
    // information.
    EXPECT_EQ (0, std::memcmp (&a, &b, sizeof (a)));
    EXPECT_EQ (a.flags, 16);
    EXPECT_EQ (b.flags, 16);

    // Releasing one factory leaves the others working.
    first->release();

    // second must still count classes and create a component after first is released, so releasing
    // one factory does not tear down what the others use.
    EXPECT_EQ (second->countClasses(), 2);
    void* obj = nullptr;
    const auto componentId = expectedClasses()[0].cid;
    ASSERT_EQ (second->createInstance (reinterpret_cast<const char*> (componentId.data()),
                                       Vst::IComponent::iid, &obj),
               kResultOk);
    static_cast<Vst::IComponent*> (obj)->release();
    second->release();

    // The fixture's factory, obtained before both, also keeps working after their release.
    EXPECT_EQ (factory->countClasses(), 2);

    // A factory answers for its own interfaces only.
    void* unknown = reinterpret_cast<void*> (1);
    // Asking a factory for IComponent fails and clears the preset out pointer.
    EXPECT_EQ (factory->queryInterface (Vst::IComponent::iid, &unknown), kNoInterface);
    EXPECT_EQ (unknown, nullptr);
}

TEST_P (RawFactory, ExportsInitDllAndExitDllThatSucceedAndNoInternalEntry)
{
    using ModuleFunction = bool (*)();
    // Both exports are looked up by name, and each is called once and must return true.
    auto* initDll = reinterpret_cast<ModuleFunction> (module->symbol ("InitDll"));
    auto* exitDll = reinterpret_cast<ModuleFunction> (module->symbol ("ExitDll"));
    ASSERT_NE (initDll, nullptr);
    ASSERT_NE (exitDll, nullptr);
    EXPECT_TRUE (initDll());
    EXPECT_TRUE (exitDll());

    // ModuleEntry and ModuleExit must also be exported, while the two other names must not be
    // visible from outside the module.
    EXPECT_NE (module->symbol ("ModuleEntry"), nullptr);
    EXPECT_NE (module->symbol ("ModuleExit"), nullptr);
    EXPECT_EQ (module->symbol ("vesperineSharedPluginFactory"), nullptr);
    EXPECT_EQ (module->symbol ("createPluginFilter"), nullptr);
}

// A component takes its controller only from the controller of this module that it is connected
// with. Every other message is refused and changes nothing: before the component is connected,
// while it waits for its controller's message, once it has its controller, and after it is
// disconnected. The pair here is connected the way the SDK's hosting and Ardour connect one,
// through the host, component first.
TEST_P (RawFactory, ControllerMessagesReachAComponentOnlyFromItsConnectedController)
{
    using namespace controller_messages;
    const auto classes = expectedClasses();
    const auto* componentId = reinterpret_cast<const char*> (classes[0].cid.data());
    const auto* controllerId = reinterpret_cast<const char*> (classes[1].cid.data());
    HostApplication hostApplication;

    // A real controller of the module, which another component holds.
    RawPair other (*factory, componentId, controllerId, &hostApplication);
    ASSERT_TRUE (other.isComplete());
    ASSERT_TRUE (other.connectDirectly());
    // elsewhere identifies the controller that belongs to the other pair. It must be non-zero, so
    // the messages below carry a real controller that is not the one this component is connected
    // with.
    const auto elsewhere = libraryAddressOf (*other.controller, controllerId);
    ASSERT_NE (elsewhere, 0);

    RawPair pair (*factory, componentId, controllerId, &hostApplication);
    ASSERT_TRUE (pair.isComplete());

    // A snapshot covers the component's whole saved state, so any change a refused message made
    // would show in the comparison.
    const auto stateBefore = [&] { return componentState (*pair.component); };
    // Runs at one stage of the component's life. Every refused message must return kResultFalse, a
    // null message kInvalidArgument, the component's state must be unchanged, and the other pair's
    // controller must still report its 5 parameters.
    const auto everyMessageRefused = [&] (const char* when)
    {
        SCOPED_TRACE (when);
        const auto before = stateBefore();

        for (const auto& c : refusedMessages())
        {
            SCOPED_TRACE (c.name);
            const auto m = c.make (elsewhere);
            EXPECT_EQ (pair.componentConnection->notify (m.get()), kResultFalse);
        }

        EXPECT_EQ (pair.componentConnection->notify (nullptr), kInvalidArgument);
        EXPECT_TRUE (stateBefore() == before);
        EXPECT_EQ (other.controller->getParameterCount(), 5);
    };

    everyMessageRefused ("never connected");

    // The two forwarders play the host's part between the pair's connection points, and each must
    // be connected before the messages can pass through it.
    ForwardingConnection toController (pair.componentConnection);
    ForwardingConnection toComponent (pair.controllerConnection);
    // Only the component's side is connected at this point, so it is still waiting for its
    // controller's message.
    ASSERT_EQ (toController.connect (pair.controllerConnection), kResultOk);
    everyMessageRefused ("connected, waiting for its controller");

    // The controller announces itself through the host and the two work together: the
    // controller knows the processor's parameters, and its edit reaches the processor.
    ASSERT_EQ (toComponent.connect (pair.componentConnection), kResultOk);
    ASSERT_EQ (pair.controller->getParameterCount(), 5);
    // Parameter 3522 appears in the component's state as p2, so an edit of 0.25 through the
    // controller that reaches the processor shows as id="p2" value="0.25" in the saved text.
    ASSERT_EQ (pair.controller->setParamNormalized (3522, 0.25), kResultTrue);
    const auto edited = componentState (*pair.component);
    const std::string editedText (edited.begin(), edited.end());
    EXPECT_NE (editedText.find ("id=\"p2\" value=\"0.25\""), std::string::npos);

    everyMessageRefused ("with its controller");
    // The state must still equal the edited one, so no refused message undid or replaced the edit.
    EXPECT_TRUE (componentState (*pair.component) == edited);

    // Disconnected in the reverse order of connection; the refusals that follow check that a
    // disconnected component takes nothing.
    toComponent.disconnect (pair.componentConnection);
    toController.disconnect (pair.controllerConnection);
    everyMessageRefused ("disconnected");

    other.disconnectDirectly();
    // Both counts back at 0 show that the plug-in released every reference it took on a forwarder.
    EXPECT_EQ (toController.references, 0);
    EXPECT_EQ (toComponent.references, 0);
}

// Each RawFactory test runs once for every product from productsUnderTest, named by
// productTestName.
INSTANTIATE_TEST_SUITE_P (Products, RawFactory, testing::ValuesIn (productsUnderTest()), productTestName);

// The identifiers of one product written out byte by byte, in this platform's order.
TEST (RawFactoryIdentifiers, OstrelAndMorvathClassBytes)
{
   #if SMTG_OS_WINDOWS
    // The two tables share their last eight bytes and differ only in how the bytes of the first
    // eight are arranged, which is why the expected identifiers depend on the platform.
    const std::array<std::uint8_t, 16> ostrelComponent { 0x01, 0xEF, 0xCD, 0xAB, 0x82, 0x91, 0xEB, 0xFA,
                                                         'Q', 'v', 'r', 'n', 'O', 's', 't', 'l' };
    const std::array<std::uint8_t, 16> ostrelController { 0x01, 0xEF, 0xCD, 0xAB, 0x34, 0x12, 0xCD, 0xAB,
                                                          'Q', 'v', 'r', 'n', 'O', 's', 't', 'l' };
   #else
    const std::array<std::uint8_t, 16> ostrelComponent { 0xAB, 0xCD, 0xEF, 0x01, 0x91, 0x82, 0xFA, 0xEB,
                                                         'Q', 'v', 'r', 'n', 'O', 's', 't', 'l' };
    const std::array<std::uint8_t, 16> ostrelController { 0xAB, 0xCD, 0xEF, 0x01, 0x12, 0x34, 0xAB, 0xCD,
                                                          'Q', 'v', 'r', 'n', 'O', 's', 't', 'l' };
   #endif

    RawModule ostrel (productNamed ("ostrel").built.modulePath);
    // The plain factory is used here without IPluginFactory3, because getClassInfo alone is enough
    // to read the identifiers.
    auto* ostrelFactory = ostrel.callGetPluginFactory();
    ASSERT_NE (ostrelFactory, nullptr);

    PClassInfo info;
    ASSERT_EQ (ostrelFactory->getClassInfo (0, &info), kResultOk);
    expectClassId (info.cid, ostrelComponent);
    ASSERT_EQ (ostrelFactory->getClassInfo (1, &info), kResultOk);
    expectClassId (info.cid, ostrelController);
    ostrelFactory->release();

    RawModule morvath (productNamed ("morvath").built.modulePath);
    auto* morvathFactory = morvath.callGetPluginFactory();
    ASSERT_NE (morvathFactory, nullptr);
    ASSERT_EQ (morvathFactory->getClassInfo (0, &info), kResultOk);
    // For this product only bytes 8 to 15 are checked: the character part, which is the same on
    // every platform.
    EXPECT_EQ (0, std::memcmp (info.cid + 8, "QvrnMrvh", 8));
    morvathFactory->release();
}

//==============================================================================
// The component and its controller created and connected by hand, as a host does.
class RawPlugin : public RawFactory
{
protected:
    // Creates the component and the controller from the one factory, initialises both with no host
    // context, then connects their connection points in both directions. Each step needs the ones
    // before it. A failed assertion stops SetUp and leaves the later pointers null for TearDown to
    // skip.
    void SetUp() override
    {
        RawFactory::SetUp();
        ASSERT_NE (factory, nullptr);

        const auto classes = expectedClasses();
        void* obj = nullptr;
        ASSERT_EQ (factory->createInstance (reinterpret_cast<const char*> (classes[0].cid.data()),
                                            Vst::IComponent::iid, &obj), kResultOk);
        component = static_cast<Vst::IComponent*> (obj);
        // obj is reused, because the component pointer has already been stored.
        ASSERT_EQ (factory->createInstance (reinterpret_cast<const char*> (classes[1].cid.data()),
                                            Vst::IEditController::iid, &obj), kResultOk);
        controller = static_cast<Vst::IEditController*> (obj);

        ASSERT_EQ (component->initialize (nullptr), kResultOk);
        ASSERT_EQ (controller->initialize (nullptr), kResultOk);

        ASSERT_EQ (component->queryInterface (Vst::IConnectionPoint::iid, &obj), kResultOk);
        componentConnection = static_cast<Vst::IConnectionPoint*> (obj);
        ASSERT_EQ (controller->queryInterface (Vst::IConnectionPoint::iid, &obj), kResultOk);
        controllerConnection = static_cast<Vst::IConnectionPoint*> (obj);

        ASSERT_EQ (componentConnection->connect (controllerConnection), kResultOk);
        ASSERT_EQ (controllerConnection->connect (componentConnection), kResultOk);
    }

    // Undoes SetUp in reverse order: disconnect both sides, release the references queryInterface
    // added, terminate and release the controller and then the component, and only then release
    // the factory and unload the module. The null checks let this run after a SetUp that stopped
    // part way.
    void TearDown() override
    {
        // connect only ran if both connection points were obtained, so disconnecting needs both.
        if (componentConnection != nullptr && controllerConnection != nullptr)
        {
            componentConnection->disconnect (controllerConnection);
            controllerConnection->disconnect (componentConnection);
        }

        for (FUnknown* connection : { static_cast<FUnknown*> (componentConnection),
                                      static_cast<FUnknown*> (controllerConnection) })
            if (connection != nullptr)
                connection->release();

        if (controller != nullptr)
        {
            controller->terminate();
            controller->release();
        }

        if (component != nullptr)
        {
            component->terminate();
            component->release();
        }

        RawFactory::TearDown();
    }

    Vst::IComponent* component = nullptr;
    Vst::IEditController* controller = nullptr;
    Vst::IConnectionPoint* componentConnection = nullptr;
    Vst::IConnectionPoint* controllerConnection = nullptr;
};

constexpr Vst::ParamID bypassId = 0x62797073;
// The program parameter's id is also used as the program-list id in the unit checks below.
constexpr Vst::ParamID programId = 0x70727374;

TEST_P (RawPlugin, ParametersCarryTheirIdsTitlesAndFlags)
{
    const auto& product = GetParam().expected;

    struct Row
    {
        Vst::ParamID id;
        std::string title;
        int32 flags;
        int32 stepCount;
        double defaultValue;
    };

    // Rows are in the order getParameterInfo must return them. Defaults are the float 0.45 widened
    // to double, because the exact comparison below would fail against the nearest double to 0.45.
    const Row rows[] {
        { 3521, product.controlNames[0], Vst::ParameterInfo::kCanAutomate, 0, (double) 0.45f },
        { 3522, product.controlNames[1], Vst::ParameterInfo::kCanAutomate, 0, (double) 0.45f },
        { 3523, product.controlNames[2], Vst::ParameterInfo::kCanAutomate, 0, (double) 0.45f },
        { bypassId, "Bypass", Vst::ParameterInfo::kCanAutomate | Vst::ParameterInfo::kIsBypass, 1, 0.0 },
        { programId, "Program", Vst::ParameterInfo::kIsProgramChange | Vst::ParameterInfo::kCanAutomate, 7, 0.0 },
    };

    ASSERT_EQ (controller->getParameterCount(), 5);

    for (int32 i = 0; i < 5; ++i)
    {
        SCOPED_TRACE (rows[i].title);
        Vst::ParameterInfo info {};
        ASSERT_EQ (controller->getParameterInfo (i, info), kResultOk);
        EXPECT_EQ (info.id, rows[i].id);
        EXPECT_EQ (fromUtf16 (info.title), juce::String (rows[i].title));
        EXPECT_EQ (info.flags, rows[i].flags);
        EXPECT_EQ (info.stepCount, rows[i].stepCount);
        EXPECT_EQ (info.defaultNormalizedValue, rows[i].defaultValue);
        EXPECT_EQ (info.unitId, Vst::kRootUnitId);
    }
}

TEST_P (RawPlugin, RootUnitCarriesTheFactoryPresetList)
{
    const auto& product = GetParam().expected;
    void* obj = nullptr;
    ASSERT_EQ (controller->queryInterface (Vst::IUnitInfo::iid, &obj), kResultOk);
    auto* units = static_cast<Vst::IUnitInfo*> (obj);

    EXPECT_EQ (units->getUnitCount(), 1);
    Vst::UnitInfo unit {};
    ASSERT_EQ (units->getUnitInfo (0, unit), kResultTrue);
    EXPECT_EQ (unit.id, Vst::kRootUnitId);
    EXPECT_EQ (unit.parentUnitId, Vst::kNoParentUnitId);
    // The root unit's program list has the program parameter's id, which ties the list to that
    // parameter.
    EXPECT_EQ (unit.programListId, (Vst::ProgramListID) programId);
    EXPECT_EQ (fromUtf16 (unit.name), "Root Unit");

    ASSERT_EQ (units->getProgramListCount(), 1);
    Vst::ProgramListInfo list {};
    ASSERT_EQ (units->getProgramListInfo (0, list), kResultTrue);
    EXPECT_EQ (list.id, (Vst::ProgramListID) programId);
    EXPECT_EQ (list.programCount, 8);
    EXPECT_EQ (fromUtf16 (list.name), "Factory Presets");

    // Each of the 8 names is fetched by list id and index and compared with the product's program
    // names in order.
    for (int32 k = 0; k < 8; ++k)
    {
        Vst::String128 name {};
        ASSERT_EQ (units->getProgramName (programId, k, name), kResultTrue);
        EXPECT_EQ (fromUtf16 (name), juce::String (product.programNames[(size_t) k])) << "program " << k;
    }

    // Releases the reference that queryInterface added.
    units->release();
}

// JUCE's hosting keeps its own copy of the values, so the program change is checked on the
// controller: after a program value, the controller is brought up to date from the component the
// way a host does after a state change, and then reports the processor's values and program.
TEST_P (RawPlugin, ProgramValueSelectsEightTimesItsValueCappedAtSeven)
{
    const auto& product = GetParam().expected;

    // The program is floor(8 × value) capped at 7: 0.5 gives 4; 0.3 gives 2.4, so 2; 0.124 gives
    // 0.992, so 0; 0.125 gives exactly 1; 1.0 gives 8, capped to 7. The 0.124 and 0.125 pair
    // brackets the first boundary.
    const struct { double value; int program; } cases[] {
        { 0.5, 4 }, { 1.0, 7 }, { 0.3, 2 }, { 0.124, 0 }, { 0.125, 1 }, { 0.0, 0 }
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "program value " << c.value);
        controller->setParamNormalized (programId, c.value);

        Steinberg::MemoryStream stream;
        // The stream is empty, so the preset values checked below can only come from the
        // component, not from the stream.
        controller->setComponentState (&stream);

        // The program parameter reads back as program / 7, for example 4/7 after the value 0.5, so
        // it reports the selected program and not the value that was written.
        EXPECT_EQ (controller->getParamNormalized (programId), (double) c.program / 7.0);

        for (int i = 0; i < 3; ++i)
            EXPECT_EQ (controller->getParamNormalized ((Vst::ParamID) (3521 + i)),
                       (double) product.presets[(size_t) c.program][(size_t) i])
                << product.controlNames[(size_t) i];
    }
}

// A host's component handler that refuses, and counts, every call the plug-in makes on the
// thread that is inside the controller's setComponentState (a host may hold a lock of its own
// there); the restarts asked for from anywhere else are counted apart.
class ReentryRefusingHandler : public Vst::IComponentHandler,
                               public Vst::IComponentHandler2
{
public:
    // enter marks the calling thread; calls on that thread count as reentry until leave clears the
    // mark.
    void enter()  { inside = std::this_thread::get_id(); }
    void leave()  { inside = std::thread::id(); }

    tresult PLUGIN_API beginEdit (Vst::ParamID) override                  { return reentry(); }
    tresult PLUGIN_API performEdit (Vst::ParamID, Vst::ParamValue) override  { return reentry(); }
    tresult PLUGIN_API endEdit (Vst::ParamID) override                    { return reentry(); }

    // A restart on the marked thread is refused and not recorded. From any other thread its flags
    // are ORed into restartsAfter, so several restarts accumulate.
    tresult PLUGIN_API restartComponent (int32 flags) override
    {
        if (reentry() != kResultOk)
            return kResultFalse;

        restartsAfter |= flags;
        return kResultOk;
    }

    tresult PLUGIN_API setDirty (TBool) override               { return reentry(); }
    tresult PLUGIN_API requestOpenEditor (FIDString) override  { return reentry(); }
    tresult PLUGIN_API startGroupEdit() override               { return reentry(); }
    tresult PLUGIN_API finishGroupEdit() override              { return reentry(); }

    // FUnknown is answered with the IComponentHandler base. Each successful answer adds a
    // reference, which the plug-in must release.
    tresult PLUGIN_API queryInterface (const TUID interfaceId, void** obj) override
    {
        if (FUnknownPrivate::iidEqual (interfaceId, Vst::IComponentHandler::iid) || FUnknownPrivate::iidEqual (interfaceId, FUnknown::iid))
            *obj = static_cast<Vst::IComponentHandler*> (this);
        else if (FUnknownPrivate::iidEqual (interfaceId, Vst::IComponentHandler2::iid))
            *obj = static_cast<Vst::IComponentHandler2*> (this);
        else
        {
            *obj = nullptr;
            return kNoInterface;
        }

        addRef();
        return kResultOk;
    }

    // Lives on the test's stack; the plug-in's references only need to balance.
    uint32 PLUGIN_API addRef() override   { return (uint32) ++references; }
    uint32 PLUGIN_API release() override  { return (uint32) --references; }

    // Atomic because the plug-in may call the handler from threads of its own, not only from the
    // test's thread.
    std::atomic<int> references { 0 };
    std::atomic<int> reentrantCalls { 0 };
    std::atomic<int32> restartsAfter { 0 };

private:
    // Returns kResultOk on any thread except the marked one; on the marked thread it counts the
    // call and refuses it.
    tresult reentry()
    {
        if (inside.load() != std::this_thread::get_id())
            return kResultOk;

        ++reentrantCalls;
        return kResultFalse;
    }

    // The default id, which leave restores, matches no running thread, so nothing counts as
    // reentry outside enter and leave.
    std::atomic<std::thread::id> inside {};
};

// Inside the host's setComponentState nothing calls back into the host's handler on the host's
// thread; the host then reads the controller's values itself, and they are the processor's, for
// the bytes the host saved and for an empty stream alike. The restart the library asks for
// there reaches a host that does not read them, once the call has returned.
TEST_P (RawPlugin, SetComponentStateCallsNothingBackIntoTheHostAndLeavesTheValuesToRead)
{
    const auto& product = GetParam().expected;
    ReentryRefusingHandler handler;
    ASSERT_EQ (controller->setComponentHandler (&handler), kResultTrue);

    // Programs 3 and 7 are restored from an empty stream, and programs 6 and 0 from the
    // component's saved bytes.
    const struct { int program; bool savedBytes; } cases[] { { 3, false }, { 6, true }, { 0, true }, { 7, false } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "program " << c.program << (c.savedBytes ? ", saved bytes" : ", empty stream"));
        controller->setParamNormalized (programId, (double) c.program / 7.0);

        Steinberg::MemoryStream stream;

        if (c.savedBytes)
        {
            // As a host restores a state: the component's bytes to the component, then the same
            // bytes to the controller.
            auto bytes = componentState (*component);
            ASSERT_TRUE (restoreComponentState (*component, bytes));
            int32 written = 0;
            stream.write (bytes.data(), (int32) bytes.size(), &written);
            // Rewinds so the controller reads the bytes from the start.
            stream.seek (0, IBStream::kIBSeekSet, nullptr);
        }

        handler.enter();
        // The call is timed, so a setComponentState that blocks, for instance while waiting on
        // another thread, fails the one-second limit.
        const auto began = std::chrono::steady_clock::now();
        controller->setComponentState (&stream);
        const auto took = std::chrono::steady_clock::now() - began;
        handler.leave();

        // exchange checks the count and also resets it to zero for the next case.
        EXPECT_EQ (handler.reentrantCalls.exchange (0), 0);
        EXPECT_LT (took, std::chrono::seconds (1));
        EXPECT_EQ (controller->getParamNormalized (programId), (double) c.program / 7.0);

        for (int i = 0; i < 3; ++i)
            EXPECT_EQ (controller->getParamNormalized ((Vst::ParamID) (3521 + i)),
                       (double) product.presets[(size_t) c.program][(size_t) i])
                << product.controlNames[(size_t) i];
    }

    // A host that does not read the values itself hears of new ones once the call has returned.
    // The library's controller also takes the processor's values on its own message thread, so
    // a call can find them current already and then needs no notice: each try changes the
    // program just before the call, and one of a few tries must find the values changed.
    bool heard = false;

    // Up to 5 tries. Alternating program 2 and 5 makes each try really change the program from the
    // one before.
    for (int attempt = 0; attempt < 5 && ! heard; ++attempt)
    {
        controller->setParamNormalized (programId, (double) (attempt % 2 == 0 ? 2 : 5) / 7.0);
        handler.restartsAfter = 0;
        Steinberg::MemoryStream stream;
        handler.enter();
        controller->setComponentState (&stream);
        handler.leave();

        // Waits up to 1000 × 5 ms, about five seconds, per try for the kParamValuesChanged flag to
        // arrive from another thread.
        for (int wait = 0; wait < 1000 && (handler.restartsAfter & Vst::kParamValuesChanged) == 0; ++wait)
            std::this_thread::sleep_for (std::chrono::milliseconds (5));

        heard = (handler.restartsAfter & Vst::kParamValuesChanged) != 0;
        EXPECT_EQ (handler.reentrantCalls, 0);
    }

    EXPECT_TRUE (heard);

    // Clearing the handler must release every reference the plug-in took, bringing the count back
    // to 0 before the handler leaves the stack.
    ASSERT_EQ (controller->setComponentHandler (nullptr), kResultTrue);
    EXPECT_EQ (handler.references, 0);
}

// A controller told of a new program on a thread that is not the plug-in's message thread,
// as hosts that call their controllers from a thread of their own do.
TEST_P (RawFactory, ProgramChangeOffTheMessageThreadReachesTheHostAsEdits)
{
    const auto& product = GetParam().expected;
    const auto classes = expectedClasses();

    // Each case in programChangeCases is checked with this factory's two classes. The lambda gives
    // the expected value of control i as the preset value of that case's program.
    for (const auto& c : programChangeCases)
        checkProgramChangeReachesTheHost (*factory,
                                          reinterpret_cast<const char*> (classes[0].cid.data()),
                                          reinterpret_cast<const char*> (classes[1].cid.data()),
                                          c, false,
                                          [&] (int i) { return (double) product.presets[(size_t) c.program][(size_t) i]; },
                                          [] {});
}

// Each RawPlugin test runs once for every product.
INSTANTIATE_TEST_SUITE_P (Products, RawPlugin, testing::ValuesIn (productsUnderTest()), productTestName);
}
