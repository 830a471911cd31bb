// State of an engine instance: the state chunk, state files and bank files. The banks
// live in the instrument; their images are mirrored into the SysEx blocks the engine
// handed it, which is where they are read and restored.
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>

#include "StandinEngine.h"
#include "StateChunk.h"
#include "VNL/PlatformTools.h"
#include "fileutil/TextBlock.h"

namespace standin {

namespace {

constexpr size_t kBlockTextOffset = 32;
constexpr size_t kBlockLengthOffset = 4;
constexpr int32_t kBankImageLength = 5664;  // length word of a SysEx block that holds a bank
constexpr int32_t kLayerBankPatch[2] = {kSynthBase + 128, kSynthBase + 192};
constexpr size_t kStatusSlot = 16;

std::string blockText(const std::vector<uint8_t>& block)
{
    const char* text = reinterpret_cast<const char*>(block.data() + kBlockTextOffset);
    return std::string(text, strnlen(text, block.size() - kBlockTextOffset - 1));
}

void setBlockText(std::vector<uint8_t>& block, const std::string& text)
{
    std::memset(block.data() + kBlockTextOffset, 0, block.size() - kBlockTextOffset);
    const size_t n = std::min(text.size(), block.size() - kBlockTextOffset - 1);
    std::memcpy(block.data() + kBlockTextOffset, text.data(), n);
    const int32_t length = static_cast<int32_t>(n + kBlockTextOffset);
    std::memcpy(block.data() + kBlockLengthOffset, &length, sizeof length);
}

// A regular file of at most `limit` bytes; false when it is not one or cannot be read.
bool readSmallFile(const std::string& path, size_t limit, std::vector<uint8_t>& out)
{
    struct stat st{};
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0 ||
        static_cast<uint64_t>(st.st_size) > limit)
        return false;
    std::ifstream in(path, std::ios::binary);
    out.resize(static_cast<size_t>(st.st_size));
    in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(out.size()));
    return in.gcount() == static_cast<std::streamsize>(out.size());
}

}  // namespace

int32_t Engine::getChunk(void** data, int32_t* size)
{
    if (data == nullptr || size == nullptr)
        return kErrArgument;
    StateImage image;
    image.product = m_product.identifier;
    acquire();
    // What the instrument still keeps for a later block's list (a burst reported more than
    // one list holds), after the values set here that wait for a block: the slots then hold
    // what the instrument holds.
    m_eventCount = 0;
    collectPendingParameters(false);
    flushEvents(true);
    for (size_t slot = 0; slot < ostinel::kParameterSlots; ++slot) {
        const int16_t id = m_slotToId[slot];
        if (id >= 0)
            image.parameters.emplace_back(static_cast<uint16_t>(id), m_values[slot].load(std::memory_order_relaxed));
    }
    for (size_t k = 0; k < m_sysexBlocks.size(); ++k) {
        int32_t length = 0;
        std::memcpy(&length, m_sysexBlocks[k].data() + kBlockLengthOffset, sizeof length);
        if (length == kBankImageLength)
            image.banks[k].emplace(m_sysexBlocks[k].begin() + kBlockTextOffset,
                                   m_sysexBlocks[k].begin() + kBlockTextOffset + kBankImageSize);
    }
    for (size_t k = 0; k < m_textBlocks.size(); ++k)
        image.texts[k] = blockText(m_textBlocks[k]);
    image.routing = blockText(m_routingBlock);
    release();
    deliverReports(false);
    std::sort(image.parameters.begin(), image.parameters.end());
    m_chunk = encodeState(image);
    *data = m_chunk.data();
    *size = static_cast<int32_t>(m_chunk.size());
    return kOk;
}

