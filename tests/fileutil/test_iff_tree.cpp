/*
 * Tests IFFTree, which parses a chunked container into a tree of named nodes carrying absolute
 * offsets and body lengths. The source can be memory, a VirtualFile stream, or a path opened as a
 * plain file, a mapping or stdio. A parse either builds a root whose children are the top
 * containers, or prints one error line and leaves the root null. getChunkData then returns a
 * node's bytes with or without its header, pointing into memory or into cached buffers that
 * releaseChunkData frees and counts. The file tests also cover the read-only mapping registry and
 * the size cap.
 */
#include "fileutil/IFFTree.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "../support/TempFolder.h"
#include "ChunkBytes.h"
#include "fileutil/VirtualFile.h"

using namespace chunkbytes;
using varnel::IFFTree;
using varnel::IFFTreeNode;

namespace {

// The image lives in an exact-size heap buffer, so a read past it shows under ASan.
struct Image {
    explicit Image(const std::string& bytes) : data(bytes.begin(), bytes.end()) {}
    std::vector<uint8_t> data;
};

// Children as "name@offset+length", for comparing whole levels at once.
std::vector<std::string> describe(const IFFTreeNode* node)
{
    std::vector<std::string> out;
    for (const auto& child : node->children)
        out.push_back(child->name + "@" + std::to_string(child->offset) + "+" + std::to_string(child->length));
    return out;
}

using Names = std::vector<std::string>;

TEST(IFFTree, MidiFileGivesMidiNodeWithHeaderAndTrackLeaves)
{
    Image image(smallMidiFile());
    // A memory tree parsed with kSourceNone keeps its memory source. Its root spans the whole
    // 32-byte image: 14 bytes of MThd chunk plus 18 bytes of MTrk chunk.
    IFFTree tree(image.data.data(), image.data.size());
    ASSERT_TRUE(tree.parse(IFFTree::kSourceNone));
    EXPECT_EQ(tree.sourceKind(), IFFTree::kSourceMemory);
    const IFFTreeNode* root = tree.root();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->name, "ram not owner");
    EXPECT_EQ(root->length, 32);
    ASSERT_EQ(root->children.size(), 1u);
    // The MIDI node groups the file's two top chunks. Each offset is that of the chunk header from
    // the image start, and each length excludes the 8-byte header.
    const IFFTreeNode* midi = root->findChild("MIDI");
    ASSERT_NE(midi, nullptr);
    EXPECT_EQ(describe(midi), (Names{"MThd@0+6", "MTrk@14+10"}));
    const IFFTreeNode* track = midi->findChild("MTrk");
    EXPECT_EQ(track->parent, midi);
    // The body starts 8 bytes past the MTrk header at 14, so at 22. With the header included, the
    // pointer is the header itself.
    EXPECT_EQ(tree.getChunkData(track, false), image.data.data() + 22);
    EXPECT_EQ(tree.getChunkData(track, true), image.data.data() + 14);
    EXPECT_EQ(track->findChild("MTrk"), nullptr);
    EXPECT_EQ(midi->findChild("XXXX"), nullptr);
    // A pointer into the caller's memory is not a tree buffer, so nothing is released and 0 comes
    // back.
    EXPECT_EQ(tree.releaseChunkData(image.data.data()), 0);
}

