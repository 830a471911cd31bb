/*
 * Detects a byte buffer's text encoding and converts text to UTF-8, and also provides small byte
 * helpers for bit reversal and endian swapping. Detection first tries a byte-order mark from
 * `kMarks`. Failing that, it applies an ASCII/UTF-8 heuristic and finally falls back to Windows
 * Latin. Conversion turns each 8-bit or 16-bit unit into one code point through the shared
 * `appendUnitAsUTF8`. OEM bytes go through the code page 437 table, and Windows Latin bytes are
 * used directly as code points. Every other encoding is passed through unchanged.
 */
#include "VNL/TextEncoding.h"

#include <array>
#include <bit>
#include <cstdio>
#include <fstream>

namespace {

// Indexed by the encoding's numeric value masked to its low four bits, so the two trailing slots
// are reachable only by values that map to them.
const char* const kEncodingNames[16] = {
    "UTF8",  "UTF16BE", "UTF16LE",      "UTF32BE", "UTF32LE", "UTF7", "UTF1", "UTF_EBCDIC",
    "SCSU",  "BOCU1",   "UNKNOWN_8BIT", "ASCII",   "WINDOWS_LATIN/CP_ACP", "OEM", "", "",
};

// Only the first `length` entries of `bytes` are compared; the unused trailing slots are padding.
struct ByteOrderMark {
    TextEncoding encoding;
    uint8_t bytes[4];
    size_t length;
};

// Searched in order; the first match wins.
constexpr ByteOrderMark kMarks[10] = {
    {ENC_UTF8, {0xEF, 0xBB, 0xBF, 0x00}, 3},       {ENC_UTF16BE, {0xFE, 0xFF, 0x00, 0x00}, 2},
    {ENC_UTF16LE, {0xFF, 0xFE, 0x00, 0x00}, 2},    {ENC_UTF32BE, {0x00, 0x00, 0xFE, 0xFF}, 4},
    {ENC_UTF32LE, {0xFF, 0xFE, 0x00, 0x00}, 4},    {ENC_UTF7, {0x2B, 0x2F, 0x76, 0x00}, 3},
    {ENC_UTF1, {0xF7, 0x64, 0x4C, 0x00}, 3},       {ENC_UTF_EBCDIC, {0xDD, 0x73, 0x66, 0x73}, 4},
    {ENC_SCSU, {0x0E, 0xFE, 0xFF, 0x00}, 3},       {ENC_BOCU1, {0xFB, 0xEE, 0x28, 0x00}, 3},
};

// IBM code page 437 as UTF-16, with the PC's display glyphs for 0x01-0x1F.
constexpr uint16_t kCodePage437[256] = {
    0x0000, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027,
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,
    0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x007F,
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// Builds, at compile time, a table that maps each byte to its bit-mirrored value: bit n moves to
// bit 7-n, so 0x01 becomes 0x80 and 0x06 becomes 0x60.
constexpr std::array<uint8_t, 256> makeBitReversal() {
    std::array<uint8_t, 256> table{};
    for (unsigned value = 0; value < 256; ++value) {
        unsigned reversed = 0;
        for (unsigned bit = 0; bit < 8; ++bit) {
            if (value & (1u << bit)) {
                reversed |= 0x80u >> bit;
            }
        }
        table[value] = static_cast<uint8_t>(reversed);
    }
    return table;
}

constexpr std::array<uint8_t, 256> kBitReversal = makeBitReversal();

// Encodes one 16-bit unit as a 1-, 2- or 3-byte UTF-8 sequence, chosen by the thresholds 0x80 and
// 0x800. For example, 0x00E9 becomes C3 A9, and 0x263A becomes E2 98 BA (0x263A>>12 = 2, middle
// six bits 0x18, low six bits 0x3A).
void appendUnitAsUTF8(std::string& out, uint16_t unit) {
    if (unit < 0x80) {
        out.push_back(static_cast<char>(unit));
    } else if (unit < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (unit >> 6)));
        out.push_back(static_cast<char>(0x80 | (unit & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xE0 | (unit >> 12)));
        out.push_back(static_cast<char>(0x80 | ((unit >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (unit & 0x3F)));
    }
}

}  // namespace

// The `& 0x0F` keeps the index inside the 16-entry table for any value, e.g. 0x1B reads slot 0x0B.
const char* VNGSConvEncodingName(const TextEncoding& encoding) {
    return kEncodingNames[static_cast<uint32_t>(encoding) & 0x0F];
}

// Reads up to four bytes from `bytes` without a length argument. Marks are tried in table order,
// each compared byte by byte until the first mismatch. The first mark that matches over its whole
// length sets `out` and `bomLength`; with no match, both outputs are left untouched.
bool VNGSConvDetectBOM(const char* bytes, TextEncoding& out, size_t& bomLength) {
    const auto* data = reinterpret_cast<const uint8_t*>(bytes);
    for (const ByteOrderMark& mark : kMarks) {
        size_t matched = 0;
        while (matched < mark.length && data[matched] == mark.bytes[matched]) {
            ++matched;
        }
        if (matched == mark.length) {
            out = mark.encoding;
            bomLength = mark.length;
            return true;
        }
    }
    return false;
}

// Files shorter than four bytes fail the read and return false, even when they start with a
// shorter mark.
bool VNGSConvDetectFileBOM(const vngstring& path, TextEncoding& out, size_t& bomLength) {
    std::ifstream file(path, std::ios::binary);
    char head[4] = {};
    if (!file.is_open() || !file.read(head, sizeof(head))) {
        return false;
    }
    return VNGSConvDetectBOM(head, out, bomLength);
}

// `bomLength` is reset to 0 so that callers can skip that many bytes whichever branch returns.
// `report`, if given, receives a description of the heuristic that decided the result.
TextEncoding VNGSConvDetectEncoding(const char* buffer, size_t length, size_t& bomLength,
                                    std::string* report) {
    bomLength = 0;
    TextEncoding marked = ENC_UTF8;
    // BOM detection is attempted only when more than four bytes are present, so a buffer of
    // exactly four bytes skips it.
    if (length > 4 && VNGSConvDetectBOM(buffer, marked, bomLength)) {
        return marked;
    }
    const auto* data = reinterpret_cast<const uint8_t*>(buffer);
    size_t first = 0;
    // `first` ends at the first byte with the high bit set; an empty buffer or pure 7-bit data
    // returns `ENC_ASCII`.
    while (first < length && data[first] < 0x80) {
        ++first;
    }
    if (first == length) {
        return ENC_ASCII;
    }
    if (report != nullptr) {
        char text[64];
        snprintf(text, sizeof(text), "Binary detected! off:%lu = %d", static_cast<unsigned long>(first),
                 static_cast<int>(data[first]));
        report->append(text);
    }
    // Any lead-like byte (>= 0xC0) followed by a continuation-like byte (>= 0x80) anywhere in the
    // buffer is taken as UTF-8. For "caf" C3 A9, `first` is 3 and the pair at index 3 matches.
    for (size_t i = 0; i + 1 < length; ++i) {
        if (data[i] >= 0xC0 && data[i + 1] >= 0x80) {
            if (report != nullptr) {
                report->append(" brute force detected UTF-8!\n");
            }
            return ENC_UTF8;
        }
    }
    if (report != nullptr) {
        report->append(" Exhausted heuristics! Will use WINDOWS LATIN encoding!\n");
    }
    // Reached when high-bit bytes exist but no such pair does, e.g. a lone E9 between ASCII
    // letters.
    return ENC_WINDOWS_LATIN;
}

// The unit count is a lower bound on the output size, since each unit yields one to three bytes.
std::string VNGSConvCrudeUTF16_TO_UTF8(const std::u16string& units) {
    std::string out;
    out.reserve(units.size());
    for (char16_t unit : units) {
        appendUnitAsUTF8(out, static_cast<uint16_t>(unit));
    }
    return out;
}

std::string VNGSConvUTF16ToUTF8(const char16_t* units) {
    return units != nullptr ? VNGSConvCrudeUTF16_TO_UTF8(std::u16string(units)) : std::string();
}

// Reads until a zero element and keeps only the low 16 bits of each value, so 0x1F600 becomes
// 0xF600.
std::string VNGSConvUTF16ToUTF8(const int32_t* units) {
    std::u16string copy;
    if (units != nullptr) {
        for (const int32_t* unit = units; *unit != 0; ++unit) {
            copy.push_back(static_cast<char16_t>(static_cast<uint32_t>(*unit) & 0xFFFF));
        }
    }
    return VNGSConvCrudeUTF16_TO_UTF8(copy);
}

// Goes through `c_str()`, so conversion stops at the first embedded zero unit.
std::string VNGSConvUTF16ToUTF8(const std::u16string& units) {
    return VNGSConvUTF16ToUTF8(units.c_str());
}

// Only Windows Latin and OEM input is re-encoded; every other encoding returns `bytes` unchanged.
std::string VNGSConvToUTF8(const std::string& bytes, TextEncoding from) {
    if (from != ENC_WINDOWS_LATIN && from != ENC_OEM) {
        return bytes;
    }
    std::string out;
    out.reserve(bytes.size());
    for (char c : bytes) {
        const auto byte = static_cast<uint8_t>(c);
        // OEM byte 0x82 maps through the table to 0x00E9 and Windows Latin byte 0xE9 is used as
        // 0x00E9; both produce C3 A9.
        appendUnitAsUTF8(out, from == ENC_OEM ? kCodePage437[byte] : byte);
    }
    return out;
}

// Zero length or a null pointer both give an empty string before any copy is made.
std::string VNGSConvToUTF8(size_t length, const char* bytes, TextEncoding from) {
    if (length == 0 || bytes == nullptr) {
        return std::string();
    }
    return VNGSConvToUTF8(std::string(bytes, length), from);
}

std::string VNGSConvToUTF8(const char* text, TextEncoding from) {
    return text != nullptr ? VNGSConvToUTF8(std::string(text), from) : std::string();
}

std::string VNGSConvPassThrough(const std::string& text) {
    return text;
}

// A null `text` yields an empty path.
vngstring pathFromCString(const char* text, TextEncoding encoding) {
    return VNGSConvToUTF8(text, encoding);
}

bool isLittleEndian() {
    return std::endian::native == std::endian::little;
}

// Looks the byte up in the precomputed table, e.g. 0x01 gives 0x80.
uint8_t reverseByteBits(const uint8_t* byte) {
    return kBitReversal[*byte];
}

// Swaps the two bytes of each element in place, e.g. 0x1234 becomes 0x3412.
void byteSwap16Array(uint16_t* values, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        values[i] = static_cast<uint16_t>((values[i] >> 8) | (values[i] << 8));
    }
}

// Reverses the four bytes of each element in place, e.g. 0x11223344 becomes 0x44332211.
void byteSwap32Array(uint32_t* values, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const uint32_t v = values[i];
        values[i] = (v >> 24) | ((v >> 8) & 0x0000FF00u) | ((v << 8) & 0x00FF0000u) | (v << 24);
    }
}
