// The pieces both plug-in formats' report property tests share: the seeds to run, a
// deterministic random source, an audio thread run in lockstep with the test's thread,
// banks whose voices all differ, and what the instrument holds after the host's actions.
//
// The property: a host session drawn from a seed (engine reports, refusing or missing
// output lists, the host's own values, state saves and loads, flushes, restarts, stops and
// resets) reaches quiet points at which, for every parameter, what the host was told, the
// plug-in's own value and the instrument's value are one value.
//
// Seeds: NUVA_REPORT_SEED=N runs seed N alone (with every step printed), NUVA_REPORT_SEEDS=n
// runs seeds 1..n, and without either a fixed set runs (smaller under the sanitizers).
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "StateChunk.h"

namespace nuva_test::report_property {

// Seeds run by default: a whole session takes 50 to 100 ms in the normal build and about
// ten times as long under the sanitizers.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define NUVA_REPORT_PROPERTY_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define NUVA_REPORT_PROPERTY_SANITIZED 1
#endif
#endif
#ifdef NUVA_REPORT_PROPERTY_SANITIZED
inline constexpr uint64_t kDefaultSeeds = 12;
#else
inline constexpr uint64_t kDefaultSeeds = 48;
#endif

// A threaded session's call that has not returned within this is stuck: far beyond any
// call's time, even under the sanitizers on a loaded machine, so it fires only on a hang.
#ifdef NUVA_REPORT_PROPERTY_SANITIZED
inline constexpr std::chrono::milliseconds kStuckLimit{60000};
#else
inline constexpr std::chrono::milliseconds kStuckLimit{15000};
#endif

struct SeedChoice {
    std::vector<uint64_t> seeds;
    bool single = false;  // one seed asked for by name: its steps are printed
};

inline SeedChoice seedsToRun(uint64_t defaultCount = kDefaultSeeds)
{
    SeedChoice choice;
    if (const char* one = std::getenv("NUVA_REPORT_SEED"); one != nullptr && *one != '\0') {
        choice.seeds.push_back(std::strtoull(one, nullptr, 10));
        choice.single = true;
        return choice;
    }
    uint64_t count = defaultCount;
    if (const char* many = std::getenv("NUVA_REPORT_SEEDS"); many != nullptr && *many != '\0')
        count = std::strtoull(many, nullptr, 10);
    for (uint64_t seed = 1; seed <= count; ++seed)
        choice.seeds.push_back(seed);
    return choice;
}

// splitmix64: the same sequence on every platform and standard library.
class Random
{
public:
    // Seeds start far apart in the sequence (seed n and n+1 share no stretch of it).
    explicit Random(uint64_t seed) : m_state(mix(seed ^ 0x6A09E667F3BCC909ull)) {}
    uint64_t next() { return mix(m_state += 0x9E3779B97F4A7C15ull); }
    // 0 .. n-1
    uint32_t below(uint32_t n) { return n == 0 ? 0 : uint32_t(next() % n); }
    // lo .. hi
    int32_t between(int32_t lo, int32_t hi) { return lo + int32_t(below(uint32_t(hi - lo + 1))); }
    bool percent(uint32_t p) { return below(100) < p; }
    // An index drawn by weight.
    size_t pick(std::initializer_list<uint32_t> weights)
    {
        uint32_t total = 0;
        for (uint32_t w : weights)
            total += w;
        uint32_t r = below(total);
        size_t i = 0;
        for (uint32_t w : weights) {
            if (r < w)
                return i;
            r -= w;
            ++i;
        }
        return 0;
    }

private:
    static uint64_t mix(uint64_t z)
    {
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }

    uint64_t m_state;
};

// The host's audio thread. The test's thread (the host's main thread) hands it each call
// and waits for it to return, so thread identities are real while the order of everything
// stays the seed's.
class LockstepThread
{
public:
    LockstepThread() : m_thread([this] { loop(); }) {}
    ~LockstepThread()
    {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_quit = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }
    LockstepThread(const LockstepThread&) = delete;
    LockstepThread& operator=(const LockstepThread&) = delete;