TEST(IFFTree, RiffPadsOddChunksAndNamesContainersWithTheirFormType)
{
    // Layout: RIFF header 0-7 and form type 8-11. The abcd header is at 12, with 3 body bytes plus
    // one pad. efgh is at 12+8+4 = 24 with 2 bytes. LIST is at 24+8+2 = 34, holding a four-byte
    // form type and then INAM at 34+8+4 = 46.
    const std::string body = "WAVE" + chunkLE("abcd", "xyz") + chunkLE("efgh", "12") +
                             chunkLE("LIST", std::string(4, '\0') + chunkLE("INAM", "n"));
    Image image(chunkLE("RIFF", body));
    IFFTree tree(image.data.data(), image.data.size());
    ASSERT_TRUE(tree.parse(IFFTree::kSourceMemory));
    EXPECT_EQ(describe(tree.root()), (Names{"RIFF(WAVE)@0+" + std::to_string(body.size())}));
    const IFFTreeNode* wave = tree.root()->findChild("RIFF(WAVE)");
    // Lengths are reported rounded up to even: abcd's 3 shows as 4 and INAM's 1 as 2. A
    // container's name carries its form type in parentheses.
    EXPECT_EQ(describe(wave), (Names{"abcd@12+4", "efgh@24+2", "LIST(NULL)@34+14"}));
    EXPECT_EQ(describe(wave->findChild("LIST(NULL)")), (Names{"INAM@46+2"}));
    // abcd's body therefore includes its pad byte.
    EXPECT_EQ(std::memcmp(tree.getChunkData(wave->findChild("abcd"), false), "xyz\0", 4), 0);
}

TEST(IFFTree, OtherFormatsSetTheirOwnLayout)
{
    struct Case {
        const char* what;
        std::string bytes;
        Names top;      // children of the root
        Names nested;   // children of the root's first child
    };
    // FORM body: AIFF (4) + COMM chunk (8+3+1 pad) + SSND chunk (8+2) = 26, with COMM at 12 and
    // SSND at 24.
    const std::string aiff = chunkBE("FORM", "AIFF" + chunkBE("COMM", "abc") + chunkBE("SSND", "zz"));
    // Each chunk is length then id, with no padding. INFO's header sits at 4 after the magic, and
    // DATA follows at 4+8+3 = 15. A zero-length NEND at 24 stops the walk, so TLBL is never
    // listed.
    const std::string nsfe = "NSFE" + le32(3) + "INFO" + "abc" + le32(1) + "DATA" + "d" + le32(0) + "NEND" +
                             le32(2) + "TLBL" + "zz";
    // Chunk headers are a 4-byte id and an 8-byte big-endian length, with no padding: desc at 8,
    // data at 8+12+3 = 23.
    const std::string caff = "caff" + std::string("\x00\x01\x00\x00", 4) + "desc" + be64(3) + "abc" + "data" +
                             be64(1) + "x";
    // Lengths in this format count the 24-byte header (16-byte id, 8-byte length).
    const std::string guidTail(12, '\x11');
    // The outer length 68 covers the whole image: a 24-byte header, a 16-byte form type, then fmt
    // at 40, whose 28 less its 24-byte header leaves 4 body bytes. The outer node shows 68-24 =
    // 44.
    const std::string w64 = "riff" + guidTail + le64(68) + "wave" + guidTail + "fmt " + guidTail + le64(28) + "abcd";
    // In the IF64 case the header is 12 bytes, and length 16 covers the form type plus an empty
    // abcd chunk whose 12-byte header starts at 16. RF64 with the same header layout is not
    // descended into.
    const std::vector<Case> cases = {
        {"big-endian FORM", aiff, {"FORM(AIFF)@0+26"}, {"COMM@12+4", "SSND@24+2"}},
        {"NSFE ids follow lengths and NEND ends the walk", nsfe, {"EFSN@0+" + std::to_string(nsfe.size())},
         {"INFO@4+3", "DATA@15+1"}},
        {"caff walks from byte 8 with 8-byte lengths", caff, {"caff@0+" + std::to_string(caff.size())},
         {"desc@8+3", "data@23+1"}},
        {"riff with 16-byte ids", w64, {"riff(wave)@0+44"}, {"fmt @40+4"}},
        {"IF64 container with 8-byte lengths", "IF64" + le64(16) + "AIFF" + "abcd" + le64(0), {"IF64(AIFF)@0+16"},
         {"abcd@16+0"}},
        {"RF64 is read as one leaf", "RF64" + le64(4) + "WAVE", {"RF64@0+4"}, {}},
    };
    for (const Case& c : cases) {
        Image image(c.bytes);
        IFFTree tree(image.data.data(), image.data.size());
        ASSERT_TRUE(tree.parse(IFFTree::kSourceNone)) << c.what;
        EXPECT_EQ(describe(tree.root()), c.top) << c.what;
        // For RF64 this compares against an empty list, since its only node has no children.
        EXPECT_EQ(describe(tree.root()->children.front().get()), c.nested) << c.what;
    }
}

