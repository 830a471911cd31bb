// The instrument on recording chips with the host's text blocks registered: the four bank
// text blocks, the status line (text slot 16) with its history, and SysEx blocks for the
// banks on request. For the tests of SysEx, files, bank commands and instrument actions.
#pragma once

#include "InstrumentHost.h"
#include "SysexTestBytes.h"

#include "controller/ParameterSpace.h"
#include "fileutil/TextBlock.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

class StatusListener : public RecordingListener {
public:
    void writeTextBlockTree(const char* text, int32_t key) override
    {
        RecordingListener::writeTextBlockTree(text, key);
        if (key == TextSlots::kStatus)
            statusHistory.emplace_back(text);
    }
    std::vector<std::string> statusHistory;
};

class SysexRig {
public:
    SysexRig()
    {
        controller.initInstrument();
        for (int bank = 0; bank < PatchBanks::kBanks; ++bank) {
            textBlocks[bank].assign(kTextBlockSize, 0);
            controller.runCommands(bank, textBlocks[bank].data(), true);
        }
        statusBlock.assign(kTextBlockSize, 0);
        controller.runCommands(TextSlots::kStatus, statusBlock.data(), true);
        listener.changedBlocks.clear();
    }

    // Gives bank `bank` an empty host SysEx block (size field 32).
    uint8_t* addSysexBlock(int bank)
    {
        sysexBlocks[bank].assign(kBankBlockSize, 0);
        sysexBlocks[bank][4] = uint8_t(kEmptyBlockSize);
        controller.receiveSysexBlock(sysexBlocks[bank].data(), bank);
        return sysexBlocks[bank].data();
    }
    // Every bank filled with distinct voices (bank b, slot s holds voice (s + 5b) % 32).
    void fillBanks()
    {
        for (int b = 0; b < PatchBanks::kBanks; ++b)
            for (int slot = 0; slot < kBankSlots; ++slot)
                *controller.patches().patch(b, slot) = sysexbytes::slotVoice((slot + 5 * b) % 32);
    }
    void option(uint32_t id, double value) { controller.setGlobalOption(id, nullptr, value); }
    // Link on, hardware layer `layer`, with the given directions.
    void link(unsigned layer, bool send, bool accept, bool bankExchange)
    {
        option(kOptionHardwareLink, 1.0);
        option(kOptionHardwareLayer, layer);
        option(kOptionSendToHardware, send ? 1.0 : 0.0);
        option(kOptionAcceptFromHardware, accept ? 1.0 : 0.0);
        option(kOptionBankExchange, bankExchange ? 1.0 : 0.0);
    }
    void receive(const sysexbytes::Bytes& data) { controller.receiveSysex(data.data(), data.size()); }

    TextBlockTable rows(int bank) const
    {
        TextBlockTable table;
        decodeTextBlock(textBlocks[bank].data(), table, false);
        return table;
    }
    std::string slotName(int bank, int slot) const
    {
        return std::string(reinterpret_cast<const char*>(controller.patches().patch(bank, slot)->name),
                           PatchRecord::kNameLength);
    }
    std::string currentName(int layer) const
    {
        return std::string(reinterpret_cast<const char*>(controller.patches().current(layer)->name),
                           PatchRecord::kNameLength);
    }
    sysexbytes::Bytes packedBank(int bank) const
    {
        const PatchBanks::Bank& b = *controller.patches().bank(bank);
        return sysexbytes::bankImage({b.begin(), b.end()});
    }

    RecordingChip chips[2];
    std::vector<ChipEmu*> emulators{&chips[0], &chips[1]};
    StatusListener listener;
    YM_EGS_OPS_CTRL controller{&emulators, &listener};
    std::array<std::vector<uint8_t>, PatchBanks::kBanks> textBlocks;
    std::array<std::vector<uint8_t>, PatchBanks::kBanks> sysexBlocks;
    std::vector<uint8_t> statusBlock;
};

// A test with the rig and a private folder for its files.
class SysexRigTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(dir.empty()); }

    sysexbytes::TempDir temp{"instrument"};
    const std::filesystem::path& dir = temp.path;
    SysexRig rig;
    YM_EGS_OPS_CTRL& c = rig.controller;
};
