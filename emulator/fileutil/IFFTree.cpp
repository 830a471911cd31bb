/*
 * Builds a tree of chunk nodes from IFF-style containers (RIFF, RIFX, RF64, FORM, CAF, NSFE,
 * MIDI). The source can be caller memory, a whole-file load, a read-only mapping, stdio or a
 * VirtualFile. parse opens the source and lets setFormat choose the header layout from the first
 * four bytes. walk then adds one node per chunk, holding its header offset and body length, and
 * descends into container ids. getChunkData serves chunk bytes: pointers into the image for memory
 * sources, or range-keyed heap copies otherwise, which are freed singly or when the source or tree
 * goes. Mapped files sit in a process-wide, mutex-guarded registry.
 */
#include "fileutil/IFFTree.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>

#include "VNL/TextEncoding.h"
#include "fileutil/VirtualFile.h"

namespace varnel {

namespace {

constexpr const char* kMemorySourceName = "ram not owner";
constexpr size_t kInternalizePadding = 32;

void report(const char* text)
{
    // Parse diagnostics go to standard output.
    std::printf("%s\n", text);
}

bool isContainerId(const std::string& id)
{
    // Only these ids are walked into; a form type is read right after their header.
    static const char* const kContainers[] = {"RIFF", "RIFX", "riff", "LIST", "list",
                                              "FORM", "CAT ", "PROP", "IF64", "if64"};
    return std::any_of(std::begin(kContainers), std::end(kContainers),
                       [&](const char* c) { return id == c; });
}

// ---- Mapping registry -------------------------------------------------------------------

struct Mapping {
    int descriptor;
    size_t size;
};

// Function-local statics, so the mutex and registry are built on first use.
std::mutex& mappingsMutex()
{
    static std::mutex mutex;
    return mutex;
}

// Keyed by mapping address, so unmapFile can recover the descriptor and length from the pointer
// alone.
std::map<const void*, Mapping>& mappings()
{
    static std::map<const void*, Mapping> registry;
    return registry;
}

}  // namespace

// Only regular files of positive size, below 4 GiB and within kMaxReadFileSize, are mapped. The
// descriptor stays open until unmapFile, and size is written only on success.
const void* mapFileReadOnly(const vngstring& path, size_t& size)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat st = {};
    // The length comes from seeking to the end. A failed fstat or a non-regular file yields -1,
    // which the check below rejects.
    const off_t end = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? ::lseek(fd, 0, SEEK_END) : -1;
    if (end <= 0 || end >= 0xFFFFFFFFLL || end > kMaxReadFileSize) {
        ::close(fd);
        return nullptr;
    }
    void* address = ::mmap(nullptr, static_cast<size_t>(end), PROT_READ, MAP_PRIVATE, fd, 0);
    if (address == MAP_FAILED) {
        ::close(fd);
        return nullptr;
    }
    {
        std::lock_guard<std::mutex> lock(mappingsMutex());
        mappings()[address] = Mapping{fd, static_cast<size_t>(end)};
    }
    size = static_cast<size_t>(end);
    return address;
}

// Addresses not in the registry are ignored, so a second unmap of the same address does nothing.
void unmapFile(const void* address)
{
    std::lock_guard<std::mutex> lock(mappingsMutex());
    const auto it = mappings().find(address);
    if (it == mappings().end())
        return;
    ::munmap(const_cast<void*>(address), it->second.size);
    ::close(it->second.descriptor);
    mappings().erase(it);
}

// ---- IFFTreeNode ------------------------------------------------------------------------

IFFTreeNode::IFFTreeNode(const std::string& nodeName, int64_t nodeOffset, int64_t nodeLength,
                         IFFTreeNode* nodeParent)
    : offset(nodeOffset), length(nodeLength), name(nodeName), parent(nodeParent)
{
}

IFFTreeNode::~IFFTreeNode() = default;

// Returns the first direct child whose name matches exactly. Containers are named like
// "LIST(INFO)", so a bare id matches only leaf chunks.
IFFTreeNode* IFFTreeNode::findChild(const std::string& id) const
{
    for (const auto& child : children) {
        if (child->name == id)
            return child.get();
    }
    return nullptr;
}

namespace {

// The parent owns the new node. The returned pointer lives as long as the parent's children list
// keeps it.
IFFTreeNode* addChild(IFFTreeNode* parent, const std::string& name, uint64_t offset, uint64_t length)
{
    parent->children.push_back(std::make_unique<IFFTreeNode>(
        name, static_cast<int64_t>(offset), static_cast<int64_t>(length), parent));
    return parent->children.back().get();
}

}  // namespace

// ---- IFFTree ----------------------------------------------------------------------------

