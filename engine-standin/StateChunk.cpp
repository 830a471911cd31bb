/*
 * Turns a StateImage into the chunk laid out in StateChunk.h and reads such a chunk back. Writer
 * appends little-endian words to a growing byte vector and back-patches each section's length, and
 * the header's size and section count, once they are known. Reader walks a fixed buffer and
 * refuses any read past its end. decodeState reads the header, then reads each section through its
 * own Reader bounded by that section's length, so a payload cannot read into the next section. It
 * fills a local image and moves it into out only when every check passes.
 */
#include "StateChunk.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace standin {

namespace {

// Packs four characters so that, written little-endian, the bytes appear in character order;
// tag("OSTS") is stored as 'O','S','T','S'.
constexpr uint32_t tag(const char (&c)[5])
{
    return uint32_t(uint8_t(c[0])) | (uint32_t(uint8_t(c[1])) << 8) | (uint32_t(uint8_t(c[2])) << 16) |
           (uint32_t(uint8_t(c[3])) << 24);
}

constexpr uint32_t kMagic = tag("OSTS");
constexpr uint32_t kProduct = tag("PROD");
constexpr uint32_t kParameters = tag("PARM");
constexpr uint32_t kBank = tag("BANK");
constexpr uint32_t kText = tag("TEXT");
constexpr uint32_t kRouting = tag("ROUT");
// Four uint32 words: magic, version, total size, section count.
constexpr size_t kHeaderSize = 16;

class Writer {
public:
    void u32(uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            bytes.push_back(uint8_t(v >> (8 * i)));
    }
    void u16(uint16_t v)
    {
        bytes.push_back(uint8_t(v));
        bytes.push_back(uint8_t(v >> 8));
    }
    void f32(float v)
    {
        uint32_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        u32(bits);
    }
    void raw(const void* data, size_t n)
    {
        const auto* p = static_cast<const uint8_t*>(data);
        bytes.insert(bytes.end(), p, p + n);
    }
    // Opens a section; close() writes its length.
    size_t open(uint32_t t)
    {
        u32(t);
        u32(0);
        return bytes.size();
    }
    void close(size_t start)
    {
        // The length counts only payload bytes written since open. Example: a section opened at
        // offset 16 writes its tag at 16..19 and the placeholder at 20..23, and open returns 24;
        // after a 5-byte payload, close writes 5 at start-4 = 20.
        const uint32_t length = uint32_t(bytes.size() - start);
        for (int i = 0; i < 4; ++i)
            bytes[start - 4 + size_t(i)] = uint8_t(length >> (8 * i));
    }
    // Overwrites a word already written; at+4 must lie within bytes, as it does for the header
    // fields at 8 and 12.
    void put32At(size_t at, uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            bytes[at + size_t(i)] = uint8_t(v >> (8 * i));
    }

    std::vector<uint8_t> bytes;
};

class Reader {
public:
    Reader(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}

    bool u32(uint32_t& v)
    {
        // m_at never passes m_size, so comparing the bytes left cannot wrap, where m_at + 4 could
        // overflow.
        if (m_size - m_at < 4)
            return false;
        v = uint32_t(m_data[m_at]) | (uint32_t(m_data[m_at + 1]) << 8) | (uint32_t(m_data[m_at + 2]) << 16) |
            (uint32_t(m_data[m_at + 3]) << 24);
        m_at += 4;
        return true;
    }
    bool u16(uint16_t& v)
    {
        if (m_size - m_at < 2)
            return false;
        v = uint16_t(m_data[m_at] | (m_data[m_at + 1] << 8));
        m_at += 2;
        return true;
    }
    bool f32(float& v)
    {
        uint32_t bits = 0;
        if (!u32(bits))
            return false;
        std::memcpy(&v, &bits, sizeof v);
        return true;
    }
    bool bytes(size_t n, const uint8_t*& out)
    {
        // The same remaining-bytes comparison keeps a huge n from wrapping past the end.
        if (m_size - m_at < n)
            return false;
        out = m_data + m_at;
        m_at += n;
        return true;
    }
    size_t left() const { return m_size - m_at; }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_at = 0;
};

// Text without NUL within the limit.
bool readText(Reader& r, size_t n, size_t limit, std::string& out)
{
    const uint8_t* p = nullptr;
    // n is checked against the limit before any bytes are taken, and one embedded NUL rejects the
    // whole text.
    if (n > limit || !r.bytes(n, p) || std::memchr(p, 0, n) != nullptr)
        return false;
    out.assign(reinterpret_cast<const char*>(p), n);
    return true;
}

bool fail(std::string& why, const char* text)
{
    why = text;
    return false;
}

}  // namespace