TEST(IFFTree, LastChunkWithoutItsPadByteKeepsItsOddLength)
{
    // The RIFF length 13 is WAVE + an 8-byte header + 1 body byte, and the image ends right there.
    // With no pad byte present, the length stays 1 instead of rounding to 2, and the body is still
    // reachable.
    Image odd("RIFF" + le32(13) + "WAVE" + "abcd" + le32(1) + "x");
    IFFTree tree(odd.data.data(), odd.data.size());
    ASSERT_TRUE(tree.parse(IFFTree::kSourceNone));
    EXPECT_EQ(describe(tree.root()->children.front().get()), (Names{"abcd@12+1"}));
    EXPECT_NE(tree.getChunkData(tree.root()->children.front()->children.front().get(), false), nullptr);
}

TEST(IFFTree, MalformedImagesFailWithoutATree)
{
    struct Case {
        const char* what;
        std::string bytes;
        const char* message;
    };
    // Wraps the leaf in kMaxChunkDepth LIST containers; inside RIFF that is one container level
    // more than the next test builds.
    std::string nested = chunkLE("abcd", "x");
    for (int depth = 0; depth < IFFTree::kMaxChunkDepth; ++depth)
        nested = chunkLE("LIST", "deep" + nested);
    const std::string riffHead = "RIFF" + le32(100) + "WAVE";
    // Each case prints exactly its line to stdout (nothing for the three-byte image) and leaves no
    // root.
    const std::vector<Case> cases = {
        {"unknown id", "abcd" + le32(0), "Not an IFF-like file\n"},
        {"fewer than four bytes", "RIF", ""},
        {"last header has two bytes of its length", "RIFF" + le32(10) + "WAVE" + "abcd" + std::string("\x01\x00", 2),
         "Tree Error2\n"},
        {"8-byte length cut short", "IF64" + le64(12) + "WAVE" + "abcd" + le32(0), "Tree Error3\n"},
        {"container shorter than its form type", "RIFF" + le32(2) + "WA", "Tree Error4\n"},
        {"id cut short", "RIFF" + le32(6) + "WAVEab", "Not enough space in real file for new chunks!!\n"},
        {"top chunk longer than the image", riffHead + chunkLE("abcd", "1234"), "Chunk larger than its container\n"},
        {"chunk longer than its container",
         "RIFF" + le32(28) + "WAVE" + chunkLE("LIST", "INFO" + std::string("abcd") + le32(20)) + std::string(8, 'z'),
         "Chunk larger than its container\n"},
        {"largest 4-byte length", "FORM" + be32(0xFFFFFFFFu) + "AIFF", "Chunk larger than its container\n"},
        {"largest 8-byte length", "RF64" + le64(~0ull) + "WAVE", "Chunk larger than its container\n"},
        {"riff length shorter than its header", "riff" + std::string(12, '\0') + le64(23), "Chunk length shorter than its header\n"},
        {"riff length wrapping past the image", "riff" + std::string(12, '\0') + le64(~0ull), "Chunk larger than its container\n"},
        {"containers nested too deeply", "RIFF" + le32(uint32_t(nested.size() + 4)) + "WAVE" + nested,
         "Chunks nested too deeply\n"},
    };
    // Traces: in the top-chunk case RIFF claims 100 bytes of a 24-byte image. In the short riff
    // case 23 is below the 24-byte riff header. In the cut id case only "ab" follows the form
    // type.
    for (const Case& c : cases) {
        Image image(c.bytes);
        IFFTree tree(image.data.data(), image.data.size());
        testing::internal::CaptureStdout();
        EXPECT_FALSE(tree.parse(IFFTree::kSourceNone)) << c.what;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.message) << c.what;
        EXPECT_EQ(tree.root(), nullptr) << c.what;
    }
}

