// The host's 1024 parameter slots: which instrument parameters they reach, their records,
// values set and read back, and changes reaching the sound.
#include <dlfcn.h>

#include <set>

#include "EngineHost.h"
#include "plugin/PluginSDK.h"

using namespace standin_test;

namespace {

// The option bits that publish a parameter to the host (either will do).
constexpr uint8_t kPublishedToHost = 1 | 2;

// Names of every named parameter of the instrument, read from the plug-in library itself.
std::set<std::string> instrumentParameterNames(const std::string& baseDir)
{
    using namespace varnel::EnginePluginSDK;
    // Stays empty if the library cannot be opened, so the later check for more than 400 names
    // fails instead of passing with nothing to compare.
    std::set<std::string> names;
    // RTLD_NOW resolves every symbol at load time, so a missing symbol fails here rather than
    // partway through the calls below.
    void* handle = dlopen((baseDir + "/VarnelNUVAEmu.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr)
        return names;
    auto newInstance = reinterpret_cast<PluginRecord* (*)(const char*, void*)>(dlsym(handle, "newInstance"));
    auto deleteInstance = reinterpret_cast<void (*)(PluginRecord*)>(dlsym(handle, "deleteInstance"));
    // A minimal host whose one callback answers 0 to every request; newInstance is given its
    // address.
    struct Host {
        intptr_t (*call)(Host*, int32_t, int64_t, void*) = [](Host*, int32_t, int64_t, void*) -> intptr_t { return 0; };
    } host;
    PluginRecord* record = newInstance("com.varnel.Emulator.NUVA", &host);
    PrepareRequest request{};
    request.hostVersion = kSdkVersion;
    record->dispatcher(record, PLUGIN_PREPARE_EX, &request, nullptr);
    const ParameterInfo* table = nullptr;
    int32_t count = 0;
    // The dispatcher fills in a pointer to the table and its entry count. Entries are indexed by
    // id from 0, and entries with a null or empty name are skipped.
    record->dispatcher(record, PLUGIN_GET_PARAMETER_TABLE, &table, &count);
    for (int32_t id = 0; id < count; ++id)
        if (table[id].name != nullptr && table[id].name[0] != '\0')
            names.insert(table[id].name);
    // The instance is deleted before dlclose, because its code lives in the library being
    // unloaded.
    deleteInstance(record);
    dlclose(handle);
    return names;
}

// Each occupied slot needs a unique name, a record whose id equals the slot index, min not above
// max and at least one publishing bit. The instrument's names plus six engine settings must fill
// exactly those slots: 420 instrument names, for example, must give 426 named slots.
TEST(Parameters, SlotsReachEveryNamedParameterAndTheSixSettings)
{
    withEngine([](EngineLibrary& lib, const std::string& baseDir) {
        EngineInstance e(lib, baseDir);
        ASSERT_EQ(e.createResult, 0);
        std::set<std::string> slotNames;
        for (int32_t s = 0; s < kParameterSlots; ++s) {
            const ParameterInfo* p = e.info(s);
            if (p == nullptr)
                continue;
            ASSERT_NE(p->name, nullptr);
            EXPECT_TRUE(slotNames.insert(p->name).second) << "two slots named " << p->name;
            EXPECT_EQ(p->magic, ParameterInfo::kMagic);
            EXPECT_LE(p->min, p->max) << p->name;
            EXPECT_NE(p->options & kPublishedToHost, 0) << p->name;
            EXPECT_EQ(p->id, s);
        }
        const std::set<std::string> names = instrumentParameterNames(baseDir);
        ASSERT_GT(names.size(), 400u);
        for (const std::string& name : names)
            EXPECT_TRUE(slotNames.count(name)) << name << " has no slot";
        for (const char* setting : {"Rate Index", "High-Pass Cutoff", "Low-Pass Cutoff", "Fine Tune",
                                    "Output Filter", "Resampler Quality"})
            EXPECT_TRUE(slotNames.count(setting)) << setting;
        // Both sets hold distinct names and every one has been checked as present, so equality
        // rules out slots for anything beyond the instrument's names and the six settings.
        EXPECT_EQ(slotNames.size(), names.size() + 6);
    });
}

TEST(Parameters, RecordsAreEngineOwnedAndStable)
{
    withEngine([](EngineLibrary& lib, const std::string& baseDir) {
        EngineInstance e(lib, baseDir);
        ASSERT_EQ(e.createResult, 0);
        const int32_t slot = e.slotNamed("A:OP1 EnvLevel2");
        ASSERT_GE(slot, 0);
        const ParameterInfo* first = e.info(slot);
        const std::string name = first->name;
        e.start(48000, 256);
        std::vector<float> l, r;
        e.play(0.1, l, r, {noteOn(60, 1.0f)});
        // The same record pointer and name must survive starting and playing, so a host may keep
        // the pointer between calls.
        EXPECT_EQ(e.info(slot), first);
        EXPECT_EQ(name, first->name);

        // Starts non-null so the test can see the engine write null for the empty last slot.
        const ParameterInfo* none = reinterpret_cast<const ParameterInfo*>(1);
        EXPECT_EQ(e.call(ENGINE_GET_PARAMETER_INFO, &none, nullptr, kParameterSlots - 1), 0);
        EXPECT_EQ(none, nullptr);
        // Slots outside 0 to kParameterSlots - 1, and a null output pointer, are refused with a
        // nonzero result.
        EXPECT_NE(e.call(ENGINE_GET_PARAMETER_INFO, &none, nullptr, kParameterSlots), 0);
        EXPECT_NE(e.call(ENGINE_GET_PARAMETER_INFO, &none, nullptr, -1), 0);
        EXPECT_NE(e.call(ENGINE_GET_PARAMETER_INFO, nullptr, nullptr, 0), 0);
    });
}

// Slots start with the values the instrument has, not only its descriptors' defaults: the
// init voice's operator 1 plays at full output level.
TEST(Parameters, StartWithTheInstrumentsValues)
{
    withEngine([](EngineLibrary& lib, const std::string& baseDir) {
        EngineInstance e(lib, baseDir);
        ASSERT_EQ(e.createResult, 0);
        EXPECT_EQ(e.get(e.slotNamed("A:OP1 Volume")), 99.0f);
        EXPECT_EQ(e.get(e.slotNamed("A:OP2 Volume")), 0.0f);
        EXPECT_EQ(e.get(e.slotNamed("A: Layer On")), 1.0f);
        EXPECT_EQ(e.get(e.slotNamed("Low-Pass Cutoff")), -1.0f);
    });
}

TEST(Parameters, ValuesAreSetClampedAndReadBack)
{
    withEngine([](EngineLibrary& lib, const std::string& baseDir) {
        EngineInstance e(lib, baseDir);
        ASSERT_EQ(e.createResult, 0);
        const int32_t level = e.slotNamed("A:OP1 EnvLevel2");
        ASSERT_GE(level, 0);
        EXPECT_EQ(e.set(level, 40.0f), 0);
        EXPECT_EQ(e.get(level), 40.0f);
        // A value above the range is clamped to max, not refused, and it still returns 0.
        EXPECT_EQ(e.set(level, 1000.0f), 0);
        EXPECT_EQ(e.get(level), e.info(level)->max);
        // NaN is refused, and the value clamped just before stays in place.
        EXPECT_NE(e.set(level, NAN), 0);
        EXPECT_EQ(e.get(level), e.info(level)->max);
        EXPECT_NE(e.set(kParameterSlots, 1.0f), 0);
        EXPECT_NE(e.set(-1, 1.0f), 0);
        float v = 0.0f;
        EXPECT_NE(e.call(ENGINE_GET_PARAMETER, &v, nullptr, kParameterSlots), 0);
        EXPECT_NE(e.call(ENGINE_GET_PARAMETER, nullptr, nullptr, level), 0);
        // A slot without a parameter reads 0 and ignores values.
        EXPECT_EQ(e.set(kParameterSlots - 1, 3.0f), 0);
        EXPECT_EQ(e.get(kParameterSlots - 1), 0.0f);
    });
}

// A transposition by twelve semitones set through either path moves A4 an octave up.
TEST(Parameters, ChangesReachTheInstrument)
{
    withEngine([](EngineLibrary& lib, const std::string& baseDir) {
        for (bool asEvent : {false, true}) {
            EngineInstance e(lib, baseDir);
            ASSERT_EQ(e.createResult, 0);
            e.start(48000, 256);
            const int32_t transpose = e.slotNamed("A:Pch Transpose");
            ASSERT_GE(transpose, 0);
            // Twelve is added to the current transposition, so the test holds whatever
            // transposition the init voice starts with.
            const float up = e.get(transpose) + 12.0f;
            std::vector<EngineEvent> first = {noteOn(69, 0.8f, 64)};
            if (asEvent)
                first.insert(first.begin(), parameterEvent(transpose, up, 0));
            else
                ASSERT_EQ(e.set(transpose, up), 0);
            std::vector<float> l, r;
            e.play(0.6, l, r, first);
            EXPECT_EQ(e.get(transpose), up);
            // Measuring starts at sample 9600, which is 0.2 s at 48 kHz, skipping the attack.
            const double f = frequency(l, 9600, l.size(), 48000);
            // 880 Hz is A4's 440 Hz one octave up, accepted within 3 cents.
            EXPECT_LT(std::fabs(cents(f, 880.0)), 3.0) << (asEvent ? "event: " : "set: ") << f << " Hz";
        }
    });
}

}  // namespace
