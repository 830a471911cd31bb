// The 128-byte transport record a plug-in front-end fills before each block; the engine
// reads it. Positions are in quarter notes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace ostinel {

#pragma pack(push, 1)
struct TransportInfo {
    double songPositionSamples = 0.0;
    double sampleRate = 0.0;
    double systemTime = 0.0;         // VST3 hosts; 0 otherwise
    double ppqPosition = 0.0;
    double tempo = 120.0;
    double barStart = 0.0;
    double loopStart = 0.0;
    double loopEnd = 0.0;
    int32_t numerator = 4;
    int32_t denominator = 4;
    int32_t samplesToNextClock = 0;  // VST3 hosts; 0xFFFFFF when unknown
    uint8_t reserved0[8] = {};
    uint8_t playing = 0;
    uint8_t recording = 0;
    uint8_t loopActive = 0;
    uint8_t difference = 0;          // always 0
    uint8_t barLineInBlock = 0;
    uint8_t loopPointInBlock = 0;
    int16_t blockSize = 0;
    int32_t samplesToNextBar = 0;
    double barLength = 0.0;
    double blockLength = 0.0;        // quarter notes
    double previousPosition = 0.0;   // position at the previous dump
    uint8_t reserved1[8] = {};

    // 0 when the record can be used (always when not playing); else the first failed
    // check's code. A loop that cannot hold the position any more is switched off.
    int32_t validate();
    // Stores the block's size, rate and bar length, then derives the per-block fields
    // unless validate fails (the derived fields then keep their previous values; with a
    // log string and flags bit 0 clear the failure is dumped into it).
    bool update(int16_t blockSize, int32_t unused, std::string* log, uint32_t flags, double sampleRate);
    // One line describing the record (replacing out's content); true when code is 0.
    bool dump(int32_t code, std::string* out);
    // Plain functions of their arguments. The field samplesToNextBar holds the first one's
    // result for the current block, hence the different name.
    static int64_t samplesToNextBarOf(double tempo, double position, double barStart, int32_t numerator,
                                      int32_t denominator, double sampleRate);
    static int64_t samplesToNextBeat(double tempo, double position, double barStart, int32_t numerator,
                                     int32_t denominator, double sampleRate);
};
#pragma pack(pop)
static_assert(sizeof(TransportInfo) == 128);
static_assert(offsetof(TransportInfo, tempo) == 32);
static_assert(offsetof(TransportInfo, numerator) == 64);
static_assert(offsetof(TransportInfo, samplesToNextClock) == 72);
static_assert(offsetof(TransportInfo, playing) == 84);
static_assert(offsetof(TransportInfo, barLineInBlock) == 88);
static_assert(offsetof(TransportInfo, blockSize) == 90);
static_assert(offsetof(TransportInfo, samplesToNextBar) == 92);
static_assert(offsetof(TransportInfo, barLength) == 96);
static_assert(offsetof(TransportInfo, previousPosition) == 112);

}  // namespace ostinel
