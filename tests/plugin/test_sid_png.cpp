// The two pieces beside the signal path: the sound-chip output filter and the PNG hand-over.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "plugin/PngFileWriter.h"
#include "plugin/SIDOutputFilter.h"

namespace {

// Steady-state gain of a sine through a fresh filter of the model.
double gainAt(int32_t model, double hz, double rate = 48000.0)
{
    // The filter's coefficients come from sampleRate and model, so updateCoefficients is called
    // only after both fields are set; calling process before that would run with whatever sections
    // the filter already holds.
    SIDOutputFilter filter;
    filter.sampleRate = rate;
    filter.model = model;
    filter.updateCoefficients();
    // One second of samples at the given rate, for example 48,000 samples at 48 kHz, long enough
    // for the lowest tested tone of 40 Hz to run through 40 cycles.
    const int n = int(rate);
    std::vector<float> x(static_cast<size_t>(n));
    // The input sine has amplitude 1, so the output peak measured below is the filter's gain at hz
    // directly.
    for (int i = 0; i < n; ++i) x[size_t(i)] = float(std::sin(2.0 * M_PI * hz * i / rate));
    // The filter works in place: x holds the output after this call.
    filter.process(x.data(), n);
    double peak = 0.0;
    // Only the second half is scanned, so the start-up transient of the filter sections has died
    // away; at 40 Hz that half still spans 20 full cycles, enough to catch the true peak.
    for (int i = n / 2; i < n; ++i) peak = std::max(peak, double(std::fabs(x[size_t(i)])));
    return peak;
}

}  // namespace

TEST(SIDOutputFilter, OtherModelsPassTheSignalUnchanged)
{
    // The filter is first set to model 1 and then switched, so the test shows that a model change
    // resets every active section rather than merely that a fresh filter starts flat.
    for (int32_t model : {0, 3, -1}) {
        SIDOutputFilter filter;
        filter.model = 1;
        filter.updateCoefficients();
        filter.model = model;  // a model change recomputes every section to a pass-through
        filter.updateCoefficients();
        std::vector<float> x = {1.0f, -0.5f, 0.25f, 0.0f, 0.75f};
        const std::vector<float> original = x;
        filter.process(x.data(), int32_t(x.size()));
        // Exact equality: a pass-through must leave every sample bit for bit as it was, not just
        // close to it.
        EXPECT_EQ(x, original) << model;
    }
}

TEST(SIDOutputFilter, ModelsDifferInTheirFinalPeak)
{
    // Model 1 lifts the mid-range around 749 Hz, model 2 dips the top near 19.6 kHz.
    EXPECT_GT(gainAt(1, 749.2), gainAt(2, 749.2) * 1.15);
    EXPECT_LT(gainAt(2, 19567.7), gainAt(1, 19567.7) * 0.85);
    // Both share the presence peak at 14,754 Hz over a cut top shelf, and the low shelf.
    for (int32_t model : {1, 2}) {
        // A gain above 1.5 at this frequency means the boost outweighs the top shelf cut for both
        // models.
        EXPECT_GT(gainAt(model, 14754.0), 1.5) << model;
        // At 40 Hz the low shelf must cut the sine to below 0.85 of its input level.
        EXPECT_LT(gainAt(model, 40.0), 0.85) << model;
        // 3 kHz lies between the low shelf and the high peaks, so the gain there is expected to
        // stay within 0.1 of unity.
        EXPECT_NEAR(gainAt(model, 3000.0), 1.0, 0.1) << model;
    }
}

TEST(SIDOutputFilter, SectionsAboveNyquistPassAtLowRates)
{
    // At 22,050 Hz the presence and model-2 peaks lie above Nyquist: stable output.
    const double g = gainAt(2, 1000.0, 22050.0);
    EXPECT_TRUE(std::isfinite(g));
    EXPECT_NEAR(g, 1.0, 0.1);
}

