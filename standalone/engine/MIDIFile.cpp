/*
 * Holds a parsed MIDI file: per-track events keyed by time, a merged track, tempo and
 * time-signature maps, and a list of bars. load and loadFromMemory each hand an open stream to the
 * reader. finalize takes the file length from the longest track, merges the tracks and divides the
 * length into bars, which findBar then searches.
 */
#include "saengine/MIDIFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <iostream>

#include "VNL/Log.h"
#include "saengine/MIDIFileReader.h"

namespace varnel {

void Vmds_midiEvent::print() { std::cout << "MIDIEVENT BASE!!! ERROR"; }

void Vmds_note::fill(uint8_t& s, uint8_t& d1, uint8_t& d2) const
{
    // Status is 0x90 for on or 0x80 for off, plus the channel. Velocity is a fraction: 0.5 gives
    // int(63.5 + 0.5) = 64, and any value from 1.0 up gives 127.
    s = uint8_t((on ? 0x90 : 0x80) + channel);
    d1 = uint8_t(key);
    d2 = velocity >= 1.0 ? 127 : uint8_t(int32_t(velocity * 127.0 + 0.5));
}

void Vmds_simple::fill(uint8_t& s, uint8_t& d1, uint8_t& d2) const
{
    s = uint8_t(status + channel);
    d1 = uint8_t(data1);
    d2 = uint8_t(data2);
}

MIDIFile::MIDIFile(const std::string& filePath) : path(filePath) {}

MIDIFile::~MIDIFile() { clearEvents(); }

void MIDIFile::clearEvents()
{
    // The tracks own their event objects. The merged track holds the same pointers, so it is only
    // emptied, and it must be emptied here too or it would keep freed events.
    for (auto& track : tracks)
        for (auto& entry : track.second.events)
            delete entry.second;
    tracks.clear();
    mergedTrack.events.clear();
}

void MIDIFile::discard()
{
    clearEvents();
    tempoMap.clear();
    timeSignatures.clear();
    m_eventCount = 0;
}

bool MIDIFile::load()
{
    // O_NONBLOCK stops the open from waiting on something like a FIFO. The regular-file check then
    // rejects such a file, along with anything larger than kMaxFileBytes.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat info {};
    FILE* file = nullptr;
    if (fd >= 0 && ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size <= kMaxFileBytes)
        file = ::fdopen(fd, "rb");
    if (!file) {
        // The descriptor is closed here only when fdopen was not reached or failed; otherwise
        // fclose closes it.
        if (fd >= 0)
            ::close(fd);
        logError("could not open midi file:", path);
        return false;
    }
    const bool ok = readMIDIFile(this, file);
    std::fclose(file);
    return ok;
}

bool MIDIFile::loadFromMemory(const uint8_t* data, size_t size)
{
    // Empty input is refused before fmemopen is tried.
    if (size == 0) {
        logError("MIDIfile reader error: ", "empty file");
        return false;
    }
    FILE* file = ::fmemopen(const_cast<uint8_t*>(data), size, "rb");
    if (!file)
        return false;
    const bool ok = readMIDIFile(this, file);
    std::fclose(file);
    return ok;
}

bool MIDIFile::finalize()
{
    for (uint64_t i = 0; i < trackCount; ++i) {
        Vmds_track& track = tracks[int32_t(i)];
        if (track.endTime > length)
            length = track.endTime;
    }
    mergeTracks();
    return buildBars();
}

void MIDIFile::mergeTracks()
{
    for (auto& track : tracks)
        for (auto& entry : track.second.events)
            mergedTrack.events.emplace(entry.first, entry.second);
}

bool MIDIFile::buildBars()
{
    bars.clear();
    if (timeSignatures.empty()) {
        logWarning("no time signatures in file?, creating a 4/4 at ppq = 0");
        timeSignatures.emplace(0.0, TimeSignature{4, 4});
    }
    auto it = timeSignatures.begin();
    int32_t numerator = it->second.numerator;
    int32_t denominator = it->second.denominator;
    // Bar length is in quarter notes: 4/4 gives 4, and both 3/4 and 6/8 give 3.
    double d = numerator * 4.0 / denominator;
    double sum = 0.0;
    int32_t count = 0;
    if (length == 0.0) {
        logWarning("0 length MIDI File, faking it to one bar");
        length = 4.0;
    }
    auto append = [&](int64_t n) {
        if (n <= 0)
            return true;
        if (bars.size() + uint64_t(n) > kMaxBars) {
            logError("MIDI file: too many bars");
            return false;
        }
        for (int64_t i = 0; i < n; ++i) {
            bars.push_back(Bar{sum, sum + d, numerator, denominator, count});
            sum += d;
            ++count;
        }
        return true;
    };
    for (++it; it != timeSignatures.end(); ++it) {
        // Only whole bars fit before the next signature, so a change that falls off a bar line is
        // pulled back. With 4/4 from 0 and 3/4 at 10, trunc(10 / 4) = 2 bars end at 8, and the 3/4
        // bars begin there.
        const double n = std::trunc((it->first - sum) / d);
        if (!append(int64_t(n)))
            return false;
        numerator = it->second.numerator;
        denominator = it->second.denominator;
        d = numerator * 4.0 / denominator;
    }
    if (length > sum) {
        const double g = (length - sum) / d;
        const double h = std::trunc(g);
        // A partial last bar rounds up unless it is within 0.0001 of a whole bar. In 3/4 from 8
        // with a length of 15, g = 7/3 gives 3 bars, the last ending at 17.
        if (!append(int64_t(h) + (std::fabs(float(g - h)) > 0.0001f ? 1 : 0)))
            return false;
    }
    barCount = uint64_t(count);
    return true;
}

bool MIDIFile::findBar(uint64_t& cursor, Bar& out, bool reset, double position) const
{
    if (reset)
        cursor = 0;
    // The search resumes at the cursor, so forward queries stay cheap, but a position before the
    // cursor is found only with reset set. Bars are half-open, so the last bar's end matches no
    // bar.
    for (; cursor < bars.size(); ++cursor) {
        const Bar& bar = bars[cursor];
        if (bar.start <= position && position < bar.end) {
            out = bar;
            return true;
        }
    }
    return false;
}

void MIDIFile::printstuff()
{
    std::cout << "--MIDIFile::printstuff()--\n";
    for (auto& track : tracks) {
        std::cout << "port:" << track.first << "\n";
        for (auto& entry : track.second.events) {
            std::cout << entry.first << " ";
            entry.second->print();
            std::cout << "\n";
        }
    }
}

}  // namespace varnel