IFFTree::IFFTree(const void* data, size_t size)
    : m_sourceKind(data != nullptr ? kSourceMemory : kSourceNone),
      m_image(static_cast<const uint8_t*>(data)),
      m_totalSize(data != nullptr ? size : 0),
      m_sourceName(kMemorySourceName)
{
}

// Nothing is opened until parse is called with a source kind.
IFFTree::IFFTree(const vngstring& path) : m_sourceName(path), m_path(path)
{
}

// A negative stream size is taken as 0. With ownsStream set, releaseSource deletes the stream.
IFFTree::IFFTree(VirtualFile* stream, bool ownsStream)
    : m_sourceKind(stream != nullptr ? kSourceStream : kSourceNone),
      m_stream(stream),
      m_ownsSource(stream != nullptr && ownsStream)
{
    if (stream != nullptr) {
        m_totalSize = stream->size() > 0 ? static_cast<uint64_t>(stream->size()) : 0;
        m_sourceName = stream->name();
    }
}

// The source is released before the tree is dropped.
IFFTree::~IFFTree()
{
    releaseSource();
    clearTree();
}

// Both maps are cleared together, since m_bufferRanges maps each buffer back to its key in
// m_chunkBuffers.
void IFFTree::freeChunkBuffers()
{
    for (auto& entry : m_chunkBuffers)
        delete[] entry.second;
    m_chunkBuffers.clear();
    m_bufferRanges.clear();
}

void IFFTree::clearTree()
{
    freeChunkBuffers();
    m_root.reset();
}

// Frees only what the tree holds: a loaded image, a mapping, or an owned stdio file or stream.
// Caller memory is left alone. Afterwards every source field is back to the empty state.
void IFFTree::releaseSource()
{
    switch (m_sourceKind) {
    case kSourceFile:
        binFileFree(const_cast<uint8_t*>(m_image));
        break;
    case kSourceMapped:
        unmapFile(m_image);
        break;
    case kSourceStdio:
        if (m_file != nullptr && m_ownsSource)
            std::fclose(m_file);
        break;
    case kSourceStream:
        if (m_ownsSource)
            delete m_stream;
        break;
    default:
        break;
    }
    freeChunkBuffers();  // they were read from this source
    m_sourceKind = kSourceNone;
    m_image = nullptr;
    m_file = nullptr;
    m_stream = nullptr;
    m_ownsSource = false;
    m_totalSize = 0;
    m_readPosition = 0;
}

// These kinds hold the whole source in m_image, so chunk data can point straight into it.
bool IFFTree::isMemorySource() const
{
    return m_sourceKind == kSourceFile || m_sourceKind == kSourceMapped || m_sourceKind == kSourceMemory;
}

bool IFFTree::openSource(int kind)
{
    // Memory and stream sources are set in the constructor and are not reopened; the result only
    // says whether one exists.
    if (kind != kSourceFile && kind != kSourceMapped && kind != kSourceStdio)
        return m_sourceKind != kSourceNone;
    releaseSource();
    m_sourceName = m_path;
    if (kind == kSourceFile) {
        // Measured first, so an oversized file is never read whole.
        int64_t size = 0;
        FILE* probe = openReadableFile(m_path, size);
        if (probe == nullptr)
            return false;
        std::fclose(probe);
        size_t length = 0;
        size_t padding = kInternalizePadding;
        uint8_t* image = binFileInternalize(m_path, length, padding);
        if (image == nullptr)
            return false;
        // A loaded file over the limit is freed and rejected.
        if (length > static_cast<uint64_t>(kMaxReadFileSize)) {
            binFileFree(image);
            return false;
        }
        m_image = image;
        m_totalSize = length;
    } else if (kind == kSourceMapped) {
        size_t length = 0;
        m_image = static_cast<const uint8_t*>(mapFileReadOnly(m_path, length));
        if (m_image == nullptr)
            return false;
        m_totalSize = length;
    } else {
        int64_t size = 0;
        m_file = openReadableFile(m_path, size);
        if (m_file == nullptr) {
            report("Error opening file");
            return false;
        }
        m_totalSize = static_cast<uint64_t>(size);
    }
    m_sourceKind = kind;
    m_ownsSource = true;
    return true;
}

bool IFFTree::readAt(uint64_t position, void* destination, size_t n)
{
    // The bounds check subtracts rather than adds, so it cannot overflow. With a total of 100,
    // position 90 and n 20, the read is refused.
    if (position > m_totalSize || n > m_totalSize - position)
        return false;
    if (n == 0)
        return true;
    switch (m_sourceKind) {
    case kSourceFile:
    case kSourceMapped:
    case kSourceMemory:
        std::memcpy(destination, m_image + position, n);
        // Only memory reads advance m_readPosition; stdio and stream reads leave it unchanged.
        m_readPosition = position + n;
        return true;
    case kSourceStdio:
        return fseeko(m_file, static_cast<off_t>(position), SEEK_SET) == 0 &&
               std::fread(destination, 1, n, m_file) == n;
    case kSourceStream:
        return m_stream->seek(static_cast<int64_t>(position)) && m_stream->read(destination, n) == n;
    default:
        return false;
    }
}

