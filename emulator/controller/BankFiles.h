// Voices entering and leaving the instrument as SysEx data: .syx files, Standard MIDI Files
// that carry a dump, bare 4096-byte bank images and SysEx received from an attached hardware
// instrument. Cuts data into messages, loads files into banks, saves banks as .syx files and
// handles received messages; the instrument supplies what only it can do through
// ReceivedSysexActions.
#pragma once

#include "controller/PatchBanks.h"
#include "controller/SysexMessages.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace varnel {
class VirtualFile;
}

struct SysexSpan {
    const uint8_t* data = nullptr;
    size_t length = 0;
};

// The classified messages of one buffer. Spans point into the caller's buffer, except the
// message made around a bare bank image, which the list owns.
struct SysexMessageList {
    std::vector<ParsedSysex> messages;
    std::unique_ptr<uint8_t[]> madeMessage;
};

// Cuts data into messages and classifies each, in order: a Standard MIDI File gives its first
// dump, data framed as F0 43 ... F7 and anything else is split as a stream, and exactly 4096
// bytes count as a bare bank image. Four bytes or fewer give no message.
SysexMessageList loadSysexFile(const uint8_t* data, size_t length);

// Spans between F0 and F7 (neither included); empty and unfinished spans are dropped, and an
// F0 inside a span starts a new one.
std::vector<SysexSpan> splitSysexStream(const uint8_t* data, size_t length);

// The first SysEx event of the file's tracks whose first byte is `manufacturer`, the closing
// F7 included; none when the data is not a Standard MIDI File with a 6-byte header chunk.
std::optional<SysexSpan> findSysexInMidiFile(const uint8_t* data, size_t length, uint8_t manufacturer);

// A MIDI variable-length number of at most 4 bytes from cursor, never reading at or past end.
// On success the cursor moves past it; on failure (past end, more than 4 bytes) it stays.
bool readVariableLength(const uint8_t*& cursor, const uint8_t* end, uint32_t& value);

// Reads a whole regular file of at most 16 MiB; false on any failure or short read.
bool readSysexFileBytes(const std::string& path, std::vector<uint8_t>& out);
// Reads a whole virtual file (its measured size, at most 16 MiB) from its start.
bool readVirtualFileBytes(varnel::VirtualFile& file, std::vector<uint8_t>& out);

// Each message's classifier text, in order, for a file that is only inspected.
std::vector<std::string> sysexMessageTexts(const uint8_t* data, size_t length);

// Loads a file into bank 0-3 through the scratch bank and returns the status text. A single
// voice fills slot 0 and leaves the init voice in slots 1-31; a voice bank replaces all 32
// slots; banks 0-2 are also written into their SysEx block when the host gave one. A message
// that does not hold its payload changes nothing and reports the classifier's text.
std::string loadSysexFileIntoBank(PatchBanks& banks, int bank, const std::string& path);
// The same over data already in memory.
std::string loadSysexDataIntoBank(PatchBanks& banks, int bank, const uint8_t* data, size_t length);

// Saves a bank as a 4104-byte voice-bank dump; ".syx" is appended unless the path's extension
// is exactly "syx". True when every byte was written.
bool saveBankAsSysexFile(const PatchRecord bank[kBankSlots], const std::string& path);
// The path saveBankAsSysexFile writes.
std::string sysexSavePath(const std::string& path);

// What received SysEx makes the instrument do beyond the banks.
class ReceivedSysexActions {
public:
    virtual ~ReceivedSysexActions() = default;
    // Loads a received voice into the hardware layer, without sending it back.
    virtual void loadHardwareLayerPatch(const PatchRecord& patch) = 0;
    // Bank 3 was replaced by a received bank: its text block is rewritten.
    virtual void hardwareBankReplaced() = 0;
    // Sends a complete message to the hardware instrument (no-op without a hardware hook).
    virtual void sendSysex(const uint8_t* data, size_t length) = 0;
    // Applies a received parameter change (bytes 2-4 of its span) to the hardware layer.
    virtual void applyParameterChange(uint8_t byte2, uint8_t byte3, uint8_t byte4) = 0;
};

// SysEx from the MIDI input: voices and banks go to the hardware layer and bank 3 while the
// link allows it, dump requests are answered, parameter changes applied; the first voice or
// bank dump of the buffer is backed up (the whole buffer) when backupDirectory is not empty.
// Returns the status text.
std::string handleReceivedSysex(const uint8_t* data, size_t length, const HardwareLinkOptions& link, PatchBanks& banks,
                         ReceivedSysexActions& actions, const std::string& backupDirectory);
