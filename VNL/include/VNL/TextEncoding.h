// Text encodings: names, byte-order marks, a guess at a buffer's encoding, and conversion
// of 16-bit units, Latin-1 and code page 437 bytes to UTF-8. Pure functions over constant
// tables. Every caller in the product converts from ENC_UTF8, which copies the bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "VNL/Folders.h"

enum TextEncoding : int32_t {
    ENC_UTF8 = 0,
    ENC_UTF16BE = 1,
    ENC_UTF16LE = 2,
    ENC_UTF32BE = 3,
    ENC_UTF32LE = 4,
    ENC_UTF7 = 5,
    ENC_UTF1 = 6,
    ENC_UTF_EBCDIC = 7,
    ENC_SCSU = 8,
    ENC_BOCU1 = 9,
    ENC_UNKNOWN_8BIT = 10,
    ENC_ASCII = 11,
    ENC_WINDOWS_LATIN = 12,  // ISO 8859-1 in practice
    ENC_OEM = 13,            // IBM code page 437 with the PC display glyphs for 0x01-0x1F
};

// The name of the value's low four bits ("UTF8", ..., "OEM"; "" for 14 and 15).
const char* VNGSConvEncodingName(const TextEncoding& encoding);

// Matches the start of bytes against the byte-order marks (UTF-8 first, UTF-16 before
// UTF-32, so FF FE 00 00 is UTF-16LE). bytes must hold at least 4 readable bytes.
// On a match sets out and bomLength and returns true; otherwise leaves both unchanged.
bool VNGSConvDetectBOM(const char* bytes, TextEncoding& out, size_t& bomLength);

// The same on the first 4 bytes of a file; false when it cannot be read or is shorter.
bool VNGSConvDetectFileBOM(const vngstring& path, TextEncoding& out, size_t& bomLength);

// Guesses the encoding of a buffer: a byte-order mark (only in buffers of more than 4
// bytes), else ASCII when no byte has the high bit, else UTF-8 when some lead byte >= 0xC0
// is followed by a byte >= 0x80, else Windows Latin. The reasoning is appended to report
// when it is given.
TextEncoding VNGSConvDetectEncoding(const char* buffer, size_t length, size_t& bomLength,
                                    std::string* report);

// Each 16-bit unit to one, two or three UTF-8 bytes; surrogates are not paired.
std::string VNGSConvCrudeUTF16_TO_UTF8(const std::u16string& units);
// Units up to the terminating zero (null gives ""); the 32-bit form keeps the low 16 bits.
std::string VNGSConvUTF16ToUTF8(const char16_t* units);
std::string VNGSConvUTF16ToUTF8(const int32_t* units);
std::string VNGSConvUTF16ToUTF8(const std::u16string& units);

// Windows Latin and OEM bytes are converted; every other encoding is copied unchanged.
std::string VNGSConvToUTF8(const std::string& bytes, TextEncoding from);
std::string VNGSConvToUTF8(size_t length, const char* bytes, TextEncoding from);
std::string VNGSConvToUTF8(const char* text, TextEncoding from);  // null gives ""
std::string VNGSConvPassThrough(const std::string& text);

// A path from a NUL-terminated text in the given encoding (null gives "").
vngstring pathFromCString(const char* text, TextEncoding encoding = ENC_UTF8);

bool isLittleEndian();
uint8_t reverseByteBits(const uint8_t* byte);  // bit 0 becomes bit 7 and so on
void byteSwap16Array(uint16_t* values, size_t count);
void byteSwap32Array(uint32_t* values, size_t count);