    std::thread::id id() const { return m_thread.get_id(); }

    // Runs call on the audio thread and returns when it has.
    void run(const std::function<void()>& call)
    {
        std::unique_lock<std::mutex> guard(m_lock);
        m_call = &call;
        m_done = false;
        m_wake.notify_all();
        m_wake.wait(guard, [this] { return m_done; });
        m_call = nullptr;
    }

private:
    void loop()
    {
        std::unique_lock<std::mutex> guard(m_lock);
        for (;;) {
            m_wake.wait(guard, [this] { return m_quit || (m_call != nullptr && !m_done); });
            if (m_quit)
                return;
            (*m_call)();
            m_done = true;
            m_wake.notify_all();
        }
    }

    std::mutex m_lock;
    std::condition_variable m_wake;
    const std::function<void()>* m_call = nullptr;
    bool m_done = true;
    bool m_quit = false;
    std::thread m_thread;
};

inline constexpr int kBankSlots = 32;
// Names of a layer's parameters begin so, in both formats.
inline constexpr const char* kLayerPrefix[2] = {"A:", "B:"};

// A state chunk whose first two banks (the layers' banks) hold 32 different voices, drawn
// from a fixed seed: a program change or a bank patch then changes most of a layer's
// parameters, so a stale report of any of them shows. Names and extension areas stay.
inline std::vector<uint8_t> withDistinctVoices(const std::vector<uint8_t>& chunk, std::string& why)
{
    standin::StateImage image;
    if (!standin::decodeState(chunk.data(), chunk.size(), image, why))
        return {};
    Random random(20240611);
    for (size_t bank = 0; bank < 2; ++bank) {
        if (!image.banks[bank]) {
            why = "the state holds no image of bank " + std::to_string(bank);
            return {};
        }
        std::vector<uint8_t>& bytes = *image.banks[bank];
        for (size_t voice = 0; voice < size_t(kBankSlots); ++voice)
            for (size_t at = 0; at < 118; ++at)  // the packed voice up to its name
                bytes[voice * 128 + at] = uint8_t(random.below(100));
    }
    return standin::encodeState(image);
}

// Per layer and bank slot, the value of every parameter the layer's patch sets, its bank
// patch included: what a layer shows after loading that slot. Learned from a session with
// no refusals, in the format's own values.
struct VoiceTable {
    std::array<std::array<std::map<uint32_t, double>, kBankSlots>, 2> layer;
};

// Builds the table from what a plain session showed after selecting slot s in both
// layers, for each s; names gives every parameter's name. Says what is wrong when
// parameters outside the layers changed with the slot too (the model below would not
// know them).
inline std::string learnVoiceTable(const std::map<uint32_t, std::string>& names,
                                   const std::array<std::map<uint32_t, double>, kBankSlots>& shown, VoiceTable& table)
{
    std::ostringstream why;
    for (const auto& [id, name] : names) {
        int layer = -1;
        for (int l = 0; l < 2; ++l)
            if (name.rfind(kLayerPrefix[l], 0) == 0)
                layer = l;
        for (int s = 0; s < kBankSlots; ++s) {
            const auto value = shown[size_t(s)].find(id);
            if (value == shown[size_t(s)].end()) {
                why << "no value of " << name << " for slot " << s << "\n";
                continue;
            }
            if (layer >= 0)
                table.layer[size_t(layer)][size_t(s)][id] = value->second;
            else if (value->second != shown[0].at(id))
                why << name << " changes with the bank slot (" << shown[0].at(id) << ", slot " << s << " "
                    << value->second << ")\n";
        }
    }
    return why.str();
}

// What the instrument holds, by parameter id in the format's own values, as the host's
// actions decide it: the values it started with, a program change selecting its slot in
// both layers, a bank patch the host selects (the layer then plays that slot's voice), the
// host's other values, and a state load bringing back what was saved. Told from the host's
// actions because nothing reads the instrument's own values back: the engine's slots hold
// the values the instrument reported (the copy a stale report overwrites), and the engine
// plug-in's value snapshot is the one it made when prepared.
class InstrumentModel
{
public:
    InstrumentModel(std::map<uint32_t, double> start, const VoiceTable& table)
        : values(std::move(start)), m_table(&table)
    {
    }