TEST(IFFTree, NestingUpToTheLimitIsAccepted)
{
    std::string nested = chunkLE("abcd", "x");
    // Starting at 1 gives kMaxChunkDepth-1 LISTs; with RIFF that makes kMaxChunkDepth containers,
    // which is allowed.
    for (int depth = 1; depth < IFFTree::kMaxChunkDepth; ++depth)
        nested = chunkLE("LIST", "deep" + nested);
    Image image(chunkLE("RIFF", "WAVE" + nested));
    IFFTree tree(image.data.data(), image.data.size());
    ASSERT_TRUE(tree.parse(IFFTree::kSourceNone));
    int depth = 0;
    // Root, RIFF and each of the kMaxChunkDepth-1 LISTs has a child, so the walk counts
    // kMaxChunkDepth+1 before reaching the leaf.
    for (const IFFTreeNode* node = tree.root(); !node->children.empty(); node = node->children.front().get())
        ++depth;
    EXPECT_EQ(depth, IFFTree::kMaxChunkDepth + 1);  // containers plus the leaf
}

TEST(IFFTree, ChunkRangesOutsideTheSourceGiveNull)
{
    Image image(smallMidiFile());
    IFFTree tree(image.data.data(), image.data.size());
    // A null node gives null even before any parse.
    EXPECT_EQ(tree.getChunkData(nullptr, false), nullptr);
    ASSERT_TRUE(tree.parse(IFFTree::kSourceNone));
    EXPECT_EQ(tree.getChunkData(tree.root(), false), nullptr);  // the root has no header
    // This node is not from the tree. Its header at 30 plus 8 plus 4 body bytes runs past the
    // 32-byte image, and the negative offset starts before the image; both give null.
    IFFTreeNode stray("MTrk", 30, 4, nullptr);
    EXPECT_EQ(tree.getChunkData(&stray, true), nullptr);
    stray.offset = -8;
    EXPECT_EQ(tree.getChunkData(&stray, true), nullptr);
}

TEST(IFFTree, StreamSourceReadsChunksIntoCachedBuffers)
{
    const std::string bytes = smallMidiFile();
    // Heap-allocated because the tree is told to own and delete the stream.
    auto* stream = new varnel::VirtualFile(bytes.data(), int64_t(bytes.size()), "song.mid");
    IFFTree tree(stream, true);  // the tree deletes it
    ASSERT_TRUE(tree.parse(IFFTree::kSourceNone));
    EXPECT_EQ(tree.root()->name, "song.mid");
    const IFFTreeNode* track = tree.root()->findChild("MIDI")->findChild("MTrk");
    ASSERT_NE(track, nullptr);
    // From a stream the body is read into the tree's own buffer, not the caller's bytes, and a
    // second request returns the same cached pointer.
    const uint8_t* data = tree.getChunkData(track, false);
    ASSERT_NE(data, nullptr);
    EXPECT_NE(data, reinterpret_cast<const uint8_t*>(bytes.data()) + 22);
    EXPECT_EQ(std::memcmp(data, bytes.data() + 22, 10), 0);
    EXPECT_EQ(tree.getChunkData(track, false), data);  // cached
    const uint8_t* withHeader = tree.getChunkData(track, true);
    EXPECT_EQ(std::memcmp(withHeader, bytes.data() + 14, 18), 0);
    // The first release frees that buffer and returns 1. Releasing it again, or passing a pointer
    // the tree never gave out, returns 0.
    EXPECT_EQ(tree.releaseChunkData(data), 1);
    EXPECT_EQ(tree.releaseChunkData(data), 0);
    EXPECT_EQ(tree.releaseChunkData(bytes.data()), 0);
}

TEST(IFFTree, StreamShorterThanItClaimsFailsCleanly)
{
    const std::string bytes = smallMidiFile();
    // The stream stops 3 bytes short, so the MTrk chunk claimed to end at 32 overruns the 29 bytes
    // available.
    varnel::VirtualFile stream(bytes.data(), int64_t(bytes.size()) - 3);
    IFFTree tree(&stream, false);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(tree.parse(IFFTree::kSourceNone));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Chunk larger than its container\n");
}

