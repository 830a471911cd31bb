// CLAP state load and save streams: whatever a host stream does (how many bytes it moves
// per call, where it fails, how long the state is), a load gives the stream's bytes
// exactly or answers false, and a save writes every byte or answers false.
//
// Input: a byte choosing the bytes per call (1 to 256, or all when 0), two bytes giving the
// byte position at which the stream fails (0xFFFF: never), then the state. The cap is
// small so long inputs reach it.
#include <cstdint>
#include <cstring>
#include <vector>

#include "FuzzCheck.h"
#include "StateStream.h"

namespace {

constexpr size_t kCap = 4096;

struct Stream {
    const uint8_t* bytes;
    size_t size;
    size_t chunk;
    size_t failAt;
    size_t pos = 0;
    bool failed = false;
    std::vector<uint8_t> written;
};

int64_t CLAP_ABI readFn(const clap_istream_t* s, void* buffer, uint64_t size)
{
    auto* st = static_cast<Stream*>(s->ctx);
    if (st->pos >= st->failAt) {
        st->failed = true;
        return -1;
    }
    size_t n = size_t(size) < st->chunk ? size_t(size) : st->chunk;
    if (n > st->size - st->pos)
        n = st->size - st->pos;
    if (n != 0)
        std::memcpy(buffer, st->bytes + st->pos, n);
    st->pos += n;
    return int64_t(n);
}

int64_t CLAP_ABI writeFn(const clap_ostream_t* s, const void* buffer, uint64_t size)
{
    auto* st = static_cast<Stream*>(s->ctx);
    if (st->written.size() >= st->failAt) {
        st->failed = true;
        return -1;
    }
    const size_t n = size_t(size) < st->chunk ? size_t(size) : st->chunk;
    const auto* p = static_cast<const uint8_t*>(buffer);
    st->written.insert(st->written.end(), p, p + n);
    return int64_t(n);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3)
        return 0;
    const size_t chunk = data[0] == 0 ? SIZE_MAX : size_t(data[0]);
    const size_t failAt = (size_t(data[1]) << 8 | data[2]) == 0xFFFF ? SIZE_MAX : (size_t(data[1]) << 8 | data[2]);
    const uint8_t* state = data + 3;
    const size_t stateSize = size - 3;

    Stream in{state, stateSize, chunk, failAt, 0, false, {}};
    clap_istream_t istream{&in, readFn};
    std::vector<uint8_t> loaded;
    const bool ok = nuvaclap::readStream(&istream, loaded, kCap);
    // False only for a failing stream, an empty state or one above the cap.
    check(ok == (!in.failed && stateSize > 0 && stateSize <= kCap));
    if (ok)
        check(loaded.size() == stateSize && std::memcmp(loaded.data(), state, stateSize) == 0);

    Stream out{nullptr, 0, chunk, failAt, 0, false, {}};
    clap_ostream_t ostream{&out, writeFn};
    const bool saved = nuvaclap::writeStream(&ostream, state, stateSize);
    check(saved == !out.failed);
    if (saved)
        check(out.written.size() == stateSize && (stateSize == 0 || std::memcmp(out.written.data(), state, stateSize) == 0));
    return 0;
}
