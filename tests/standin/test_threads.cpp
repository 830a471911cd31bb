// What the audio thread may rely on: the PROCESS opcodes allocate nothing once running,
// a host whose callback throws does not bring the engine down, and a callback withdrawn
// on the main thread is not called from the audio thread after.
#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <stdexcept>
#include <thread>

#include "EngineHost.h"

namespace {

// Counts allocations made while counting is on, in every library of this process.
std::atomic<bool> g_counting{false};
std::atomic<long> g_allocations{0};

void* allocate(std::size_t size)
{
    if (g_counting.load(std::memory_order_relaxed))
        g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

using namespace standin_test;

namespace {

TEST(Threads, ProcessOpcodesAllocateNothing)
{
    withEngine([](EngineLibrary& lib, const std::string& baseDir) {
        EngineInstance e(lib, baseDir);
        ASSERT_EQ(e.createResult, 0);
        ASSERT_EQ(e.registerHost(), 0);
        e.start(48000, 256);
        const int32_t level = e.slotNamed("A:OP1 EnvLevel2");
        std::vector<float> l(2048), r(2048);
        float* outs[2] = {l.data(), r.data()};
        EngineProcessInfo info;
        info.version = 2;
        info.events = e.buffer.get();
        info.outputs = outs;
        info.frames = 1000;  // split into blocks of 256
        TransportInfo transport;
        info.transport = &transport;
        auto round = [&](int i) {
            e.buffer->count = 0;
            e.buffer->events[e.buffer->count++] = noteOn(48 + i % 24, 0.8f, 10);
            e.buffer->events[e.buffer->count++] = noteOff(48 + (i + 12) % 24, 500);
            e.buffer->events[e.buffer->count++] = parameterEvent(level, float(i % 99), 700);
            EngineEvent program;
            program.kind = EVENT_RAW_MIDI;
            program.midi[0] = 0xC0;
            program.midi[1] = uint8_t(i % 32);
            program.midi[3] = 1;
            program.sampleOffset = 900;
            e.buffer->events[e.buffer->count++] = program;
            EXPECT_EQ(e.call(ENGINE_PROCESS_BLOCK_V2, &info), 0);
            EXPECT_EQ(e.set(level, float(i % 50)), 0);
            float v = 0.0f;
            EXPECT_EQ(e.call(ENGINE_GET_PARAMETER, &v, nullptr, level), 0);
            e.midi->count = 1;
            e.midi->events[0] = midiEvent(0x90, uint8_t(60 + i % 12), 90, 5);
            EXPECT_EQ(e.call(ENGINE_PROCESS, e.midi.get(), outs, 300), 0);
            info.version = 1;
            info.events = e.midi.get();
            EXPECT_EQ(e.call(ENGINE_PROCESS_BLOCK, &info), 0);
            info.version = 2;
            info.events = e.buffer.get();
        };
        for (int i = 0; i < 20; ++i)  // warm up: every path once
            round(i);
        // The engine reports to the host from inside the audio calls: the host's own
        // record has its room before counting starts.
        e.host.calls.clear();
        e.host.calls.reserve(size_t(1) << 18);
        g_allocations = 0;
        g_counting = true;
        for (int i = 0; i < 200; ++i)
            round(i);
        g_counting = false;
        EXPECT_EQ(g_allocations.load(), 0);
        // The count sees the engine's own allocations (a main-thread call that makes some).
        g_counting = true;
        void* data = nullptr;
        int32_t size = 0;
        EXPECT_EQ(e.call(ENGINE_GET_CHUNK, &data, &size), 0);
        g_counting = false;
        EXPECT_GT(g_allocations.load(), 0);
        // The host heard the instrument's changes from the audio calls themselves.
        EXPECT_GT(e.host.count(HOST_PARAMETER_VALUE), 0u);
        EXPECT_LT(e.host.calls.size(), e.host.calls.capacity());
    });
}

int32_t throwingCallback(int32_t, void*, void*, int32_t, int32_t, int32_t, void*, float)
{
    throw std::runtime_error("host failure");
}

TEST(Threads, AThrowingHostCallbackStopsAtTheEngine)
{
    withEngine([](EngineLibrary& lib, const std::string& baseDir) {
        EngineInstance a(lib, baseDir);
        ASSERT_EQ(a.createResult, 0);
        void* data = nullptr;
        int32_t size = 0;
        ASSERT_EQ(a.call(ENGINE_GET_CHUNK, &data, &size), 0);
        const std::vector<uint8_t> chunk(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);

        EngineInstance e(lib, baseDir);
        ASSERT_EQ(e.createResult, 0);
        ASSERT_EQ(e.call(ENGINE_SET_HOST_CALLBACK, reinterpret_cast<void*>(&throwingCallback), nullptr,
                         kHostFlagsWrapperDefault),
                  0);
        ASSERT_EQ(e.registerHost(), 0);
        EXPECT_EQ(e.call(ENGINE_SET_CHUNK, const_cast<uint8_t*>(chunk.data()), nullptr, int32_t(chunk.size())), 0);
        // The other host still heard of it.
        EXPECT_EQ(e.host.count(HOST_PARAMETERS_CHANGED), 1u);
    });
}

// The owner of a callback that the main thread registers and withdraws.
struct CallbackOwner {
    std::atomic<bool> gone{false};
    std::atomic<int> calls{0};
    std::atomic<int> callsWhenGone{0};
};

int32_t ownedCallback(int32_t, void*, void*, int32_t, int32_t, int32_t, void* user, float)
{
    auto* owner = static_cast<CallbackOwner*>(user);
    ++owner->calls;
    if (owner->gone)
        ++owner->callsWhenGone;
    // A slow host: a delivery stays under way while the main thread withdraws.
    for (int i = 0; i < 20; ++i)
        std::this_thread::yield();
    return 0;
}

// Blocks with program changes make the audio thread deliver reports while the main thread
// registers and withdraws callbacks: once a withdrawal returns, its owner may go.
TEST(Threads, AWithdrawnCallbackIsNotCalledAfterItsWithdrawalReturns)
{
    withEngine([](EngineLibrary& lib, const std::string& baseDir) {
        EngineInstance e(lib, baseDir);
        ASSERT_EQ(e.createResult, 0);
        e.start(48000, 64);
        std::atomic<bool> stop{false};
        std::thread audio([&] {
            for (int block = 0; !stop; ++block) {
                EngineEvent program;
                program.kind = EVENT_RAW_MIDI;
                program.midi[0] = 0xC0;
                program.midi[1] = uint8_t(block % 8);
                program.midi[3] = 1;
                EXPECT_EQ(e.blockV2(64, {program}), 0);
            }
        });
        constexpr int kOwners = 200;
        std::unique_ptr<CallbackOwner[]> owners(new CallbackOwner[kOwners]);
        for (int n = 0; n < kOwners; ++n) {
            CallbackOwner& owner = owners[size_t(n)];
            EXPECT_EQ(e.call(ENGINE_SET_HOST_CALLBACK, reinterpret_cast<void*>(&ownedCallback), &owner,
                             kHostFlagsController),
                      0);
            while (owner.calls == 0 && n % 2 == 0)
                std::this_thread::yield();
            EXPECT_EQ(e.call(ENGINE_REMOVE_HOST_CALLBACK, reinterpret_cast<void*>(&ownedCallback), &owner), 0);
            owner.gone = true;
        }
        stop = true;
        audio.join();
        for (int n = 0; n < kOwners; ++n)
            EXPECT_EQ(owners[size_t(n)].callsWhenGone.load(), 0) << n;
    });
}

}  // namespace
