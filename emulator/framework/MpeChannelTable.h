#pragma once

#include <cstdint>

namespace VSQ {

// Which MPE zone each of the 16 MIDI channels belongs to: the lower zone is managed on
// channel 1 with members counting up from channel 2, the upper zone on channel 16 with
// members counting down from channel 15. Channels are 0-based here (0 = MIDI channel 1).
class MpeChannelTable {
public:
    struct Entry {
        int64_t zone = -1;        // -1 no zone, 0 lower, 1 upper
        int64_t memberIndex = -1; // -1 for the manager channel and for channels outside a zone
        bool manager = false;
    };

    static constexpr uint64_t kMaxMembers = 15;

    // Member counts above 15 are limited to 15: the table has no room for more.
    void rebuild(uint64_t lowerMembers, uint64_t upperMembers);
    // The fixed table of the two-layer channel modes: channel 1 zone 0, channel 2 zone 1.
    void setTwoChannelLayers();
    void clear();

    const Entry& entry(uint8_t channel) const { return entries_[channel & 15]; }

private:
    Entry entries_[16];
};

} // namespace VSQ
