// MIDI and SysEx for an attached hardware instrument leave the controller through a
// hook. The engine-side hook packs each message into a tagged record and hands it to the
// chip host, which passes it to the hosting engine. The hook's thread is never started.
#pragma once

#include "VNL/Threads.h"

#include <cstddef>
#include <cstdint>

class ChipControllerListener;

// One message for the hardware, built on the stack for one call (little-endian).
struct HookRecord {
    static constexpr uint64_t kTag = 2123;
    enum Kind : uint64_t { ShortMessage = 0, Sysex = 1 };

    uint64_t tag = kTag;
    uint64_t kind = ShortMessage;
    uint64_t length = 0;          // 4 for a short message, else the SysEx length
    uint64_t port = 0;            // SysEx port; 0 for short messages
    const uint8_t* data = nullptr; // SysEx bytes (the caller's memory, valid during the call)
    uint8_t message[4] = {};      // status, data1, data2, 0 for a short message
    uint32_t reserved = 0;
};
static_assert(sizeof(HookRecord) == 48, "the hook record crosses to the hosting engine: 48 bytes");
static_assert(offsetof(HookRecord, tag) == 0 && offsetof(HookRecord, kind) == 8 && offsetof(HookRecord, length) == 16 &&
              offsetof(HookRecord, port) == 24 && offsetof(HookRecord, data) == 32 &&
              offsetof(HookRecord, message) == 40 && offsetof(HookRecord, reserved) == 44);

class ChipHWHook : public varnel::ThreadDetached {
public:
    ChipHWHook() : varnel::ThreadDetached(false, nullptr) {}

    void onExit() override {}
    virtual void poll() = 0;
    // The bytes as the caller passes them; the controller passes (data1, data2, status).
    virtual void sendMidi(uint8_t a, uint8_t b, uint8_t c) = 0;
    virtual void sendSysex(const uint8_t* data, size_t length) = 0;
    virtual uint32_t state() = 0;
    virtual void setPort(int64_t value) { (void)value; }
    // Ends the hook's use; writes 0 to result.
    virtual void shutdown(int32_t* result) = 0;
};

class ChipHWHookEngineSDK : public ChipHWHook {
public:
    explicit ChipHWHookEngineSDK(ChipControllerListener* listener) : engineHook(listener) {}

    void* entry() override { return nullptr; }
    void poll() override {}
    void sendMidi(uint8_t a, uint8_t b, uint8_t c) override;
    void sendSysex(const uint8_t* data, size_t length) override;
    uint32_t state() override { return 0xFFFFFFFF; }
    void setPort(int64_t value) override { port = value; }
    void shutdown(int32_t* result) override;

    ChipControllerListener* engineHook; // not owned
    int64_t port = 0;

private:
    void send(HookRecord& record);
};
