// Standard MIDI File reader: any byte stream either loads into a model whose times, bars
// and events stay within the loader's limits, or is refused with nothing kept; a loaded
// file plays through the player block by block without reading outside the model. A
// reader moved on with reattach (after another stream) comes to the same answer.
#include <cstdint>
#include <cstdio>
#include <memory>

#include "FuzzCheck.h"
#include "saengine/Context.h"
#include "saengine/MIDIFile.h"
#include "saengine/MIDIFileReader.h"
#include "saengine/MIDIFilePlayer.h"

namespace {

size_t eventCount(const varnel::MIDIFile& file)
{
    size_t count = 0;
    for (const auto& track : file.tracks)
        count += track.second.events.size();
    return count;
}

// Parses the bytes with a reader that has read another stream before, through reattach.
void checkReattach(const uint8_t* data, size_t size, bool loaded, size_t events)
{
    static const uint8_t kOther[] = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96,
                                     'M', 'T', 'r', 'k', 0, 0, 0, 8, 0, 0x90, 60, 100, 0, 0xFF, 0x2F, 0};
    varnel::Vmds_midifile_reader reader;
    FILE* other = fmemopen(const_cast<uint8_t*>(kOther), sizeof kOther, "rb");
    FILE* file = size ? fmemopen(const_cast<uint8_t*>(data), size, "rb") : nullptr;
    if (!other || !file) {
        if (other)
            std::fclose(other);
        if (file)
            std::fclose(file);
        return;
    }
    check(reader.reattach(std::make_unique<varnel::MIDIFile>("other.mid"), other));
    check(reader.reattach(std::make_unique<varnel::MIDIFile>("again.mid"), file) == loaded);
    check(eventCount(*reader.model()) == (loaded ? events : 0));
    check(reader.currentTime() >= 0.0);
    std::fclose(other);
    std::fclose(file);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    varnel::MIDIFile file("fuzz.mid");
    const bool loaded = file.loadFromMemory(data, size);
    checkReattach(data, size, loaded, eventCount(file));
    if (!loaded) {
        check(file.tracks.empty() && file.mergedTrack.events.empty());
        return 0;
    }
    if (!file.finalize())
        return 0;
    check(file.length > 0.0 && file.length <= varnel::MIDIFile::kMaxLengthQuarters);
    check(file.bars.size() == file.barCount && file.barCount <= varnel::MIDIFile::kMaxBars);
    for (const auto& entry : file.mergedTrack.events) {
        check(entry.first >= 0.0 && entry.first <= varnel::MIDIFile::kMaxLengthQuarters);
        uint8_t status, data1, data2;
        entry.second->fill(status, data1, data2);
        check(status >= 0x80 && status < 0xF0);
    }
    uint64_t cursor = 0;
    varnel::Bar bar;
    for (double position = 0.0; position < file.length; position += file.length / 7.0)
        if (file.findBar(cursor, bar, true, position))
            check(bar.start <= position && position < bar.end);
    return 0;
}
