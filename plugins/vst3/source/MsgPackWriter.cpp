/*
 * Encodes values as MessagePack, appending to one byte vector with every multi-byte field written
 * high byte first. Integers, strings and container headers each take the smallest form their value
 * or length fits; writeValue walks a PackedValue tree depth first, each array or map writing its
 * header with the entry count before its entries, and map keys going out as strings in the map's
 * sorted order.
 */
#include "MsgPackWriter.h"

#include <cstring>

namespace nuva::vst3 {

void MsgPackWriter::appendBigEndian16(uint16_t v)
{
    m_bytes.push_back(uint8_t(v >> 8));
    m_bytes.push_back(uint8_t(v));
}

void MsgPackWriter::appendBigEndian32(uint32_t v)
{
    m_bytes.push_back(uint8_t(v >> 24));
    m_bytes.push_back(uint8_t(v >> 16));
    m_bytes.push_back(uint8_t(v >> 8));
    m_bytes.push_back(uint8_t(v));
}

void MsgPackWriter::writeBool(bool b)
{
    m_bytes.push_back(b ? 0xC3 : 0xC2);
}

void MsgPackWriter::writeFloat(float x)
{
    uint32_t bits = 0;
    // memcpy copies the float's bit pattern into an integer without aliasing the two types.
    std::memcpy(&bits, &x, sizeof bits);
    m_bytes.push_back(0xCA);
    appendBigEndian32(bits);
}

void MsgPackWriter::writeInt32(int32_t v)
{
    m_bytes.push_back(0xD2);
    // Signed values always take the full five-byte form: a negative v goes out as its
    // two's-complement bits.
    appendBigEndian32(uint32_t(v));
}

void MsgPackWriter::writeUInt32(uint32_t v)
{
    // Example: 100 takes one byte, 300 takes three (the code, then 0x01 0x2C) and 70000 takes
    // five.
    if (v < 128) {
        m_bytes.push_back(uint8_t(v));
    } else if (v <= 0xFFFF) {
        m_bytes.push_back(0xCD);
        appendBigEndian16(uint16_t(v));
    } else {
        m_bytes.push_back(0xCE);
        appendBigEndian32(v);
    }
}

void MsgPackWriter::writeString(const char* bytes, size_t n)
{
    // The length picks the header: a 20-byte string gets a single byte, a 200-byte one gets the
    // code plus a one-byte length, and longer ones get a 16- or 32-bit length.
    if (n < 32) {
        m_bytes.push_back(uint8_t(0xA0 + n));
    } else if (n < 256) {
        m_bytes.push_back(0xD9);
        m_bytes.push_back(uint8_t(n));
    } else if (n <= 0xFFFF) {
        m_bytes.push_back(0xDA);
        appendBigEndian16(uint16_t(n));
    } else {
        m_bytes.push_back(0xDB);
        appendBigEndian32(uint32_t(n));
    }
    if (n > 0)
        m_bytes.insert(m_bytes.end(), reinterpret_cast<const uint8_t*>(bytes),
                       reinterpret_cast<const uint8_t*>(bytes) + n);
}

// Container header: the fixed form below 16 entries, else a 16- or 32-bit count.
void MsgPackWriter::writeContainerHeader(uint32_t n, uint8_t fixBase, uint8_t code16)
{
    // Example: 10 entries make the single byte fixBase + 10; 1000 entries make code16 then 0x03
    // 0xE8; the 32-bit form uses the code right after code16.
    if (n < 16) {
        m_bytes.push_back(uint8_t(fixBase + n));
    } else if (n <= 0xFFFF) {
        m_bytes.push_back(code16);
        appendBigEndian16(uint16_t(n));
    } else {
        m_bytes.push_back(uint8_t(code16 + 1));
        appendBigEndian32(n);
    }
}

void MsgPackWriter::writeArrayHeader(uint32_t n)
{
    writeContainerHeader(n, 0x90, 0xDC);
}

void MsgPackWriter::writeMapHeader(uint32_t n)
{
    writeContainerHeader(n, 0x80, 0xDE);
}

void MsgPackWriter::writeArray(const std::vector<PackedValue>& values)
{
    writeArrayHeader(uint32_t(values.size()));
    for (const auto& v : values)
        writeValue(v);
}

void MsgPackWriter::writeValue(const PackedValue& v)
{
    switch (v.tag) {
    case PackedValue::Int32: writeInt32(v.i32); break;
    case PackedValue::UInt32: writeUInt32(v.u32); break;
    case PackedValue::Float: writeFloat(v.f); break;
    case PackedValue::Bool: writeBool(v.b); break;
    case PackedValue::String: writeString(v.str); break;
    case PackedValue::Array: writeArray(v.array); break;
    case PackedValue::Map:
        writeMapHeader(uint32_t(v.map.size()));
        for (const auto& [key, value] : v.map) {
            writeString(key);
            writeValue(value);
        }
        break;
    default: break;
    }
}

}  // namespace nuva::vst3