namespace {

// Records each sharedBlockChanged call in order, so a test can check which block was reported, the
// two integers that came with it, and how many reports there were.
struct BlockReports : ChipControllerListener {
    struct Report {
        void* block;
        int32_t a, b;
    };
    std::vector<Report> reports;
    void sharedBlockChanged(void* block, int32_t a, int32_t b) override { reports.push_back({block, a, b}); }
};

std::string fileText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    // Reads the whole file as raw bytes; a file that cannot be opened yields an empty string.
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

TEST(PngFileWriter, WithoutABlockNothingHappens)
{
    BlockReports host;
    PngFileWriter writer(host);
    const uint8_t png[] = {0x89, 'P', 'N', 'G'};
    // With no block attached, the write fails, no path is kept and the host is never told.
    EXPECT_FALSE(writer.writePngFile(png, sizeof png));
    EXPECT_TRUE(writer.path().empty());
    EXPECT_TRUE(host.reports.empty());
}

TEST(PngFileWriter, EachImageReplacesTheLastAndTheHostHearsOfIt)
{
    BlockReports host;
    // The 1056-byte block is filled with 0xEE so any byte the writer touches stands out against
    // the fill.
    std::vector<uint8_t> block(1056, 0xEE);
    std::string first;
    {
        PngFileWriter writer(host);
        writer.attachFileBlock(block.data());
        const uint8_t png[] = {0x89, 'P', 'N', 'G', 0, 1, 2};
        ASSERT_TRUE(writer.writePngFile(png, sizeof png));
        first = writer.path();
        EXPECT_EQ(first.substr(first.size() - 4), ".png");
        EXPECT_EQ(fileText(first), std::string(reinterpret_cast<const char*>(png), sizeof png));
        // Reading offset 544 as a C string only equals the path if the writer also stored the
        // terminating zero, since the 0xEE fill would otherwise run on.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(block.data() + 544)), first);
        EXPECT_EQ(block[543], 0xEE);  // nothing before the path field
        ASSERT_EQ(host.reports.size(), 1u);
        EXPECT_EQ(host.reports[0].block, block.data());
        EXPECT_EQ(host.reports[0].a, 1);
        EXPECT_EQ(host.reports[0].b, 0);
        struct stat info {};
        ASSERT_EQ(stat(first.c_str(), &info), 0);
        // The file must be readable and writable by its owner only, with no group or other bits.
        EXPECT_EQ(info.st_mode & 0777, 0600u);

        // A second image gets a new path and the previous file is deleted, so at most one file per
        // writer exists at a time.
        ASSERT_TRUE(writer.writePngFile(png, 3));
        EXPECT_NE(writer.path(), first);
        EXPECT_FALSE(std::filesystem::exists(first));
        first = writer.path();
        EXPECT_EQ(host.reports.size(), 2u);
    }
    // Leaving the scope destroys the writer, and the last file it wrote must be gone too.
    EXPECT_FALSE(std::filesystem::exists(first)) << "the last file goes with the writer";
}

TEST(PngFileWriter, PathTooLongForTheBlockLeavesNoFile)
{
    const std::filesystem::path base = std::filesystem::temp_directory_path() / "pngwriter";
    std::filesystem::path deep = base;
    // Six 90-letter folders plus their separators make 546 characters before the file name, more
    // than the 512 bytes from offset 544 to the end of the 1056-byte block.
    for (int i = 0; i < 6; ++i) deep /= std::string(90, char('a' + i));
    std::filesystem::create_directories(deep);
    const char* old = getenv("TMPDIR");
    const std::string saved = old ? old : "";
    // TMPDIR is pointed at the deep folder so that the writer's file would be created there; the
    // check that the folder stays empty then proves nothing was left behind.
    setenv("TMPDIR", deep.c_str(), 1);

    BlockReports host;
    std::vector<uint8_t> block(1056, 0);
    PngFileWriter writer(host);
    writer.attachFileBlock(block.data());
    const uint8_t png[] = {1, 2, 3};
    EXPECT_FALSE(writer.writePngFile(png, sizeof png));
    EXPECT_TRUE(std::filesystem::is_empty(deep));
    EXPECT_TRUE(host.reports.empty());
    // The path field is still zero, so a failed write leaves the block untouched as well.
    EXPECT_EQ(block[544], 0);

    // The previous TMPDIR is restored, or removed if there was none, so later tests see the
    // environment as it was.
    if (old) setenv("TMPDIR", saved.c_str(), 1); else unsetenv("TMPDIR");
    std::filesystem::remove_all(base);
}
