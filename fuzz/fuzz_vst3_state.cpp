// VST3 processor states from a host: any bytes give either a refusal or a chunk size that
// lies within the stream and the size limit, and reading that chunk never goes past the
// end. The first byte picks whether the stream length is known to the reader.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <vector>

#include "StateLayout.h"

namespace {

class BytesSource : public nuva::vst3::StateSource
{
public:
    BytesSource(const uint8_t* d, size_t n) : data(d), size(n) {}
    int32_t read(void* out, int32_t n) override
    {
        if (n < 0)
            return -1;
        const size_t take = std::min(size - pos, size_t(n));
        if (take)
            std::memcpy(out, data + pos, take);
        pos += take;
        return int32_t(take);
    }
    bool rewind() override
    {
        pos = 0;
        return true;
    }
    const uint8_t* data;
    size_t size;
    size_t pos = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const bool lengthKnown = (data[0] & 1) == 0;
    BytesSource source(data + 1, size - 1);
    const int64_t length = lengthKnown ? int64_t(size - 1) : -1;
    const nuva::vst3::StateHeader header = nuva::vst3::readStateHeader(source, length);
    if (header.result != nuva::vst3::StateHeader::Ok)
        return 0;
    if (header.chunkSize < 0 || header.chunkSize > nuva::vst3::kMaxStateChunk)
        std::abort();
    const size_t remaining = source.size - source.pos;
    if (lengthKnown && size_t(header.chunkSize) > remaining)
        std::abort();
    // Read the chunk as the processor would, in pieces, so large announced sizes stay cheap.
    std::vector<uint8_t> piece(65536);
    int64_t got = 0;
    while (got < header.chunkSize) {
        const int32_t want = int32_t(std::min<int64_t>(header.chunkSize - got, int64_t(piece.size())));
        const int32_t n = source.read(piece.data(), want);
        if (n <= 0)
            break;
        got += n;
    }
    if (lengthKnown && got != header.chunkSize)
        std::abort();
    return 0;
}
