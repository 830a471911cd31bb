// Chunk tree: any image parses or fails without reading outside it; every chunk the tree
// holds lies inside the image; a stream over the same bytes gives the same tree and the
// same chunk bytes.
#include <cstdint>
#include <cstring>

#include "FuzzCheck.h"
#include "fileutil/IFFTree.h"
#include "fileutil/VirtualFile.h"

using varnel::IFFTree;
using varnel::IFFTreeNode;

namespace {

// Walks both trees side by side; the memory tree's chunks are read whole, so a range past
// the image shows under the address sanitizer.
void compare(IFFTree& memory, const IFFTreeNode* a, IFFTree& stream, const IFFTreeNode* b, size_t size,
             int depth)
{
    check(depth <= IFFTree::kMaxChunkDepth + 2);
    // The roots carry their sources' names, which differ.
    check((a->parent == nullptr || a->name == b->name) && a->offset == b->offset && a->length == b->length);
    check(a->children.size() == b->children.size());
    check(a->offset >= 0 && a->length >= 0 && static_cast<uint64_t>(a->offset) <= size);
    // Every chunk read from the image lies inside it; only the root and the node some
    // formats add under it at offset 0 stand for more than one chunk.
    const bool wholeSource = a->parent == nullptr ||
                             (a->parent->parent == nullptr && a->offset == 0 &&
                              (a->name == "MIDI" || a->name == "caff" || a->name == "EFSN"));
    if (!wholeSource) {
        const uint64_t total = static_cast<uint64_t>(a->length) + memory.headerSize();
        check(total <= size - static_cast<uint64_t>(a->offset));
        check(memory.getChunkData(a, true) != nullptr);
    }
    for (const bool withHeader : {false, true}) {
        const uint8_t* fromMemory = memory.getChunkData(a, withHeader);
        const uint8_t* fromStream = stream.getChunkData(b, withHeader);
        check((fromMemory == nullptr) == (fromStream == nullptr));
        if (fromMemory != nullptr) {
            const size_t n = static_cast<size_t>(a->length) + (withHeader ? memory.headerSize() : 0);
            check(std::memcmp(fromMemory, fromStream, n) == 0);
            check(stream.releaseChunkData(fromStream) == 1);
        }
    }
    for (size_t i = 0; i < a->children.size(); ++i) {
        check(a->children[i]->parent == a);
        compare(memory, a->children[i].get(), stream, b->children[i].get(), size, depth + 1);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    IFFTree memory(data, size);
    const bool parsed = memory.parse(0);
    check(parsed == (memory.root() != nullptr));

    varnel::VirtualFile file(data, static_cast<int64_t>(size));
    IFFTree stream(&file, false);
    check(stream.parse(0) == parsed);
    if (parsed)
        compare(memory, memory.root(), stream, stream.root(), size, 0);
    return 0;
}
