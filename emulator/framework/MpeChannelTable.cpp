#include "framework/MpeChannelTable.h"

#include <algorithm>

namespace VSQ {

void MpeChannelTable::clear()
{
    for (Entry& e : entries_)
        e = Entry{};
}

void MpeChannelTable::rebuild(uint64_t lowerMembers, uint64_t upperMembers)
{
    clear();
    lowerMembers = std::min(lowerMembers, kMaxMembers);
    upperMembers = std::min(upperMembers, kMaxMembers);
    // A zone without members is no zone at all.
    if (lowerMembers > 0) {
        entries_[0] = Entry{0, -1, true};
        for (uint64_t i = 0; i < lowerMembers; ++i)
            entries_[1 + i] = Entry{0, static_cast<int64_t>(i), false};
    }
    // Written second, so the upper zone wins where the two overlap.
    if (upperMembers > 0) {
        entries_[15] = Entry{1, -1, true};
        for (uint64_t i = 0; i < upperMembers; ++i)
            entries_[14 - i] = Entry{1, static_cast<int64_t>(i), false};
    }
}

void MpeChannelTable::setTwoChannelLayers()
{
    clear();
    entries_[0].zone = 0;
    entries_[1].zone = 1;
}

} // namespace VSQ
