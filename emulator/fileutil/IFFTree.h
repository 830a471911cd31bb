// Chunked containers read into a tree: the RIFF family, IFF (FORM, LIST, CAT ), Core
// Audio, NSF extended files and Standard MIDI Files. The tree hands out any chunk's bytes.
// Every chunk must lie inside its container and the source, and containers nest at most
// kMaxChunkDepth deep, so a malformed file fails to parse instead of pointing outside it.
// Failures are a false parse or a null chunk; their texts go to standard output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "VNL/PlatformTools.h"

namespace varnel {

class VirtualFile;

class IFFTreeNode {
public:
    IFFTreeNode(const std::string& name, int64_t offset, int64_t length, IFFTreeNode* parent);
    virtual ~IFFTreeNode();

    IFFTreeNode(const IFFTreeNode&) = delete;
    IFFTreeNode& operator=(const IFFTreeNode&) = delete;

    // The first child whose name equals id, or null.
    IFFTreeNode* findChild(const std::string& id) const;

    int64_t offset;    // position of the chunk's header in the source; 0 for the root
    int64_t length;    // stored length, after the format's adjustments and padding
    std::string name;  // chunk id; containers "id(form type)"; the root the source name
    IFFTreeNode* parent;
    std::vector<std::unique_ptr<IFFTreeNode>> children;
};

class IFFTree {
public:
    enum SourceKind : int {
        kSourceNone = 0,
        kSourceFile = 1,    // whole file read into memory
        kSourceMapped = 2,  // file mapped read-only through the mapping registry
        kSourceStdio = 3,   // stdio file opened "rb"
        kSourceMemory = 4,  // the caller's memory image, not owned
        kSourceStream = 5,  // a VirtualFile, owned when the tree was told so
    };

    static constexpr int kMaxChunkDepth = 32;

    IFFTree(const void* data, size_t size);  // data must outlive the tree
    explicit IFFTree(const vngstring& path);  // the source kind is chosen by parse
    IFFTree(VirtualFile* stream, bool ownsStream);
    virtual ~IFFTree();

    IFFTree(const IFFTree&) = delete;
    IFFTree& operator=(const IFFTree&) = delete;

    // Kinds 1, 2 and 3 open the path that way; any other value keeps the present source.
    // True when a tree was built; on failure no tree remains.
    bool parse(int kind);

    IFFTreeNode* root() const { return m_root.get(); }
    int sourceKind() const { return m_sourceKind; }
    size_t headerSize() const { return m_idSize + m_lengthSize; }  // a chunk's id and length

    // The chunk's bytes, without or with its header (headerSize() more bytes, from its
    // offset); null when the range does not lie in the source or cannot be read. Memory
    // sources give a pointer into the image; file and stream sources a buffer the tree
    // owns, cached by range, that releaseChunkData may free early.
    const uint8_t* getChunkData(const IFFTreeNode* node, bool withHeader);
    // 1 when data was a buffer from getChunkData and is now freed; 0 otherwise, and always
    // for memory sources.
    int releaseChunkData(const void* data);

private:
    bool openSource(int kind);
    void releaseSource();
    void clearTree();
    void freeChunkBuffers();
    bool isMemorySource() const;
    // Reads exactly n bytes at position; false on a short read or outside the source.
    bool readAt(uint64_t position, void* destination, size_t n);
    bool setFormat(const uint8_t id[4]);
    uint64_t decodeLength(const uint8_t* bytes) const;
    bool walk(IFFTreeNode* parent, uint64_t remaining, int depth);

    std::unique_ptr<IFFTreeNode> m_root;
    size_t m_idSize = 4;
    size_t m_lengthSize = 4;
    size_t m_formTypeSize = 4;
    uint8_t m_containerId[4] = {};
    bool m_bigEndian = false;
    bool m_swapBytes = false;
    bool m_padToEven = false;
    bool m_idFollowsLength = false;
    int m_sourceKind = kSourceNone;
    const uint8_t* m_image = nullptr;
    uint64_t m_readPosition = 0;
    VirtualFile* m_stream = nullptr;
    FILE* m_file = nullptr;
    uint64_t m_walkPosition = 0;
    uint64_t m_totalSize = 0;
    bool m_ownsSource = false;
    std::map<std::pair<uint64_t, uint64_t>, uint8_t*> m_chunkBuffers;  // (start, size) -> buffer
    std::map<const void*, std::pair<uint64_t, uint64_t>> m_bufferRanges;
    vngstring m_sourceName;

    vngstring m_path;
    bool m_lengthIncludesHeader = false;  // stored lengths count the chunk header
    bool m_isNSFE = false;
    bool m_walkEnded = false;
};

// Process-wide registry of read-only file mappings, safe to use from several threads.
// Maps a regular file of at most kMaxReadFileSize bytes (not empty) private and
// read-only; null on failure.
const void* mapFileReadOnly(const vngstring& path, size_t& size);
// Unmaps a registered address and closes its file; unknown addresses are ignored.
void unmapFile(const void* address);

}  // namespace varnel
