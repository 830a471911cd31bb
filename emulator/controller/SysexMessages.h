// System-exclusive messages of the instrument (manufacturer byte 0x43): the classifier for
// incoming messages, the checks that decide whether a message really holds its payload, the
// builders for the messages sent to an attached hardware instrument, and the map between the
// instrument's parameter numbers and the local parameter rows.
//
// A message span starts at the manufacturer byte (the 0xF0 before it is not part of it);
// byte n counts from there. Bulk dumps: byte 2 format, bytes 3-4 byte count (7 bits each),
// payload from byte 5, checksum byte after the payload.
#pragma once

#include "controller/PatchRecord.h"

#include <cstddef>
#include <cstdint>
#include <string>

constexpr uint8_t kSysexStart = 0xF0;
constexpr uint8_t kSysexEnd = 0xF7;
constexpr uint8_t kSysexManufacturer = 0x43;

// Message types of the classifier; bulk formats keep their format number.
enum SysexType : int32_t {
    SysexSingleVoice = 0,
    SysexPerformance = 1,
    SysexPerformanceBank = 2,
    SysexEditBuffer = 5,
    SysexEditBufferBank = 6,
    SysexVoiceBank = 9,
    SysexUniversal = 126,
    SysexAcknowledge = 125,
    SysexDumpRequest = 32,
    SysexParameterChange = 255,
    SysexUnusable = 9999,
};

struct ParsedSysex {
    const uint8_t* data = nullptr;  // the 0x43 byte; null when the message is not the instrument's
    size_t length = 0;              // bytes of the span from data
    int32_t type = SysexUnusable;
    std::string message;            // what is wrong with the message; empty when nothing
};

// Classifies one span. Never rejects silently: an unusable message carries its reason. A
// known format with a wrong checksum keeps its type and says "Bad checksum!".
ParsedSysex parseDx7Sysex(const uint8_t* span, size_t length);

// The byte count of a bulk dump span (bytes 3-4); 0 when the span is shorter than 5 bytes.
uint32_t sysexByteCount(const uint8_t* span, size_t length);

// True when the classified message holds everything its type is used for: a voice bank needs
// count 4096 and the whole payload (4101 bytes), a single voice its 155 payload bytes, a
// parameter change bytes 0-4, a dump request bytes 0-2. Other types never hold a payload.
// A message that fails is not used; its classifier text says why.
bool sysexHoldsPayload(const ParsedSysex& parsed);

// ---- Builders: complete messages, 0xF0 and 0xF7 included, channel nibble 0 ---------------
constexpr size_t kBulkDumpSize = 4104;
constexpr size_t kSingleVoiceDumpSize = 163;
constexpr size_t kParameterChangeSize = 7;
constexpr size_t kDumpRequestSize = 5;

// (-(sum of the bytes)) & 0x7F; 0 for no bytes.
uint8_t sysexChecksum(const uint8_t* data, size_t length);

// The 32 packed voices of a bank as a voice-bank dump. False (nothing written) when bank or
// out is null.
bool buildBulkDump(const PatchRecord bank[kBankSlots], uint8_t out[kBulkDumpSize]);
// The same message around a bare 4096-byte bank image.
void bankDumpFromRaw(const uint8_t payload[kBankPayloadSize], uint8_t out[kBulkDumpSize]);
void buildSingleVoiceDump(const PatchRecord& patch, uint8_t out[kSingleVoiceDumpSize]);
void buildParameterChange(int byte3, int byte4, int value, uint8_t out[kParameterChangeSize]);
void buildFunctionParameterChange(int parameter, int value, uint8_t out[kParameterChangeSize]);
void buildDumpRequest(int format, uint8_t out[kDumpRequestSize]);

uint8_t minByte(int a, int b);

// ---- Parameter numbers ---------------------------------------------------------------
constexpr int kSysexOperatorParameters = 21;   // per operator block, operator 6 first
constexpr int kSysexOperatorOnParameter = 155;  // bit k: operator block k sounds

// One parameter edit that a received parameter change makes on a layer: local id
// (256 x layer + row, + 32 x block for operator rows) and the value in its displayed form.
struct SysexParameterEdit {
    int local = 0;
    int value = 0;
};

// Turns a received parameter change (bytes 2-4 of its span) into edits of `layer`: one edit
// for parameters 0-144 that have a row, six "Mute" edits for parameter 155, none for any other
// parameter or for a layer outside 0-1. Returns the number of edits written to out.
int decodeSysexParameterChange(uint8_t byte2, uint8_t byte3, uint8_t byte4, unsigned layer,
                               SysexParameterEdit out[PatchRecord::kOperators]);

// The parameter change that reports a local edit to the hardware: `local` is a layer-local id
// (0-255) and value its displayed form; the "Mute" row reports the operator-on bits of patch.
// False for rows without a parameter number.
struct SysexParameterSend {
    int number = 0;
    int value = 0;
};
bool encodeSysexParameterChange(int local, int value, const PatchRecord& patch, SysexParameterSend& out);
// Bit k set when operator block k is not muted.
uint8_t operatorOnBits(const PatchRecord& patch);
