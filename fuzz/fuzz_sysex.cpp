// SysEx classifier and stream splitter: any byte stream splits into spans inside it that
// hold neither F0 nor F7, every span classifies without reading past it, and a span the
// classifier says holds its payload unpacks into voices that are in range.
#include <cstdint>
#include <cstring>

#include "FuzzCheck.h"
#include "controller/BankFiles.h"
#include "controller/SysexMessages.h"

namespace {

bool inRange(const PatchRecord& patch)
{
    PatchRecord clamped = patch;
    clampPatch(clamped);
    return std::memcmp(&clamped, &patch, sizeof patch) == 0;
}

// Classifies one span and uses it the way the instrument does.
void use(const uint8_t* span, size_t length)
{
    const ParsedSysex parsed = parseDx7Sysex(span, length);
    check(parsed.data == nullptr || (parsed.data == span && parsed.length == length));
    check(parsed.data != nullptr || !parsed.message.empty());
    if (!sysexHoldsPayload(parsed))
        return;
    switch (parsed.type) {
    case SysexVoiceBank: {
        static PatchRecord bank[kBankSlots];
        check(unpackBankDump(parsed.data, parsed.length, bank));
        for (const PatchRecord& patch : bank)
            check(inRange(patch));
        uint8_t dump[kBulkDumpSize];
        check(buildBulkDump(bank, dump));
        const ParsedSysex again = parseDx7Sysex(dump + 1, kBulkDumpSize - 2);
        check(again.type == SysexVoiceBank && again.message.empty());
        break;
    }
    case SysexSingleVoice: {
        PatchRecord patch;
        patch.clear();
        check(unpackSingleVoiceDump(parsed.data, parsed.length, patch));
        check(inRange(patch));
        break;
    }
    case SysexParameterChange: {
        SysexParameterEdit edits[PatchRecord::kOperators];
        const int n = decodeSysexParameterChange(parsed.data[2], parsed.data[3], parsed.data[4], 1, edits);
        check(n >= 0 && n <= PatchRecord::kOperators);
        for (int i = 0; i < n; ++i)
            check(edits[i].local >= 256 && edits[i].local < 512);
        break;
    }
    default:
        break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    use(data, size);
    for (const SysexSpan& span : splitSysexStream(data, size)) {
        check(span.length > 0 && span.data >= data + 1 && span.data + span.length < data + size);
        check(span.data[-1] == kSysexStart && span.data[span.length] == kSysexEnd);
        check(std::memchr(span.data, kSysexStart, span.length) == nullptr);
        check(std::memchr(span.data, kSysexEnd, span.length) == nullptr);
        use(span.data, span.length);
    }
    return 0;
}