    void programChange(int program)
    {
        for (int layer = 0; layer < 2; ++layer)
            selectSlot(layer, program & (kBankSlots - 1));
    }
    void selectSlot(int layer, int slot)
    {
        for (const auto& [id, value] : m_table->layer[size_t(layer)][size_t(slot)])
            values[id] = value;
    }
    void hostValue(uint32_t id, double value) { values[id] = value; }

    std::map<uint32_t, double> values;

private:
    const VoiceTable* m_table;
};

// One parameter the host sets itself: its name in each format, the layer whose patch it
// belongs to (-1: none), and the whole values it draws.
struct HostParameter {
    const char* clapName;
    const char* vst3Title;
    int layer;
    int32_t lowest;
    int32_t highest;
    uint32_t weight;
};

// The layers' bank patches first (each decides its layer's whole voice, and the host sets
// them most), then an instance setting and a voice field of each layer.
inline constexpr HostParameter kHostParameters[] = {
    {"A: Bank Patch", "A: : Bank Patch", 0, 0, 31, 55},
    {"B: Bank Patch", "B: : Bank Patch", 1, 0, 31, 10},
    {"Fine Tune", "Fine Tune", -1, -100, 100, 8},
    {"High-Pass Cutoff", "High-Pass Cutoff", -1, 0, 1000, 5},
    {"A:OP1 Volume", "A:Operator 1 : Volume", 0, 0, 99, 12},
    {"B:OP3 EnvRate2", "B:Operator 3 : EnvRate2", 1, 0, 99, 10},
};
// kHostParameters[layer] is that layer's bank patch.
inline constexpr size_t kBankPatch[2] = {0, 1};

// A bank patch and a field of its layer's voice set at one time: which comes first decides
// the field.
inline bool orderMatters(size_t a, size_t b)
{
    const int layer = kHostParameters[a].layer;
    return layer >= 0 && layer == kHostParameters[b].layer && (a == kBankPatch[layer] || b == kBankPatch[layer]);
}

inline size_t pickHostParameter(Random& random)
{
    uint32_t total = 0;
    for (const HostParameter& p : kHostParameters)
        total += p.weight;
    uint32_t r = random.below(total);
    for (size_t i = 0; i < std::size(kHostParameters); ++i) {
        if (r < kHostParameters[i].weight)
            return i;
        r -= kHostParameters[i].weight;
    }
    return 0;
}

// The first failure of a session: where, and what differed.
struct Failure {
    bool failed = false;
    std::string text;

    void set(uint64_t seed, size_t step, const std::string& what)
    {
        if (failed)
            return;
        failed = true;
        std::ostringstream out;
        out << "seed " << seed << ", step " << step << ": " << what;
        text = out.str();
    }
};

inline std::string number(double v)
{
    std::ostringstream out;
    out << v;
    return out.str();
}

// A parameter's three values at a quiet point.
struct Reading {
    double told;        // what the host was told
    double own;         // what the plug-in answers
    double instrument;  // what the host's actions give the instrument
};

// What both formats' sessions share: the seed's random source, the printed steps, the
// first failure, the round of steps and quiet points, and the check at a quiet point.
class SessionBase
{
protected:
    SessionBase(uint64_t seed, Failure& failure, bool trace)
        : m_seed(seed), m_random(seed), m_failure(failure), m_trace(trace)
    {
    }

    void say(size_t step, const std::string& what) const
    {
        if (m_trace)
            std::fprintf(stderr, "  step %zu: %s\n", step, what.c_str());
    }
    void fail(size_t step, const std::string& what) { m_failure.set(m_seed, step, what); }
    // A rule the plug-in broke at the host during the step fails it.
    void takeFaults(size_t step, std::vector<std::string>& faults)
    {
        if (!faults.empty())
            fail(step, faults.front());
        faults.clear();
    }

