// .syx and Standard MIDI File loading: any file loads into a bank or changes nothing, a span
// found in a MIDI file lies inside it, a loaded bank saves as a dump that loads back to the
// same voices, and received data is handled without touching anything outside the banks.
#include <cstdint>
#include <cstring>
#include <vector>

#include "FuzzCheck.h"
#include "controller/BankFiles.h"

namespace {

struct IgnoringActions : ReceivedSysexActions {
    void loadHardwareLayerPatch(const PatchRecord&) override {}
    void hardwareBankReplaced() override {}
    void sendSysex(const uint8_t* data, size_t length) override { check(data != nullptr && length > 0); }
    void applyParameterChange(uint8_t, uint8_t, uint8_t) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (auto span = findSysexInMidiFile(data, size, kSysexManufacturer)) {
        check(span->data > data && span->data + span->length < data + size);
        check(span->data[0] == kSysexManufacturer && span->data[span->length - 1] == kSysexEnd);
    }

    // Exactly one block, so a write past it is caught.
    std::vector<uint8_t> block(kBankBlockSize, 0);
    PatchBanks banks;
    banks.setSysexBlock(0, block.data());
    const PatchBanks::Bank before = *banks.bank(0);
    const std::string status = loadSysexDataIntoBank(banks, 0, data, size);
    const bool loaded = std::memcmp(banks.bank(0)->data(), before.data(), sizeof before) != 0;
    check(!loaded || blockSizeField(block.data()) == kBankBlockSize);

    uint8_t dump[kBulkDumpSize];
    check(buildBulkDump(banks.bank(0)->data(), dump));
    PatchBanks again;
    check(loadSysexDataIntoBank(again, 1, dump, sizeof dump).empty());
    // The dump carries the packed voices with 7-bit data bytes.
    for (int slot = 0; slot < kBankSlots; ++slot) {
        const uint8_t* loadedVoice = (*banks.bank(0))[slot].bytes();
        const uint8_t* reloaded = (*again.bank(1))[slot].bytes();
        for (size_t i = 0; i < PatchRecord::kPackedSize; ++i)
            check((loadedVoice[i] & 0x7F) == reloaded[i]);
    }

    HardwareLinkOptions link;
    link.linkEnabled = link.bankExchange = link.acceptFromHardware = true;
    IgnoringActions actions;
    handleReceivedSysex(data, size, link, banks, actions, {});
    return 0;
}