std::vector<uint8_t> encodeState(const StateImage& image)
{
    Writer w;
    w.u32(kMagic);
    w.u32(kStateVersion);
    w.u32(0);  // size, below
    w.u32(0);  // sections, below
    uint32_t sections = 0;

    size_t s = w.open(kProduct);
    // The product is cut to 255 bytes; an empty product is written here but refused by
    // decodeState.
    w.raw(image.product.data(), std::min(image.product.size(), kStateMaxIdentifier));
    w.close(s);
    ++sections;

    s = w.open(kParameters);
    w.u32(uint32_t(image.parameters.size()));
    for (const auto& [id, value] : image.parameters) {
        w.u16(id);
        // Padding word that decodeState requires to be zero.
        w.u16(0);
        w.f32(value);
    }
    w.close(s);
    ++sections;

    for (size_t k = 0; k < kStateBanks; ++k) {
        // A bank of the wrong size is left out rather than cut, since decoding accepts only an
        // exact 4 + 5632-byte payload.
        if (!image.banks[k] || image.banks[k]->size() != kBankImageSize)
            continue;
        s = w.open(kBank);
        w.u32(uint32_t(k));
        w.raw(image.banks[k]->data(), kBankImageSize);
        w.close(s);
        ++sections;
    }
    for (size_t k = 0; k < kStateTextSlots; ++k) {
        if (!image.texts[k])
            continue;
        s = w.open(kText);
        w.u32(uint32_t(k));
        w.raw(image.texts[k]->data(), std::min(image.texts[k]->size(), kStateMaxText));
        w.close(s);
        ++sections;
    }
    if (image.routing) {
        s = w.open(kRouting);
        w.raw(image.routing->data(), std::min(image.routing->size(), kStateMaxText));
        w.close(s);
        ++sections;
    }
    // Size and section count are patched last, once every section is in place.
    w.put32At(8, uint32_t(w.bytes.size()));
    w.put32At(12, sections);
    return std::move(w.bytes);
}

bool decodeState(const uint8_t* data, size_t size, StateImage& out, std::string& why)
{
    if (data == nullptr || size < kHeaderSize)
        return fail(why, "state chunk too short");
    if (size > kStateMaxSize)
        return fail(why, "state chunk too large");
    Reader r(data, size);
    uint32_t magic = 0, version = 0, total = 0, sections = 0;
    // These reads cannot fail: size was checked to be at least 16.
    r.u32(magic);
    r.u32(version);
    r.u32(total);
    r.u32(sections);
    if (magic != kMagic)
        return fail(why, "not a state chunk of this engine");
    if (version != kStateVersion)
        return fail(why, "state chunk of an unknown version");
    // Both a short chunk and trailing padding are refused, because the total must equal the size
    // exactly.
    if (total != size)
        return fail(why, "state chunk truncated or padded");

    StateImage image;
    bool haveProduct = false, haveParameters = false;
    for (uint32_t i = 0; i < sections; ++i) {
        uint32_t t = 0, length = 0;
        // Checking the length against what is left guarantees that the bytes call below succeeds.
        if (!r.u32(t) || !r.u32(length) || length > r.left())
            return fail(why, "state chunk section truncated");
        const uint8_t* payload = nullptr;
        r.bytes(length, payload);
        Reader s(payload, length);
        if (t == kProduct) {
            if (haveProduct || !readText(s, length, kStateMaxIdentifier, image.product) || image.product.empty())
                return fail(why, "bad product section");
            haveProduct = true;
        } else if (t == kParameters) {
            uint32_t n = 0;
            // The payload after the count must be exactly 8 bytes per record, so the record reads
            // below cannot fail; n = 3 needs exactly 24 bytes.
            if (haveParameters || !s.u32(n) || n > kStateParameterIds || s.left() != size_t(n) * 8)
                return fail(why, "bad parameter section");
            image.parameters.reserve(n);
            for (uint32_t k = 0; k < n; ++k) {
                uint16_t id = 0, zero = 0;
                float value = 0.0f;
                s.u16(id);
                s.u16(zero);
                s.f32(value);
                if (id >= kStateParameterIds || zero != 0 || !std::isfinite(value))
                    return fail(why, "bad parameter record");
                image.parameters.emplace_back(id, value);
            }
            // Records may be stored in any order; after sorting, a duplicate id sits next to its
            // twin.
            std::sort(image.parameters.begin(), image.parameters.end(),
                      [](const auto& a, const auto& b) { return a.first < b.first; });
            for (size_t k = 1; k < image.parameters.size(); ++k)
                if (image.parameters[k].first == image.parameters[k - 1].first)
                    return fail(why, "parameter stored twice");
            haveParameters = true;
        } else if (t == kBank) {
            uint32_t bank = 0;
            const uint8_t* bytes = nullptr;
            // The payload must be exactly 4 + 5632 = 5636 bytes, and a bank already seen is
            // refused.
            if (length != 4 + kBankImageSize || !s.u32(bank) || bank >= kStateBanks || image.banks[bank] ||
                !s.bytes(kBankImageSize, bytes))
                return fail(why, "bad bank section");
            image.banks[bank].emplace(bytes, bytes + kBankImageSize);
        } else if (t == kText) {
            uint32_t slot = 0;
            std::string text;
            // The text is whatever follows the slot word up to the end of the section.
            if (!s.u32(slot) || slot >= kStateTextSlots || image.texts[slot] ||
                !readText(s, s.left(), kStateMaxText, text))
                return fail(why, "bad text section");
            image.texts[slot] = std::move(text);
        } else if (t == kRouting) {
            std::string text;
            if (image.routing || !readText(s, length, kStateMaxText, text))
                return fail(why, "bad routing section");
            image.routing = std::move(text);
        }
        // Sections of other tags are skipped.
    }
    // Bytes beyond the declared number of sections are refused, even when the size field matched.
    if (r.left() != 0)
        return fail(why, "state chunk has bytes after its sections");
    if (!haveProduct || !haveParameters)
        return fail(why, "state chunk without product or parameters");
    // Reached only after every check has passed, so on any failure out keeps its old contents.
    out = std::move(image);
    return true;
}

}  // namespace standin
