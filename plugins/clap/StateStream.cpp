// Whole states through CLAP streams, which may move fewer bytes per call than asked.
#include "StateStream.h"

#include <algorithm>

#include "VNL/Log.h"

namespace nuvaclap {

bool writeStream(const clap_ostream_t* stream, const void* data, size_t size)
{
    const auto* bytes = static_cast<const uint8_t*>(data);
    size_t done = 0;
    while (done < size) {
        const int64_t n = stream->write(stream, bytes + done, size - done);
        if (n <= 0 || uint64_t(n) > size - done) {
            return false;
        }
        done += size_t(n);
    }
    return true;
}

bool readStream(const clap_istream_t* stream, std::vector<uint8_t>& out, size_t cap)
{
    constexpr size_t kChunk = 64 * 1024;
    out.clear();
    uint8_t chunk[kChunk];
    for (;;) {
        // One byte more than the cap may be asked for, so an oversized state shows itself.
        const size_t room = cap + 1 - out.size();
        const int64_t n = stream->read(stream, chunk, std::min(kChunk, room));
        if (n < 0 || uint64_t(n) > std::min(kChunk, room)) {
            return false;
        }
        if (n == 0) {
            break;
        }
        out.insert(out.end(), chunk, chunk + n);
        if (out.size() > cap) {
            logError("CLAP: state stream longer than ", cap, " bytes, not loaded");
            return false;
        }
    }
    return !out.empty();
}

}  // namespace nuvaclap