// Starts from 4-byte id, length and form type, even padding, and the id before the length. RIFF
// then is little-endian, and RF64/IF64 add an 8-byte length. "riff" uses 16-byte ids and form
// types with an 8-byte length that counts the header. CAF has an 8-byte big-endian length with no
// padding. NSFE puts the length before the id, and MThd has no form type. Unknown ids return
// false.
bool IFFTree::setFormat(const uint8_t id[4])
{
    const std::string text(reinterpret_cast<const char*>(id), 4);
    m_idSize = 4;
    m_lengthSize = 4;
    m_formTypeSize = 4;
    m_padToEven = true;
    m_idFollowsLength = false;
    m_lengthIncludesHeader = false;
    m_isNSFE = false;
    if (text == "RIFF") {
        m_bigEndian = false;
    } else if (text == "RF64" || text == "IF64") {
        m_bigEndian = false;
        m_lengthSize = 8;
    } else if (text == "RIFX" || text == "FORM" || text == "LIST" || text == "CAT ") {
        m_bigEndian = true;
    } else if (text == "riff") {
        m_bigEndian = false;
        m_idSize = 16;
        m_lengthSize = 8;
        m_formTypeSize = 16;
        m_lengthIncludesHeader = true;
    } else if (text == "caff" || text == "CAF ") {
        m_bigEndian = true;
        m_lengthSize = 8;
        m_padToEven = false;
    } else if (text == "NSFE") {
        m_bigEndian = false;
        m_padToEven = false;
        m_idFollowsLength = true;
        m_isNSFE = true;
    } else if (text == "MThd") {
        m_bigEndian = true;
        m_formTypeSize = 0;
        m_padToEven = false;
    } else {
        return false;
    }
    // Bytes need swapping when the file's byte order differs from the host's.
    m_swapBytes = m_bigEndian == isLittleEndian();
    return true;
}

// Assembles the length most-significant byte first, taking bytes from the end for little-endian.
// For example, little-endian 10 00 00 00 gives 16.
uint64_t IFFTree::decodeLength(const uint8_t* bytes) const
{
    uint64_t value = 0;
    for (size_t i = 0; i < m_lengthSize; ++i) {
        const size_t at = m_bigEndian ? i : m_lengthSize - 1 - i;
        value = (value << 8) | bytes[at];
    }
    return value;
}

// The first four bytes must be readable, so empty or shorter sources fail. The root node spans the
// whole source. CAF starts the walk at 8 and NSFE at 4, each under an extra node, and MThd starts
// at 0 under "MIDI". Any walk error drops the whole tree.
bool IFFTree::parse(int kind)
{
    clearTree();
    if (!openSource(kind))
        return false;
    if (!readAt(0, m_containerId, sizeof(m_containerId)))
        return false;
    m_readPosition = 0;
    m_root = std::make_unique<IFFTreeNode>(m_sourceName, 0, static_cast<int64_t>(m_totalSize), nullptr);
    if (!setFormat(m_containerId)) {
        report("Not an IFF-like file");
        releaseSource();
        clearTree();
        return false;
    }
    const std::string id(reinterpret_cast<const char*>(m_containerId), 4);
    IFFTreeNode* top = m_root.get();
    uint64_t start = 0;
    if (id == "caff" || id == "CAF ") {
        start = 8;
        top = addChild(top, "caff", 0, m_totalSize);
    } else if (id == "NSFE") {
        start = 4;
        top = addChild(top, "EFSN", 0, m_totalSize);
    } else if (id == "MThd") {
        top = addChild(top, "MIDI", 0, m_totalSize);
    }
    // The start offset is kept within the source size, so the subtraction below cannot wrap.
    m_walkPosition = std::min(start, m_totalSize);
    m_walkEnded = false;
    if (!walk(top, m_totalSize - m_walkPosition, 0)) {
        clearTree();
        return false;
    }
    return true;
}

