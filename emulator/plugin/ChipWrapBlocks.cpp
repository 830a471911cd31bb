// Shared data blocks: the engine hands over its blocks, the chip host sets them up, keeps
// their addresses and hands them to the controller.
#include <cstring>

#include "controller/ChipController.h"
#include "framework/SynthBase.h"
#include "plugin/BlockAccess.h"
#include "plugin/ChipWrap.h"
#include "plugin/InstrumentFactory.h"
#include "fileutil/VirtualFile.h"

namespace zuro {

using namespace varnel::EnginePluginSDK;

namespace {

// Runs f under the lock; when the lock cannot be taken the request is skipped (0).
template <typename F>
int32_t underLock(varnel::Mutex& lock, F&& f)
{
    if (!lock.lock())
        return 0;
    const int32_t result = f();
    lock.unlock();
    return result;
}

// The routing text is read up to its NUL; an engine that filled the whole area gets its
// last byte cut rather than a read past the block.
char* terminatedText(uint8_t* block)
{
    char* text = reinterpret_cast<char*>(block + kBlockTextOffset);
    text[kBlockTextArea - 1] = '\0';
    return text;
}

}  // namespace

int32_t ChipWrap::handleSharedBlock(SharedBlockRequest* request)
{
    // A missing request or block is refused with -1 before any lock is taken.
    if (request == nullptr || request->block == nullptr)
        return -1;
    // The four types that hand their block to the synth are refused with -1 while no synth exists,
    // so their handlers may dereference m_synth without checking.
    const int32_t type = blockGet<int32_t>(request->block, kBlockTypeOffset);
    const bool needsSynth = type == BLOCK_PARAMETERS || type == BLOCK_MOD_ROUTING || type == BLOCK_MOD_DATA ||
                            type == BLOCK_CURVE;
    if (needsSynth && m_synth == nullptr)
        return -1;
    switch (type) {
    case BLOCK_PARAMETERS:
        return underLock(m_lock, [&] { return blockParameters(*request); });
    case BLOCK_MOD_ROUTING:
        return underLock(m_lock, [&] { return blockRouting(*request); });
    case BLOCK_SYSEX:
        return underLock(m_lock, [&] { return blockSysex(*request); });
    case BLOCK_MOD_DATA:
        return underLock(m_lock, [&] { return blockModData(*request); });
    case BLOCK_CURVE:
        return underLock(m_lock, [&] { return blockCurve(*request); });
    case BLOCK_TEXT:
        return underLock(m_lock, [&] { return blockText(*request); });
    // The canvas handler runs without the lock, so a canvas request is never skipped or held up by
    // a running process call.
    case BLOCK_CANVAS:
        return blockCanvas(*request);
    case BLOCK_FILE:
        return underLock(m_lock, [&] { return blockFile(*request); });
    default:
        return -1;
    }
}

int32_t ChipWrap::blockParameters(SharedBlockRequest& request)
{
    // The address is kept for every mode, including modes that return 0 here; clearParameterBlock
    // reads m_parameterBlock, so this assignment must come before it.
    m_parameterBlock = request.block;
    if (request.mode != 0)
        return 0;
    blockPut<int32_t>(request.block, kBlockLengthOffset, 32768);
    blockPut<int32_t>(request.block, kBlockSubKindOffset, 1000);
    clearParameterBlock();
    return 1;
}

int32_t ChipWrap::blockRouting(SharedBlockRequest& request)
{
    uint8_t* block = request.block;
    m_routingBlock = block;
    switch (request.mode) {
    case 0:
        blockPut<int32_t>(block, kBlockLengthOffset, 32768);
        blockPut<int32_t>(block, kBlockSubKindOffset, 2068);
        // The text area is zeroed first, so the synth receives an empty modulation text here.
        std::memset(block + kBlockTextOffset, 0, kBlockTextArea);
        blockPut<uint32_t>(block, kBlockFlagsOffset, 0x38);
        m_synth->setModulationText(terminatedText(block), 2068);
        // Both the parameter block (once known) and the routing block are reported changed; modes
        // 1 and 2 report only the parameter block.
        if (m_parameterBlock != nullptr)
            callHost(PLUGIN_HOST_BLOCK_CHANGED, 1, m_parameterBlock);
        callHost(PLUGIN_HOST_BLOCK_CHANGED, 1, block);
        return 1;
    case 1:
        m_synth->setModulationText(terminatedText(block), blockGet<int32_t>(block, kBlockSubKindOffset));
        if (m_parameterBlock != nullptr)
            callHost(PLUGIN_HOST_BLOCK_CHANGED, 1, m_parameterBlock);
        return 1;
    case 2: {
        clearParameterBlock();
        // The text is cut at the area's last byte before both the synth and strlen read it, so the
        // length stays inside the block.
        const char* text = terminatedText(block);
        m_synth->setModulationText(text, blockGet<int32_t>(block, kBlockSubKindOffset));
        blockSetFlags(block, 0x30);
        // The stored length counts the text plus 32 bytes: a 100-character text gives 132.
        blockPut<int32_t>(block, kBlockLengthOffset, static_cast<int32_t>(std::strlen(text) + 32));
        if (m_parameterBlock != nullptr)
            callHost(PLUGIN_HOST_BLOCK_CHANGED, 1, m_parameterBlock);
        return 1;
    }
    default:
        return 0;
    }
}

int32_t ChipWrap::blockSysex(SharedBlockRequest& request)
{
    uint8_t* block = request.block;
    switch (request.mode) {
    case 0:
        // Index 2 ends with flags 0x01 and 0x10 both clear; any other index ends with 0x01 clear
        // and 0x10 set. Both then get 0x40 and 0x80.
        if (request.index == 2)
            blockClearFlags(block, 0x01 | 0x10);
        else {
            blockClearFlags(block, 0x01);
            blockSetFlags(block, 0x10);
        }
        blockSetFlags(block, 0x40 | 0x80);
        blockPut<int32_t>(block, kBlockTypeOffset, BLOCK_SYSEX);
        blockPut<int32_t>(block, kBlockLengthOffset, 32);
        deliverSysexBlock(m_controller, block, static_cast<int64_t>(request.index));
        return 1;
    case 1:
    case 2:
        deliverSysexBlock(m_controller, block, static_cast<int64_t>(request.index));
        return 1;
    default:
        return 0;
    }
}

int32_t ChipWrap::blockModData(SharedBlockRequest& request)
{
    uint8_t* block = request.block;
    // Only mode 0 initialises the area; every mode registers the block with the synth and answers
    // 0.
    if (request.mode == 0) {
        std::memset(block + kModDataOffset, 0, kModDataSize);
        blockClearFlags(block, 0x01);
        blockSetFlags(block, 0x10);
        blockPut<int32_t>(block, kBlockTypeOffset, BLOCK_MOD_DATA);
        blockPut<int32_t>(block, kBlockLengthOffset, 64);
        blockPut<int32_t>(block, 32, 0x007F0000);
        blockPut<int32_t>(block, 36, 32);
    }
    m_synth->registerModDataBlock(block, static_cast<int64_t>(request.index));
    return 0;
}

int32_t ChipWrap::blockCurve(SharedBlockRequest& request)
{
    m_synth->registerCurveBlock(request.block, static_cast<int64_t>(request.index));
    blockSetFlags(request.block, 0x10);
    return 0;
}

int32_t ChipWrap::blockText(SharedBlockRequest& request)
{
    const uint64_t key = request.index;  // the request is packed: no reference into it
    // The first block seen for a key is kept; a later request with the same key and another block
    // leaves the recorded address unchanged.
    uint8_t*& recorded = m_textBlocks[key];
    if (recorded == nullptr)
        recorded = request.block;
    const int64_t index = static_cast<int64_t>(key);
    switch (request.mode) {
    case 0: {
        uint8_t* block = recorded;
        block[kBlockTextOffset] = 0;
        // Setting 0x30 and then, for index 2, clearing 0x02 and 0x10 leaves index 2 with 0x20 and
        // without 0x10.
        blockSetFlags(block, 0x30);
        blockPut<int32_t>(block, kBlockLengthOffset, 32288);
        blockPut<int32_t>(block, kBlockSubKindOffset, 1818);
        std::memset(block + kBlockTextOffset, 0, kBlockTextArea);
        if (request.index == 2)
            blockClearFlags(block, 0x02 | 0x10);
        blockSetFlags(block, 0x40 | 0x80);
        if (m_controller != nullptr)
            m_controller->runCommands(index, request.block, true);
        return 1;
    }
    case 1:
    case 2:
        if (m_controller != nullptr) {
            const int32_t value = request.value;
            // -1 has every bit set, so it passes the 0x10000 test and must be excluded by name.
            // For example, 0x10005 selects patch 5; any value without that bit runs the block's
            // commands instead.
            if ((value & 0x10000) != 0 && value != -1)
                m_controller->selectPatch(index, request.block, value & 0xFFFF);
            else
                m_controller->runCommands(index, request.block, false);
        }
        return 1;
    default:
        return 0;
    }
}

int32_t ChipWrap::blockCanvas(SharedBlockRequest& request)
{
    uint8_t* block = request.block;
    // The address is kept for every mode, even one that is rejected with 0.
    m_canvasBlock = block;
    if (request.mode == 1 || request.mode == 2)
        return 1;
    if (request.mode != 0)
        return 0;
    std::memset(block + kCanvasPixelsOffset, 0, kCanvasPixels);
    blockPut<uint32_t>(block, kBlockFlagsOffset, 0);
    blockPut<int32_t>(block, kBlockTypeOffset, BLOCK_CANVAS);
    blockPut<int32_t>(block, kBlockLengthOffset, 307500);
    m_canvas = CanvasRecord{};
    for (int i = 0; i < 3; ++i)
        m_canvas.palettes[i] = block + kCanvasPaletteOffset + 256 * static_cast<size_t>(i);
    m_canvas.pixels = block + kCanvasPixelsOffset;
    m_canvas.listener = this;
    // The controller sees the fresh record before the sizes are written below, so whatever it
    // stores in width and height reaches the block. Without a controller, the defaults of a fresh
    // CanvasRecord are written.
    if (m_controller != nullptr)
        m_controller->sharedBlockChanged(&m_canvas);
    blockPut<int16_t>(block, 42, static_cast<int16_t>(m_canvas.height));
    blockPut<int16_t>(block, 40, static_cast<int16_t>(m_canvas.width));
    return 1;
}

int32_t ChipWrap::blockFile(SharedBlockRequest& request)
{
    uint8_t* block = request.block;
    // Flags 0x30 are cleared on every file request, even one that goes on to be refused.
    blockClearFlags(block, 0x30);
    // Only indices 0 and 1 in mode 1 load a file; anything else answers 0 with nothing loaded.
    if (request.index > 1 || request.mode != 1)
        return 0;
    const std::string path = boundedPath(reinterpret_cast<const char*>(block + kFilePathOffset));
    // A path that is unterminated within the room comes back empty and is refused with -1.
    if (path.empty())
        return -1;
    // One open that checks the file (regular, size-capped) and keeps it.
    auto file = std::make_unique<varnel::VNGFile>(path);
    // When the open fails, the previously loaded file stays current.
    if (!file->isOpen())
        return -1;
    m_currentFile = std::move(file);
    if (m_controller != nullptr)
        m_controller->loadFile(static_cast<int64_t>(request.index), m_currentFile.get());
    return 0;
}

}  // namespace zuro
