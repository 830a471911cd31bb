/*
 * Turns SysEx data from raw streams, Standard MIDI Files or bare bank images into parsed messages,
 * and applies voice and bank dumps to PatchBanks. loadSysexFile is the common entry: it picks a
 * splitting path from the leading bytes and the length, then runs parseDx7Sysex on each span, and
 * both loadSysexDataIntoBank and handleReceivedSysex consume its list. Bank loads go through the
 * scratch bank, which is then copied whole into the target and, for banks 0-2 and the hardware
 * bank, written into that bank's host SysEx block. Saving builds a bulk dump and writes it under a
 * path ending in .syx.
 */
#include "controller/BankFiles.h"

#include "controller/HardwareBackup.h"
#include "fileutil/IFFTree.h"
#include "fileutil/VirtualFile.h"
#include "VNL/PlatformTools.h"

#include <cstring>

namespace {

// Caps a MIDI variable-length quantity at four 7-bit groups, so decoded values fit in 28 bits.
constexpr size_t kMaxVariableLengthBytes = 4;
constexpr uint8_t kMidiFileId[4] = {'M', 'T', 'h', 'd'};
constexpr int64_t kMidiHeaderLength = 6;
// Header bytes, the bank image, one checksum byte and the closing F7.
constexpr size_t kMadeBankSpanLength = kDumpHeaderSize + kBankPayloadSize + 2;  // checksum, F7

// The span of a bare bank image: the bulk header from the manufacturer byte on, the image,
// its checksum and F7.
std::unique_ptr<uint8_t[]> spanAroundBankImage(const uint8_t* image)
{
    // Like the spans splitSysexStream yields, the made span starts after F0, at the manufacturer
    // byte; the checksum covers only the image.
    auto span = std::make_unique<uint8_t[]>(kMadeBankSpanLength);
    static constexpr uint8_t header[] = {kSysexManufacturer, 0x00, SysexVoiceBank, 0x20, 0x00};
    std::memcpy(span.get(), header, sizeof header);
    std::memcpy(span.get() + sizeof header, image, kBankPayloadSize);
    span[sizeof header + kBankPayloadSize] = sysexChecksum(image, kBankPayloadSize);
    span[kMadeBankSpanLength - 1] = kSysexEnd;
    return span;
}

// Searches one track's bytes for the first SysEx event of the manufacturer.
std::optional<SysexSpan> findSysexInTrack(const uint8_t* track, size_t size, uint8_t manufacturer)
{
    const uint8_t* const end = track + size;
    const uint8_t* p = track;
    while (p < end) {
        if (*p != kSysexStart) {
            ++p;
            continue;
        }
        const uint8_t* q = p + 1;
        uint32_t d = 0;
        // A length that runs past the chunk or exceeds four bytes skips only this F0 byte.
        if (!readVariableLength(q, end, d)) {
            ++p;
            continue;
        }
        // The event must end before the chunk does; its last byte is the F7.
        if (d > 0 && d < size_t(end - q) && q[0] == manufacturer && q[d - 1] == kSysexEnd)
            return SysexSpan{q, d};
        // A non-matching event resumes the scan right after its length bytes, so F0 bytes inside
        // its body are still examined.
        p = q;
    }
    return std::nullopt;
}

void resetScratchToInitVoices(PatchBanks& banks)
{
    for (PatchRecord& patch : banks.scratch())
        initVoice(patch);
}

void mirrorBankToBlock(PatchBanks& banks, int bank)
{
    // When the bank has no host block, nothing is written.
    if (uint8_t* block = banks.sysexBlock(bank))
        writeBankBlock(banks.bank(bank)->data(), block);
}

const char* unsupportedTypeText(int32_t type)
{
    // Null marks types with no fixed text, so the caller falls back to the parser's message.
    switch (type) {
    case SysexPerformance: return "Mk1 1xPerf (unsupported)";
    case SysexPerformanceBank: return "Mk1 64xPerf (unsupported)";
    case SysexEditBuffer: return "Mk1 1xEdit Buffer (unsupported)";
    case SysexEditBufferBank: return "Mk1 32xEdit Buffer (unsupported)";
    case SysexAcknowledge: return "Mk1 Condition Acknowledge";
    case SysexUniversal: return "Mk2 Universal (unsupported)";
    case SysexParameterChange: return "Mk1 Parameter (why here?)";
    default: return nullptr;
    }
}

constexpr int kMadeBanks = 3;  // banks 0-2 mirror into a host SysEx block after a load
constexpr int kHardwareBank = 3;

}  // namespace