    // 30 to 69 steps, a quiet point after every 3 to 12 and after the last, until the first
    // failure. (A session shows only its first fault: many short sessions show more kinds.)
    template <typename Step, typename Quiet>
    void runSteps(Step&& step, Quiet&& quiet)
    {
        const size_t steps = 30 + m_random.below(40);
        size_t nextQuiet = 3 + m_random.below(10);
        for (size_t k = 1; k <= steps && !m_failure.failed; ++k) {
            step(k);
            if (!m_failure.failed && (k == nextQuiet || k == steps)) {
                quiet(k);
                nextQuiet = k + 3 + m_random.below(10);
            }
        }
    }

    // Every parameter's three values agree within tolerance: what the host was told (told),
    // the plug-in's own (own(id)) and the instrument's (model); and no gesture is open. Else
    // the step fails with the first few that differ, shown by show(id, value).
    template <typename Own, typename Show>
    void expectAgreement(size_t step, const std::map<uint32_t, std::string>& names,
                         const std::map<uint32_t, double>& told, Own&& own, const InstrumentModel& model, Show&& show,
                         double tolerance, const std::set<uint32_t>& open)
    {
        const auto valueIn = [](const std::map<uint32_t, double>& values, uint32_t id) {
            const auto at = values.find(id);
            return at != values.end() ? at->second : NAN;
        };
        std::ostringstream differ;
        size_t count = 0;
        for (const auto& [id, name] : names) {
            const Reading r{valueIn(told, id), own(id), valueIn(model.values, id)};
            if (std::fabs(r.told - r.own) <= tolerance && std::fabs(r.own - r.instrument) <= tolerance)
                continue;
            if (count++ < 4)
                differ << (count > 1 ? "; " : "") << "parameter " << id << " (" << name << ") told " << show(id, r.told)
                       << ", plug-in " << show(id, r.own) << ", instrument " << show(id, r.instrument);
        }
        if (count != 0) {
            if (count > 4)
                differ << "; " << count << " parameters differ";
            fail(step, differ.str());
        } else if (!open.empty()) {
            fail(step, "gesture left open on " + std::to_string(*open.begin()));
        }
    }

    // The host saves a state: its bytes, with what the instrument held then.
    void saveState(size_t step, std::vector<uint8_t> bytes, const InstrumentModel& model)
    {
        say(step, "state save " + std::to_string(m_saves.size()));
        m_saves.push_back({std::move(bytes), model.values});
    }
    // The host loads one of the states it saved (the first is the start); the instrument
    // then holds what it held when that state was saved.
    template <typename Load>
    void loadState(size_t step, Load&& load, InstrumentModel& model)
    {
        const size_t which = m_random.below(uint32_t(m_saves.size()));
        say(step, "state load " + std::to_string(which));
        if (!load(m_saves[which].bytes))
            fail(step, "state " + std::to_string(which) + " did not load");
        model.values = m_saves[which].values;
    }

    const uint64_t m_seed;
    Random m_random;
    Failure& m_failure;
    const bool m_trace;

private:
    struct Saved {
        std::vector<uint8_t> bytes;
        std::map<uint32_t, double> values;
    };
    std::vector<Saved> m_saves;
};

// Runs session(seed, failure, trace) for every chosen seed; each failing seed is one test
// failure naming it and how to replay it alone.
inline void runSeeds(const std::function<void(uint64_t, Failure&, bool)>& session,
                     uint64_t defaultCount = kDefaultSeeds)
{
    const SeedChoice choice = seedsToRun(defaultCount);
    size_t failing = 0;
    for (uint64_t seed : choice.seeds) {
        Failure failure;
        session(seed, failure, choice.single);
        if (::testing::Test::HasFatalFailure())
            return;
        if (failure.failed) {
            ++failing;
            ADD_FAILURE() << failure.text << "\n(the instrument's value: the one the host's actions give it; replay: "
                          << "NUVA_REPORT_SEED=" << seed << ")";
        }
    }
    if (failing != 0)
        std::fprintf(stderr, "%zu of %zu seeds failed\n", failing, choice.seeds.size());
}

}  // namespace nuva_test::report_property
