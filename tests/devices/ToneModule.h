// A minimal instrument for the device tests: a sine at the pitch of the last note-on,
// silent after its note-off. It records the events each block brings, so a test can see
// where MIDI from a device lands. The real instrument needs the Ostinel engine, which these
// tests do not load; the device path under test is the same.
#pragma once

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <vector>

#include "saengine/Context.h"
#include "saengine/Module.h"

class ToneModule : public varnel::Module {
public:
    struct Seen {
        uint8_t status, data1, data2;
        int32_t offset;
        uint64_t block;
    };

    void processEvents(varnel::MidiEventList& events, float**, float** outputs, int32_t frames, int32_t) override
    {
        const double rate = m_dspInfo ? m_dspInfo->sampleRate : 48000.0;
        size_t next = 0;
        for (int32_t i = 0; i < frames; ++i) {
            for (; next < events.size() && events[next].sampleOffset <= i; ++next)
                apply(events[next]);
            float value = 0.0f;
            if (m_frequency > 0.0) {
                value = 0.25f * float(std::sin(m_phase));
                m_phase += 2.0 * M_PI * m_frequency / rate;
                if (m_phase > 2.0 * M_PI)
                    m_phase -= 2.0 * M_PI;
            }
            outputs[0][i] = value;
            outputs[1][i] = value;
        }
        {
            std::lock_guard<std::mutex> guard(m_lock);
            for (const auto& event : events)
                m_seen.push_back(Seen{event.status, event.data1, event.data2, event.sampleOffset, m_blocks.load()});
        }
        m_blocks.fetch_add(1);
    }

    std::vector<Seen> seen()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_seen;
    }
    uint64_t blocks() const { return m_blocks.load(); }

private:
    void apply(const ostinel::EngineMidiEvent& event)
    {
        const uint8_t kind = event.status & 0xF0;
        if (kind == 0x90 && event.data2 > 0)
            m_frequency = 440.0 * std::pow(2.0, (event.data1 - 69) / 12.0);
        else if (kind == 0x80 || kind == 0x90)
            m_frequency = 0.0;
    }

    double m_frequency = 0.0;
    double m_phase = 0.0;
    std::mutex m_lock;
    std::vector<Seen> m_seen;
    std::atomic<uint64_t> m_blocks{0};
};

// Period of a steady tone in samples: the median distance between rising zero crossings,
// so a block the server dropped under load does not move it.
inline double measuredPeriod(const float* samples, size_t count)
{
    std::vector<double> crossings;
    for (size_t i = 1; i < count; ++i) {
        if (samples[i - 1] < 0.0f && samples[i] >= 0.0f)
            crossings.push_back(double(i - 1) + samples[i - 1] / double(samples[i - 1] - samples[i]));
    }
    if (crossings.size() < 3)
        return 0.0;
    std::vector<double> periods;
    for (size_t i = 1; i < crossings.size(); ++i)
        periods.push_back(crossings[i] - crossings[i - 1]);
    std::nth_element(periods.begin(), periods.begin() + long(periods.size() / 2), periods.end());
    return periods[periods.size() / 2];
}