// Decodes big-endian 7-bit groups where a set high bit means another byte follows, e.g. 81 00
// gives 128. The cursor advances only on success; running off the end or a fifth continuation byte
// fails and leaves it untouched.
bool readVariableLength(const uint8_t*& cursor, const uint8_t* end, uint32_t& value)
{
    uint32_t v = 0;
    const uint8_t* p = cursor;
    for (size_t n = 0; n < kMaxVariableLengthBytes; ++n) {
        if (p >= end)
            return false;
        const uint8_t byte = *p++;
        v = (v << 7) | (byte & 0x7F);
        if (!(byte & 0x80)) {
            value = v;
            cursor = p;
            return true;
        }
    }
    return false;
}

// Spans exclude both F0 and F7, e.g. F0 43 00 F7 gives {43 00} of length 2. A second F0 before an
// F7 restarts the span, an F7 with no open span is ignored, and an empty F0 F7 pair yields
// nothing.
std::vector<SysexSpan> splitSysexStream(const uint8_t* data, size_t length)
{
    std::vector<SysexSpan> spans;
    if (!data)
        return spans;
    const uint8_t* start = nullptr;
    for (size_t i = 0; i < length; ++i) {
        if (data[i] == kSysexStart) {
            start = data + i + 1;
        } else if (data[i] == kSysexEnd && start) {
            const size_t n = size_t(data + i - start);
            if (n > 0)
                spans.push_back({start, n});
            start = nullptr;
        }
    }
    return spans;
}

std::optional<SysexSpan> findSysexInMidiFile(const uint8_t* data, size_t length, uint8_t manufacturer)
{
    if (!data || length < sizeof kMidiFileId || std::memcmp(data, kMidiFileId, sizeof kMidiFileId) != 0)
        return std::nullopt;
    varnel::IFFTree tree(data, length);
    // The first child of the root is taken as the file, and its MThd header must be exactly six
    // bytes long.
    if (!tree.parse(varnel::IFFTree::kSourceMemory) || !tree.root() || tree.root()->children.empty())
        return std::nullopt;
    const varnel::IFFTreeNode* file = tree.root()->children.front().get();
    const varnel::IFFTreeNode* header = file->findChild("MThd");
    if (!header || header->length != kMidiHeaderLength)
        return std::nullopt;
    // Tracks are searched in file order; the first matching event wins and the later tracks are
    // not read.
    for (const auto& chunk : file->children) {
        if (chunk->name != "MTrk" || chunk->length <= 0)
            continue;
        const uint8_t* track = tree.getChunkData(chunk.get(), false);
        if (!track)
            continue;
        if (auto span = findSysexInTrack(track, size_t(chunk->length), manufacturer))
            return span;
    }
    return std::nullopt;
}

SysexMessageList loadSysexFile(const uint8_t* data, size_t length)
{
    SysexMessageList list;
    // More than four bytes are required, so the four-byte signature compare and data[1] stay in
    // range.
    if (!data || length <= 4)
        return list;
    std::vector<SysexSpan> spans;
    // Branch order matters: the MIDI signature is checked first, then an F0-manufacturer-to-F7
    // stream, then a bare image of exactly kBankPayloadSize bytes; anything else is still scanned
    // for F0..F7 pairs.
    if (std::memcmp(data, kMidiFileId, sizeof kMidiFileId) == 0) {
        if (auto span = findSysexInMidiFile(data, length, kSysexManufacturer))
            spans.push_back(*span);
    } else if (data[0] == kSysexStart && data[1] == kSysexManufacturer && data[length - 1] == kSysexEnd) {
        spans = splitSysexStream(data, length);
    } else if (length == kBankPayloadSize) {
        // madeMessage owns the wrapped bytes so that the span pushed next stays valid as long as
        // the returned list.
        list.madeMessage = spanAroundBankImage(data);
        spans.push_back({list.madeMessage.get(), kMadeBankSpanLength});
    } else {
        spans = splitSysexStream(data, length);
    }
    list.messages.reserve(spans.size());
    for (const SysexSpan& span : spans)
        list.messages.push_back(parseDx7Sysex(span.data, span.length));
    return list;
}