// Reads each chunk header through readField, which refuses to pass remaining. It pads odd lengths
// and checks that each chunk fits its container. Containers recurse with their body minus the form
// type, and an NSFE "NEND" stops every level through m_walkEnded.
bool IFFTree::walk(IFFTreeNode* parent, uint64_t remaining, int depth)
{
    if (depth > kMaxChunkDepth) {
        report("Chunks nested too deeply");
        return false;
    }
    const uint64_t header = headerSize();
    uint8_t id[16] = {};
    uint8_t lengthBytes[8] = {};
    uint8_t formType[16] = {};
    // remaining never exceeds what the source holds from the walk position on.
    while (remaining >= 1 && !m_walkEnded) {
        const uint64_t start = m_walkPosition;
        uint64_t position = start;
        auto readField = [&](void* field, size_t n) {
            // position - start is the number of header bytes this chunk has read so far.
            const bool ok = position - start + n <= remaining && readAt(position, field, n);
            position += n;
            return ok;
        };
        if (!m_idFollowsLength && !readField(id, m_idSize)) {
            report("Not enough space in real file for new chunks!!");
            return false;
        }
        if (!readField(lengthBytes, m_lengthSize)) {
            report(m_lengthSize == 4 ? "Tree Error2" : "Tree Error3");
            return false;
        }
        uint64_t length = decodeLength(lengthBytes);
        if (m_idFollowsLength && !readField(id, m_idSize)) {
            report("Not enough space in real file for new chunks!!");
            return false;
        }
        if (m_lengthIncludesHeader) {
            if (length < header) {
                report("Chunk length shorter than its header");
                return false;
            }
            length -= header;
        }
        // The header was read within remaining, so remaining - header cannot wrap.
        const uint64_t room = remaining - header;
        // A last chunk whose pad byte is missing keeps its odd length rather than reach
        // past its container.
        if (m_padToEven && length < room && (length & 1) != 0)
            ++length;
        if (length > room) {
            report("Chunk larger than its container");
            return false;
        }
        // The node name is the first four id bytes, even when ids are 16 bytes long.
        const std::string name(reinterpret_cast<const char*>(id), 4);
        if (isContainerId(name)) {
            if (length < m_formTypeSize || !readField(formType, m_formTypeSize)) {
                report("Tree Error4");
                return false;
            }
            // An absent or all-zero form type is named "NULL".
            const bool noForm = m_formTypeSize == 0 ||
                                std::all_of(formType, formType + 4, [](uint8_t b) { return b == 0; });
            const std::string form = noForm ? std::string("NULL")
                                            : std::string(reinterpret_cast<const char*>(formType), 4);
            IFFTreeNode* child = addChild(parent, name + "(" + form + ")", start, length);
            // The child walk starts after the form type, but the node records its header's start.
            m_walkPosition = position;
            if (!walk(child, length - m_formTypeSize, depth + 1))
                return false;
        } else if (m_isNSFE && name == "NEND") {
            m_walkEnded = true;
            return true;
        } else {
            addChild(parent, name, start, length);
        }
        // The next chunk is placed from this chunk's start, header and length, wherever the
        // recursion left m_walkPosition.
        m_walkPosition = start + header + length;
        remaining -= header + length;
    }
    return true;
}

// withHeader widens the range back to the chunk's header. Memory sources return a pointer into the
// image. Other sources cache one buffer per (start, size), so repeated requests share it, and an
// empty chunk still gets a 1-byte, non-null buffer.
const uint8_t* IFFTree::getChunkData(const IFFTreeNode* node, bool withHeader)
{
    if (node == nullptr || m_root == nullptr || node->offset < 0 || node->length < 0)
        return nullptr;
    const uint64_t header = headerSize();
    const uint64_t offset = static_cast<uint64_t>(node->offset);
    const uint64_t length = static_cast<uint64_t>(node->length);
    if (offset > m_totalSize || length > m_totalSize)
        return nullptr;
    const uint64_t start = withHeader ? offset : offset + header;
    const uint64_t size = withHeader ? length + header : length;
    if (start > m_totalSize || size > m_totalSize - start)
        return nullptr;
    if (isMemorySource())
        return m_image + start;
    const auto cached = m_chunkBuffers.find({start, size});
    if (cached != m_chunkBuffers.end())
        return cached->second;
    uint8_t* buffer = new (std::nothrow) uint8_t[size > 0 ? size : 1]();
    if (buffer == nullptr)
        return nullptr;
    if (!readAt(start, buffer, static_cast<size_t>(size))) {
        delete[] buffer;
        return nullptr;
    }
    m_chunkBuffers[{start, size}] = buffer;
    m_bufferRanges[buffer] = {start, size};
    return buffer;
}

// Returns 1 after freeing a cached buffer, or 0 for memory sources and unknown pointers. Freeing
// invalidates the pointer for everyone who requested that range.
int IFFTree::releaseChunkData(const void* data)
{
    if (isMemorySource())
        return 0;
    const auto it = m_bufferRanges.find(data);
    if (it == m_bufferRanges.end())
        return 0;
    const auto buffer = m_chunkBuffers.find(it->second);
    delete[] buffer->second;
    m_chunkBuffers.erase(buffer);
    m_bufferRanges.erase(it);
    return 1;
}

}  // namespace varnel
