// The static 256-byte product record each front-end carries: it names the product's
// configurations, folders and log files and gives the engine-creation kind words.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ostinel {

// Four-character codes are stored as the code read as a big-endian number.
constexpr uint32_t fourCC(const char (&c)[5])
{
    return (uint32_t(uint8_t(c[0])) << 24) | (uint32_t(uint8_t(c[1])) << 16) | (uint32_t(uint8_t(c[2])) << 8) |
           uint32_t(uint8_t(c[3]));
}

#pragma pack(push, 1)
struct ProductDescriptor {
    uint32_t startMarker;      // 0x12345678
    uint32_t reserved0;
    uint32_t vst2Id;           // 'ZWB4'
    int32_t kindA;             // 0
    int32_t kindB;             // 2
    int32_t flag0;             // 1
    uint8_t reserved1[12];
    int32_t parameterSlots;    // 1024
    int32_t audioInput;        // 0: no "Stereo Input" bus
    uint8_t reserved2[20];
    char vendor[64];
    char product[64];
    uint8_t multiFlags[2];     // both non-zero: log file name gets "_Multi"
    uint8_t reserved3[2];
    int32_t altKindA;          // 0
    int32_t altKindB;          // 32
    uint32_t reserved4;
    uint32_t secondCode;       // 'ZWQ4'
    uint32_t thirdCode;        // 'ZWq4'
    int32_t flag1;             // 1
    uint8_t reserved5[32];
    uint32_t endMarker;        // 0x87654321
};
#pragma pack(pop)
static_assert(sizeof(ProductDescriptor) == 256);
static_assert(offsetof(ProductDescriptor, kindA) == 12);
static_assert(offsetof(ProductDescriptor, parameterSlots) == 36);
static_assert(offsetof(ProductDescriptor, audioInput) == 40);
static_assert(offsetof(ProductDescriptor, vendor) == 64);
static_assert(offsetof(ProductDescriptor, product) == 128);
static_assert(offsetof(ProductDescriptor, multiFlags) == 192);
static_assert(offsetof(ProductDescriptor, altKindA) == 196);
static_assert(offsetof(ProductDescriptor, secondCode) == 208);
static_assert(offsetof(ProductDescriptor, endMarker) == 252);

inline constexpr ProductDescriptor makeNuvaDescriptor()
{
    return ProductDescriptor{0x12345678, 0, fourCC("ZWB4"), 0, 2, 1, {}, 1024, 0, {},
                             "Varnel Audio Systems", "koravenix NUVA", {0, 0}, {}, 0, 32, 0,
                             fourCC("ZWQ4"), fourCC("ZWq4"), 1, {}, 0x87654321};
}

}  // namespace ostinel