bool readSysexFileBytes(const std::string& path, std::vector<uint8_t>& out)
{
    // The file opens only when it is a regular file within the size cap; a pipe or a device
    // is refused without waiting.
    varnel::VNGFile file(path);
    return readVirtualFileBytes(file, out);
}

bool readVirtualFileBytes(varnel::VirtualFile& file, std::vector<uint8_t>& out)
{
    // out is cleared first, so every failure path leaves it empty; a zero-size file succeeds with
    // an empty vector.
    out.clear();
    const int64_t size = file.size();
    if (!file.isOpen() || size < 0 || size > varnel::kMaxReadFileSize)
        return false;
    if (size == 0)
        return true;
    if (!file.seek(0))
        return false;
    out.resize(size_t(size));
    if (file.read(out.data(), out.size()) != out.size()) {
        out.clear();
        return false;
    }
    return true;
}

std::vector<std::string> sysexMessageTexts(const uint8_t* data, size_t length)
{
    std::vector<std::string> texts;
    for (const ParsedSysex& parsed : loadSysexFile(data, length).messages)
        texts.push_back(parsed.message);
    return texts;
}

std::string loadSysexFileIntoBank(PatchBanks& banks, int bank, const std::string& path)
{
    // An invalid bank returns an empty status without touching the scratch bank.
    if (!banks.bank(bank))
        return {};
    // The scratch bank is reset before the read, so a file that fails to open still leaves init
    // voices there.
    resetScratchToInitVoices(banks);
    std::vector<uint8_t> data;
    if (!readSysexFileBytes(path, data))
        return "Can't open file!";
    return loadSysexDataIntoBank(banks, bank, data.data(), data.size());
}

std::string loadSysexDataIntoBank(PatchBanks& banks, int bank, const uint8_t* data, size_t length)
{
    PatchBanks::Bank* target = banks.bank(bank);
    if (!target)
        return {};
    resetScratchToInitVoices(banks);
    PatchBanks::Bank& scratch = banks.scratch();
    const SysexMessageList list = loadSysexFile(data, length);
    // Each accepted voice or bank message copies the whole scratch bank into the target, so later
    // messages overwrite earlier ones; a bank followed by a single voice leaves that bank with
    // slot 0 replaced.
    if (list.messages.empty())
        return "No valid data found!";
    std::string status;
    for (const ParsedSysex& parsed : list.messages) {
        if (parsed.type == SysexSingleVoice || parsed.type == SysexVoiceBank) {
            if (!sysexHoldsPayload(parsed)) {
                status = parsed.message;
                continue;
            }
            if (parsed.type == SysexSingleVoice) {
                PatchRecord voice;
                voice.clear();
                unpackSingleVoiceDump(parsed.data, parsed.length, voice);
                scratch[0] = voice;
                // Only a single voice clears the status; a bank dump keeps any text set by an
                // earlier message.
                status.clear();
            } else {
                unpackBankDump(parsed.data, parsed.length, scratch.data());
            }
            *target = scratch;
            if (bank < kMadeBanks)
                mirrorBankToBlock(banks, bank);
            continue;
        }
        if (const char* text = unsupportedTypeText(parsed.type))
            status = text;
        else
            status = parsed.message.empty() ? "Unsupported type" : parsed.message;
    }
    return status;
}

std::string sysexSavePath(const std::string& path)
{
    // The match is case-sensitive and must be the final extension: "a.syx" is kept, while "a.SYX"
    // and "a.syx.bak" get ".syx" appended.
    const size_t dot = path.rfind('.');
    if (dot != std::string::npos && path.compare(dot + 1, std::string::npos, "syx") == 0)
        return path;
    return path + ".syx";
}