int32_t Engine::setChunk(const void* data, int32_t size)
{
    if (data == nullptr || size <= 0 || static_cast<size_t>(size) > kMaxChunkSize)
        return kErrArgument;
    StateImage image;
    std::string why;
    if (!decodeState(static_cast<const uint8_t*>(data), static_cast<size_t>(size), image, why)) {
        reportError("state not loaded: " + why);
        return kErrArgument;
    }
    if (image.product != m_product.identifier) {
        reportError("state not loaded: it belongs to " + image.product);
        return kErrArgument;
    }

    acquire();
    for (size_t k = 0; k < m_sysexBlocks.size(); ++k) {
        if (!image.banks[k])
            continue;
        std::memcpy(m_sysexBlocks[k].data() + kBlockTextOffset, image.banks[k]->data(), kBankImageSize);
        std::memcpy(m_sysexBlocks[k].data() + kBlockLengthOffset, &kBankImageLength, sizeof kBankImageLength);
        sharedBlock(m_sysexBlocks[k].data(), k, 1, 0);
    }
    if (image.routing) {
        setBlockText(m_routingBlock, *image.routing);
        sharedBlock(m_routingBlock.data(), 0, 2, 0);
    }
    // In id order: instance settings, layer settings (the bank patch loads the restored
    // bank's voice), then every field of each layer's edit buffer on top.
    m_eventCount = 0;
    for (const auto& [id, value] : image.parameters) {
        const int32_t slot = slotOfInstrumentId(id);
        if (slot < 0)
            continue;
        const ParameterInfo& info = m_infos[size_t(slot)];
        varnel::EnginePluginSDK::PluginEvent e;
        e.kind = 176;
        e.id = id;
        e.value = std::clamp(value, info.min, info.max);
        e.marker = INFINITY;
        addEvent(e);
    }
    flushEvents(false);
    for (const auto& [id, value] : image.parameters) {
        const int32_t slot = slotOfInstrumentId(id);
        if (slot >= 0)
            m_values[size_t(slot)].store(std::clamp(value, m_infos[size_t(slot)].min, m_infos[size_t(slot)].max));
    }
    // The bank names were rewritten from the banks; the other text slots show what they
    // showed when the state was saved.
    for (size_t k = m_sysexBlocks.size(); k < m_textBlocks.size(); ++k)
        if (image.texts[k])
            setBlockText(m_textBlocks[k], *image.texts[k]);
    release();
    m_host.call(ostinel::HOST_PARAMETERS_CHANGED, nullptr, nullptr, 0, 0, 0, 0.0f);
    return kOk;
}

int32_t Engine::loadStateFile(const char* path)
{
    if (path == nullptr)
        return kErrArgument;
    const size_t length = strnlen(path, kMaxPathLength + 1);
    if (length == 0 || length > kMaxPathLength)
        return kErrArgument;
    const std::string file(path, length);
    // A path travels inside a command row: line breaks would end the row.
    if (file.find_first_of("\r\n") != std::string::npos)
        return kErrArgument;
    struct stat st{};
    if (stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        reportError(file + ": no such file");
        return kErrArgument;
    }

    std::string extension;
    toLowerCase(getFileExtension(file), extension);
    if (extension != "syx" && extension != "mid" && extension != "midi") {
        std::vector<uint8_t> bytes;
        if (!readSmallFile(file, kMaxChunkSize, bytes)) {
            reportError(file + ": empty, too large or unreadable");
            return kErrArgument;
        }
        return setChunk(bytes.data(), static_cast<int32_t>(bytes.size()));
    }

    // A bank file goes into bank 0 through the instrument's own loader: a "load" command
    // in the bank's row 0.
    acquire();
    TextBlockTable table;
    decodeTextBlock(m_textBlocks[0].data(), table, true);
    table[0]["command"] = "load";
    table[0]["path"] = file;
    encodeTextBlock(m_textBlocks[0].data(), table);
    sharedBlock(m_textBlocks[0].data(), 0, 1, -1);
    const std::string status = blockText(m_textBlocks[kStatusSlot]);
    flushEvents(false);
    release();
    m_host.call(ostinel::HOST_PARAMETERS_CHANGED, nullptr, nullptr, 0, 0, 0, 0.0f);
    if (status.empty())
        return kOk;
    reportError(file + ": " + status);
    return kErrFailed;
}

std::string Engine::layerPatchName(int layer)
{
    if (layer < 0 || layer > 1)
        return std::string();
    const int32_t slot = slotOfInstrumentId(kLayerBankPatch[layer]);
    const int32_t index = slot >= 0 ? static_cast<int32_t>(m_values[size_t(slot)].load()) : 0;
    acquire();
    TextBlockTable table;
    decodeTextBlock(m_textBlocks[size_t(layer)].data(), table, true);
    release();
    const auto row = table.find(static_cast<uint32_t>(std::clamp(index, 0, 31)));
    if (row == table.end())
        return std::string();
    const auto name = row->second.find("filename");
    return name == row->second.end() ? std::string() : name->second;
}

}  // namespace standin