class IFFTreeFileTest : public ::testing::Test {
protected:
    // m_folder is declared before m_path so that it exists when m_path is built from it. SetUp
    // writes the small MIDI file there before each test.
    TempFolder m_folder;
    std::string m_bytes = smallMidiFile();
    std::string m_path = m_folder / "song.mid";
    void SetUp() override { writeWholeFile(m_path, m_bytes); }
};

TEST_F(IFFTreeFileTest, EveryFileKindGivesTheSameTreeAndBytes)
{
    // Every file kind parses into the same nodes and yields the same 18 header-plus-body bytes of
    // MTrk. Only stdio hands out a buffer that releaseChunkData counts.
    for (int kind : {IFFTree::kSourceFile, IFFTree::kSourceMapped, IFFTree::kSourceStdio}) {
        IFFTree tree(m_path);
        ASSERT_TRUE(tree.parse(kind)) << kind;
        EXPECT_EQ(tree.sourceKind(), kind);
        EXPECT_EQ(tree.root()->name, m_path);
        const IFFTreeNode* midi = tree.root()->findChild("MIDI");
        ASSERT_NE(midi, nullptr) << kind;
        EXPECT_EQ(describe(midi), (Names{"MThd@0+6", "MTrk@14+10"})) << kind;
        const uint8_t* data = tree.getChunkData(midi->findChild("MTrk"), true);
        ASSERT_NE(data, nullptr) << kind;
        EXPECT_EQ(std::memcmp(data, m_bytes.data() + 14, 18), 0) << kind;
        EXPECT_EQ(tree.releaseChunkData(data), kind == IFFTree::kSourceStdio ? 1 : 0);
        ASSERT_TRUE(tree.parse(IFFTree::kSourceNone)) << kind;  // again over the source already open
    }
}

TEST_F(IFFTreeFileTest, OnlyRegularFilesWithinTheCapAreOpened)
{
    const std::string big = m_folder / "big.mid";
    writeWholeFile(big, m_bytes);
    ASSERT_EQ(::truncate(big.c_str(), varnel::kMaxReadFileSize + 1), 0);  // sparse, cheap
    // A missing file, a directory and an over-cap file all fail under every kind, and only stdio
    // prints a message.
    for (const std::string& path : {m_folder / "missing.mid", m_folder.path(), big}) {
        for (int kind : {IFFTree::kSourceFile, IFFTree::kSourceMapped, IFFTree::kSourceStdio}) {
            IFFTree tree(path);
            testing::internal::CaptureStdout();
            EXPECT_FALSE(tree.parse(kind)) << path << " " << kind;
            EXPECT_EQ(testing::internal::GetCapturedStdout(),
                      kind == IFFTree::kSourceStdio ? "Error opening file\n" : "");
            EXPECT_EQ(tree.root(), nullptr);
        }
    }
    IFFTree noSource(m_path);
    EXPECT_FALSE(noSource.parse(IFFTree::kSourceMemory));  // a path tree has no image to keep
}

TEST_F(IFFTreeFileTest, MappingRegistryMapsAndForgets)
{
    size_t size = 0;
    // On success, mapFileReadOnly returns the mapped address and sets size to the file's length.
    const void* address = varnel::mapFileReadOnly(m_path, size);
    ASSERT_NE(address, nullptr);
    EXPECT_EQ(size, m_bytes.size());
    EXPECT_EQ(std::memcmp(address, m_bytes.data(), size), 0);
    varnel::unmapFile(address);
    varnel::unmapFile(address);  // no longer registered: ignored
    // An address that was never mapped is ignored the same way.
    varnel::unmapFile(m_bytes.data());

    const std::string empty = m_folder / "empty";
    writeWholeFile(empty, "");
    // size is preset so the checks below show that a failed map of an empty file or a directory
    // leaves it untouched.
    size = 7;
    EXPECT_EQ(varnel::mapFileReadOnly(empty, size), nullptr);
    EXPECT_EQ(varnel::mapFileReadOnly(m_folder.path(), size), nullptr);
    EXPECT_EQ(size, 7u);
}

}  // namespace
