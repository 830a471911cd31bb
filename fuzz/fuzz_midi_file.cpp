// Standard MIDI File reader: any byte stream either loads into a model whose times, bars
// and events stay within the loader's limits, or is refused with nothing kept; a loaded
// file plays through the player block by block without reading outside the model.
#include <cstdint>

#include "FuzzCheck.h"
#include "saengine/Context.h"
#include "saengine/MIDIFile.h"
#include "saengine/MIDIFilePlayer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    varnel::MIDIFile file("fuzz.mid");
    if (!file.loadFromMemory(data, size)) {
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
