#include "fileutil/VirtualFile.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>

#include "../support/TempFolder.h"

using varnel::VirtualFile;
using varnel::VNGFile;

namespace {

const std::string kBytes = "0123456789abcdef";  // 16 bytes

uint16_t nativeU16(const char* p)
{
    uint16_t v;
    std::memcpy(&v, p, sizeof(v));
    return v;
}

uint32_t nativeU32(const char* p)
{
    uint32_t v;
    std::memcpy(&v, p, sizeof(v));
    return v;
}

class VNGFileTest : public ::testing::Test {
protected:
    TempFolder m_folder;
    std::string m_path = m_folder / "bank.syx";
    void SetUp() override { writeWholeFile(m_path, kBytes); }
};

// What both sources share: reads advance and clamp, values come in processor order, and a
// short read gives a short count or a zero value.
void expectCommonReads(VirtualFile& file)
{
    ASSERT_TRUE(file.isOpen());
    EXPECT_TRUE(file.isReadOnly());
    EXPECT_EQ(file.size(), 16);
    char buffer[32] = {};
    EXPECT_EQ(file.read(buffer, 4), 4u);
    EXPECT_EQ(std::string(buffer, 4), "0123");
    EXPECT_EQ(file.readU8(), '4');
    EXPECT_EQ(file.readU16(), nativeU16("56"));
    EXPECT_EQ(file.readU32(), nativeU32("789a"));
    EXPECT_EQ(file.tell(), 11);
    EXPECT_TRUE(file.seek(0));
    EXPECT_TRUE(file.skip(10));
    EXPECT_EQ(file.tell(), 10);
    EXPECT_TRUE(file.skip(-3));
    EXPECT_EQ(file.tell(), 7);
    EXPECT_EQ(file.read(buffer, sizeof(buffer)), 9u);  // clamped at the end
    EXPECT_EQ(file.read(buffer, 1), 0u);
    EXPECT_EQ(file.readU8(), 0);
    EXPECT_TRUE(file.seek(15));
    EXPECT_EQ(file.readU16(), 0);  // one byte left is not a value
    EXPECT_TRUE(file.seek(13));
    EXPECT_EQ(file.readU32(), 0u);
    EXPECT_FALSE(file.seek(-1));
    EXPECT_EQ(file.read(nullptr, 4), 0u);
}

TEST(VirtualFile, MemoryRangeReadsSeeksAndClamps)
{
    VirtualFile file(kBytes.data(), int64_t(kBytes.size()), "memory");
    EXPECT_EQ(file.name(), "memory");
    expectCommonReads(file);
    // Only positions before the end can be sought in memory.
    EXPECT_FALSE(file.seek(16));
    EXPECT_TRUE(file.seek(4));
    EXPECT_FALSE(file.skip(12));
    EXPECT_FALSE(file.skip(-5));
    EXPECT_FALSE(file.skip(INT64_MIN));
    EXPECT_FALSE(file.skip(INT64_MAX));
    EXPECT_EQ(file.tell(), 4);
}

TEST(VirtualFile, WithoutDataNothingIsOpen)
{
    VirtualFile file(nullptr, 100);
    EXPECT_FALSE(file.isOpen());
    EXPECT_EQ(file.size(), 0);
    char c = 0;
    EXPECT_EQ(file.read(&c, 1), 0u);
    EXPECT_FALSE(file.seek(0));
}

TEST_F(VNGFileTest, StdioFileReadsLikeTheMemoryRange)
{
    VNGFile file(m_path);
    EXPECT_EQ(file.name(), "bank.syx");
    expectCommonReads(file);
    // stdio may stand at or past the end.
    EXPECT_TRUE(file.seek(16));
    EXPECT_EQ(file.tell(), 16);
    EXPECT_EQ(file.close(), 0);
    EXPECT_FALSE(file.isOpen());
    EXPECT_EQ(file.close(), 0);
    char c = 0;
    EXPECT_EQ(file.read(&c, 1), 0u);
    EXPECT_FALSE(file.seek(0));
    EXPECT_FALSE(file.skip(1));
    EXPECT_EQ(file.size(), 16);  // as measured when opened
}

TEST_F(VNGFileTest, CStringPathOpensTheSameFile)
{
    VNGFile file(m_path.c_str());
    ASSERT_TRUE(file.isOpen());
    EXPECT_EQ(file.size(), 16);
    EXPECT_EQ(file.name(), "bank.syx");
    VNGFile none(static_cast<const char*>(nullptr));
    EXPECT_FALSE(none.isOpen());
}

TEST_F(VNGFileTest, OnlyRegularFilesWithinTheCapOpen)
{
    const std::string big = m_folder / "big.syx";
    const std::string atCap = m_folder / "cap.syx";
    writeWholeFile(big, "");
    writeWholeFile(atCap, "");
    ASSERT_EQ(::truncate(big.c_str(), varnel::kMaxReadFileSize + 1), 0);  // sparse, cheap
    ASSERT_EQ(::truncate(atCap.c_str(), varnel::kMaxReadFileSize), 0);
    for (const std::string& path : {m_folder / "missing.syx", m_folder.path(), big}) {
        VNGFile file(path);
        EXPECT_FALSE(file.isOpen()) << path;
        EXPECT_EQ(file.size(), 0) << path;
        EXPECT_EQ(file.name(), "") << path;
        EXPECT_EQ(file.readU32(), 0u);
        EXPECT_EQ(file.tell(), 0);
    }
    VNGFile file(atCap);
    EXPECT_TRUE(file.isOpen());
    EXPECT_EQ(file.size(), varnel::kMaxReadFileSize);
}

TEST_F(VNGFileTest, APipeIsRefusedWithoutWaitingForAWriter)
{
    // A pipe with no writer would hold a blocking open for ever; it must be refused at once.
    const std::string fifo = m_folder / "pipe.syx";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    int64_t size = -1;
    EXPECT_EQ(varnel::openReadableFile(fifo, size), nullptr);
    EXPECT_EQ(size, 0);
    VNGFile file(fifo);
    EXPECT_FALSE(file.isOpen());
    EXPECT_EQ(file.size(), 0);

    // A regular file still opens with its size and reads whole.
    FILE* f = varnel::openReadableFile(m_path, size);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(size, 16);
    char buffer[16];
    EXPECT_EQ(std::fread(buffer, 1, sizeof buffer, f), sizeof buffer);
    std::fclose(f);
}

TEST(VirtualFile, DeletedThroughTheBaseClosesTheFile)
{
    TempFolder folder;
    writeWholeFile(folder / "a", kBytes);
    std::unique_ptr<VirtualFile> file = std::make_unique<VNGFile>(folder / "a");
    EXPECT_TRUE(file->isOpen());
    file.reset();  // the leak checker reports an unclosed FILE
}

}  // namespace