bool saveBankAsSysexFile(const PatchRecord bank[kBankSlots], const std::string& path)
{
    uint8_t dump[kBulkDumpSize];
    // If the dump can't be built, no file is written and false is returned.
    if (!buildBulkDump(bank, dump))
        return false;
    return binFileExternalize(sysexSavePath(path), dump, sizeof dump);
}

std::string handleReceivedSysex(const uint8_t* data, size_t length, const HardwareLinkOptions& link, PatchBanks& banks,
                         ReceivedSysexActions& actions, const std::string& backupDirectory)
{
    const SysexMessageList list = loadSysexFile(data, length);
    std::string status;
    bool backedUp = false;
    // Single voices need both the link and acceptance from hardware; banks need the link and bank
    // exchange instead.
    const bool accepting = link.linkEnabled && link.acceptFromHardware;
    for (const ParsedSysex& parsed : list.messages) {
        switch (parsed.type) {
        case SysexSingleVoice:
        case SysexVoiceBank: {
            const bool holds = sysexHoldsPayload(parsed);
            if (!holds) {
                status = parsed.message;
            } else if (parsed.type == SysexSingleVoice && accepting) {
                PatchRecord voice;
                voice.clear();
                unpackSingleVoiceDump(parsed.data, parsed.length, voice);
                actions.loadHardwareLayerPatch(voice);
            } else if (parsed.type == SysexVoiceBank && link.linkEnabled && link.bankExchange) {
                PatchBanks::Bank& scratch = banks.scratch();
                // Unlike file loads, the scratch bank is cleared rather than set to init voices
                // before a received bank is unpacked.
                for (PatchRecord& patch : scratch)
                    patch.clear();
                unpackBankDump(parsed.data, parsed.length, scratch.data());
                *banks.bank(kHardwareBank) = scratch;
                actions.hardwareBankReplaced();
                mirrorBankToBlock(banks, kHardwareBank);
            }
            // At most one backup per call, holding the whole received buffer, taken at the first
            // voice or bank message even when that message was invalid or not applied.
            if (!backedUp && !backupDirectory.empty()) {
                writeHardwareBackup(backupDirectory, parsed.type, data, length);
                backedUp = true;
            }
            break;
        }
        case SysexDumpRequest:
            if (!link.linkEnabled || !sysexHoldsPayload(parsed))
                break;
            // Byte 2 of a dump request names the requested format; the reply is built from the
            // hardware layer's current patch or its own bank.
            if (parsed.data[2] == SysexSingleVoice) {
                if (const PatchRecord* patch = banks.current(int(link.hardwareLayer))) {
                    uint8_t dump[kSingleVoiceDumpSize];
                    buildSingleVoiceDump(*patch, dump);
                    actions.sendSysex(dump, sizeof dump);
                }
            } else if (parsed.data[2] == SysexVoiceBank) {
                // The hardware layer's own bank: bank 0 for layer A, bank 1 for layer B.
                if (link.hardwareLayer < unsigned(PatchBanks::kLayers)) {
                    uint8_t dump[kBulkDumpSize];
                    buildBulkDump(banks.bank(int(link.hardwareLayer))->data(), dump);
                    actions.sendSysex(dump, sizeof dump);
                }
            }
            break;
        case SysexParameterChange:
            if (accepting && sysexHoldsPayload(parsed))
                actions.applyParameterChange(parsed.data[2], parsed.data[3], parsed.data[4]);
            break;
        case SysexAcknowledge:
            status = "Received TX7 ackowledge";
            break;
        case SysexEditBuffer:
        case SysexEditBufferBank:
        case SysexUniversal:
            status = "Mk2 Specific Sysex";
            break;
        case SysexPerformance:
        case SysexPerformanceBank:
            // Performance messages are dropped without changing the status.
            break;
        default:
            status = "Unrecognised Sysex";
            break;
        }
    }
    return status;
}
