// MessagePack encoder for a tree of tagged values; appends to a byte vector.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace nuva::vst3 {

// A tagged value: tag picks the one field writeValue encodes and the other fields are ignored; a
// tag outside the enum, like None, writes nothing.
struct PackedValue {
    enum Tag : int32_t { None = 0, Int32 = 1, UInt32 = 2, Float = 3, Bool = 4, String = 5, Array = 6, Map = 7 };

    int32_t tag = None;
    int32_t i32 = 0;
    uint32_t u32 = 0;
    float f = 0.0f;
    bool b = false;
    std::string str;
    std::vector<PackedValue> array;
    std::map<std::string, PackedValue> map;
};

class MsgPackWriter
{
public:
    // The mutable overload lets a caller take or clear the encoded bytes; every write appends
    // after whatever is already there.
    std::vector<uint8_t>& bytes() { return m_bytes; }
    const std::vector<uint8_t>& bytes() const { return m_bytes; }

    void writeBool(bool b);
    void writeFloat(float x);
    void writeInt32(int32_t v);
    void writeUInt32(uint32_t v);
    void writeString(const char* bytes, size_t n);
    void writeString(const std::string& s) { writeString(s.data(), s.size()); }
    void writeArrayHeader(uint32_t n);
    void writeMapHeader(uint32_t n);
    void writeArray(const std::vector<PackedValue>& values);
    void writeValue(const PackedValue& v);
    // These append the value's bytes high byte first, with no format code before them.
    void appendBigEndian16(uint16_t v);
    void appendBigEndian32(uint32_t v);

private:
    void writeContainerHeader(uint32_t n, uint8_t fixBase, uint8_t code16);

    std::vector<uint8_t> m_bytes;
};

}  // namespace nuva::vst3
