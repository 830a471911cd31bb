// Test double of the chip host: two real emulators, the instrument controller on them, and a
// listener that records every report. It prepares the instrument the way the host does
// (reset the emulators, initInstrument, set the rates) and then plays blocks: events first,
// then renderEmulators.
#pragma once

#include "chip/YM_EGS_OPS_EMU.h"
#include "controller/ChipControllerListener.h"
#include "controller/ChipHWHook.h"
#include "controller/YM_EGS_OPS_CTRL.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

class RecordingListener : public ChipControllerListener {
public:
    struct Report {
        uint16_t id;
        int32_t kind;
        float value;
    };

    void parameterChanged(uint16_t id, int32_t kind, float value) override { reports.push_back({id, kind, value}); }
    void automSlotParameterChanged(int32_t slot, uint16_t id, int32_t kind, float value) override
    {
        slotReports.push_back({static_cast<uint16_t>(slot * 16 + id), kind, value});
    }
    void writeTextBlockTree(const char* text, int32_t key) override { texts[key] = text; }
    void notifyHost(HookRecord* record) override
    {
        if (record->kind == HookRecord::ShortMessage)
            hookMessages.push_back({record->message[0], record->message[1], record->message[2]});
        else
            hookSysex.emplace_back(record->data, record->data + record->length);
    }
    void sharedBlockChanged(void* block, int32_t, int32_t) override { changedBlocks.push_back(block); }
    void sendEightEntries(const uint8_t* table) override
    {
        std::array<uint8_t, 128> map;
        std::copy(table, table + 128, map.begin());
        keyMaps.push_back(map);
    }

    // The last report of `id` with `kind`; false when there is none.
    bool last(uint16_t id, int32_t kind, float& value) const
    {
        for (auto it = reports.rbegin(); it != reports.rend(); ++it)
            if (it->id == id && it->kind == kind) {
                value = it->value;
                return true;
            }
        return false;
    }
    size_t count(uint16_t id, int32_t kind) const
    {
        return static_cast<size_t>(
            std::count_if(reports.begin(), reports.end(), [&](const Report& r) { return r.id == id && r.kind == kind; }));
    }

    std::vector<Report> reports;
    std::vector<Report> slotReports;
    std::map<int, std::string> texts;
    std::vector<std::array<uint8_t, 128>> keyMaps;
    std::vector<std::array<uint8_t, 3>> hookMessages;  // as the hook record holds them
    std::vector<std::vector<uint8_t>> hookSysex;
    std::vector<void*> changedBlocks;
};

struct StereoBlock {
    std::vector<int32_t> left;
    std::vector<int32_t> right;

    long long peak(size_t from = 0) const
    {
        long long p = 0;
        for (size_t i = from; i < left.size(); ++i)
            p = std::max({p, std::llabs(static_cast<long long>(left[i])), std::llabs(static_cast<long long>(right[i]))});
        return p;
    }
};

class InstrumentHost {
public:
    static constexpr int kRateIndex = 0;

    InstrumentHost()
    {
        for (ChipEmu* e : emulators)
            e->resetChip(4096);
        controller.initInstrument();
        const double clock = emuA.getInfo()->supportedRates[kRateIndex];
        frameRate = clock / static_cast<double>(emuA.getInfo()->clockDivider);
        controller.setSampleRates(kRateIndex, frameRate, clock);
        // Rate index 0 is the summed output: one frame per voice sample.
        for (ChipEmu* e : emulators)
            e->setChipParam(32, kRateIndex == 0 ? 1.0f : 0.0f);
    }

    // One host block: the transport, then renders of at most 512 frames.
    StereoBlock render(size_t frames)
    {
        StereoBlock out;
        out.left.assign(frames, 0);
        out.right.assign(frames, 0);
        controller.mediaCommand(0, 120.0);
        for (size_t done = 0; done < frames;) {
            const size_t n = std::min<size_t>(512, frames - done);
            int32_t* buffers[2] = {out.left.data() + done, out.right.data() + done};
            controller.renderEmulators(buffers, 2, static_cast<int32_t>(n));
            done += n;
        }
        return out;
    }
    StereoBlock renderSeconds(double seconds) { return render(static_cast<size_t>(seconds * frameRate)); }

    void midi(uint8_t status, uint8_t data1, uint8_t data2) { controller.midiMessage(status, data1, data2); }
    void noteOn(int key, int channel = 0, int velocity = 100)
    {
        midi(static_cast<uint8_t>(0x90 | channel), static_cast<uint8_t>(key), static_cast<uint8_t>(velocity));
    }
    void noteOff(int key, int channel = 0) { midi(static_cast<uint8_t>(0x80 | channel), static_cast<uint8_t>(key), 0); }
    // Host parameter ids 384-1279 carry the synth ids 0-895.
    static constexpr uint32_t kFirstSynthHostId = 384;
    void setHostParameter(uint32_t hostId, float value) { controller.setParameter(hostId - kFirstSynthHostId, value); }

    YM_EGS_OPS_EMU emuA;
    YM_EGS_OPS_EMU emuB;
    std::vector<ChipEmu*> emulators{&emuA, &emuB};
    RecordingListener listener;
    YM_EGS_OPS_CTRL controller{&emulators, &listener};
    double frameRate = 0.0;
};

// Frequency of a signal from its rising zero crossings (linearly interpolated), over the
// samples from `from` on. 0 when fewer than two crossings are found.
inline double measureFrequency(const std::vector<int32_t>& frames, size_t from, double frameRate)
{
    std::vector<double> samples(frames.begin() + static_cast<std::ptrdiff_t>(std::min(from, frames.size())), frames.end());
    double first = -1.0;
    double last = -1.0;
    int crossings = 0;
    for (size_t i = 1; i < samples.size(); ++i) {
        if (samples[i - 1] < 0.0 && samples[i] >= 0.0) {
            const double t = static_cast<double>(i - 1) + (-samples[i - 1]) / (samples[i] - samples[i - 1]);
            if (first < 0.0)
                first = t;
            last = t;
            ++crossings;
        }
    }
    if (crossings < 2)
        return 0.0;
    return (crossings - 1) * frameRate / (last - first);
}

inline double centsBetween(double f, double reference) { return 1200.0 * std::log2(f / reference); }

// The controller on two recording chips, for tests that look at register traffic.
#include "RecordingChip.h"

class RecordingInstrument {
public:
    RecordingInstrument() { controller.initInstrument(); }

    // Envelope-chip (chip 0) or operator-chip (chip 1) writes of layer `layer` since the last clear.
    std::vector<RecordingChip::Event> writes(int layer) const
    {
        std::vector<RecordingChip::Event> out;
        for (const auto& e : chips[layer].log)
            if (e.kind == RecordingChip::Event::Write)
                out.push_back(e);
        return out;
    }
    void clear()
    {
        for (RecordingChip& c : chips)
            c.log.clear();
    }

    RecordingChip chips[2];
    std::vector<ChipEmu*> emulators{&chips[0], &chips[1]};
    RecordingListener listener;
    YM_EGS_OPS_CTRL controller{&emulators, &listener};
};
