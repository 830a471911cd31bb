/*
 * Converts between the SDK's UTF-16 strings and UTF-8. The UTF-16 reader joins a surrogate pair
 * into one code point and turns an unpaired surrogate into U+FFFD. The UTF-8 reader checks the
 * lead byte, the continuation bytes, overlong forms, the upper range and surrogate values. A bad
 * sequence costs one byte and yields one U+FFFD. Output goes through appendUtf8, or through a
 * local put that stops at the buffer's end.
 */
#include "stringconvert.h"

namespace Steinberg::Vst::StringConvert {

namespace {

// Encodes one code point in 1 to 4 bytes, chosen by range. For example, U+00E9 takes the second
// branch and gives 0xC3, 0xA9.
void appendUtf8(std::string& out, char32_t cp)
{
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

constexpr char32_t kReplacement = 0xFFFD;

}  // namespace

std::string convert(const TChar* text, size_t maxUnits)
{
    std::string out;
    if (!text)
        return out;
    for (size_t i = 0; i < maxUnits && text[i] != 0; ++i) {
        char32_t u = char16_t(text[i]);
        if (u >= 0xD800 && u < 0xDC00) {
            // A high surrogate that is the last unit allowed, or that is not followed by a low
            // surrogate, becomes U+FFFD; the next unit is then read on its own.
            char32_t low = (i + 1 < maxUnits) ? char16_t(text[i + 1]) : 0;
            if (low >= 0xDC00 && low < 0xE000) {
                // Example: the units 0xD83D, 0xDE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
                appendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
                ++i;
                continue;
            }
            u = kReplacement;
        } else if (u >= 0xDC00 && u < 0xE000) {
            u = kReplacement;
        }
        appendUtf8(out, u);
    }
    return out;
}

bool convert(const std::string& text, TChar* out, size_t capacity)
{
    if (!out || capacity == 0)
        return false;
    size_t o = 0;
    size_t i = 0;
    const size_t n = text.size();
    auto put = [&](char32_t cp) -> bool {
        if (cp >= 0x10000) {
            // One unit is always kept free for the closing NUL. A pair therefore needs o + 2 <
            // capacity and a single unit needs o + 1 < capacity, and a character that does not fit
            // stops the copy.
            if (o + 2 >= capacity)
                return false;
            cp -= 0x10000;
            out[o++] = TChar(0xD800 + (cp >> 10));
            out[o++] = TChar(0xDC00 + (cp & 0x3FF));
        } else {
            if (o + 1 >= capacity)
                return false;
            out[o++] = TChar(cp);
        }
        return true;
    };
    bool whole = true;
    while (i < n) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        char32_t cp = kReplacement;
        size_t len = 1;
        if (c < 0x80) {
            cp = c;
        } else if ((c & 0xE0) == 0xC0 || (c & 0xF0) == 0xE0 || (c & 0xF8) == 0xF0) {
            len = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : 4;
            char32_t v = c & (len == 2 ? 0x1F : len == 3 ? 0x0F : 0x07);
            bool ok = i + len <= n;
            for (size_t k = 1; ok && k < len; ++k) {
                const unsigned char cc = static_cast<unsigned char>(text[i + k]);
                ok = (cc & 0xC0) == 0x80;
                v = (v << 6) | (cc & 0x3F);
            }
            const char32_t minimum = len == 2 ? 0x80 : len == 3 ? 0x800 : 0x10000;
            if (ok && v >= minimum && v <= 0x10FFFF && !(v >= 0xD800 && v < 0xE000))
                cp = v;
            else
                len = 1;
        }
        if (!put(cp)) {
            whole = false;
            break;
        }
        i += len;
    }
    out[o] = 0;
    return whole;
}

}  // namespace Steinberg::Vst::StringConvert
