/*
 * Packs each MIDI or SysEx message into a stack HookRecord and hands its address to the listener's
 * notifyHost; without a listener the message is dropped.
 */
#include "controller/ChipHWHook.h"

#include "controller/ChipControllerListener.h"

void ChipHWHookEngineSDK::send(HookRecord& record)
{
    if (engineHook)
        engineHook->notifyHost(&record);
}

void ChipHWHookEngineSDK::sendMidi(uint8_t a, uint8_t b, uint8_t c)
{
    HookRecord record;
    record.kind = HookRecord::ShortMessage;
    record.length = 4;
    // Callers pass (data1, data2, status), so c becomes the status byte.
    record.message[0] = c;
    record.message[1] = a;
    record.message[2] = b;
    send(record);
}

void ChipHWHookEngineSDK::sendSysex(const uint8_t* data, size_t length)
{
    HookRecord record;
    record.kind = HookRecord::Sysex;
    record.length = length;
    record.port = static_cast<uint64_t>(port);
    record.data = data;
    send(record);
}

void ChipHWHookEngineSDK::shutdown(int32_t* result)
{
    if (result)
        *result = 0;
}
