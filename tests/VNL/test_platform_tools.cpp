/*
 * Checks the platform helpers: path and string editing, splitting into pieces and lines, number
 * parsing that ignores the locale and printing that can force a dot, random numbers, the
 * line-based text readers, and the binary file reader and writer. File tests derive from
 * TempFolder, whose SetUp makes a fresh folder with mkdtemp and whose TearDown removes it with
 * everything written there. The text readers are run on a FIFO in a child through forkedWithin,
 * which gives -1 when the child does not finish in time. The comma-locale test restores LC_NUMERIC
 * and unsets LOCPATH at its end.
 */
#include "VNL/PlatformTools.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <clocale>
#include <locale.h>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

#include "../support/ForkedWithin.h"

namespace fs = std::filesystem;

namespace {

// A private folder for file tests, removed afterwards.
class TempFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the XXXXXX in place, so it is given the string's writable buffer. A
        // failed ASSERT in SetUp ends the test before its body runs.
        std::string pattern = (fs::temp_directory_path() / "vnl_tools_XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_dir = pattern;
    }
    void TearDown() override { fs::remove_all(m_dir); }

    std::string write(const std::string& name, const std::string& bytes)
    {
        const std::string path = m_dir + "/" + name;
        // The temporary ofstream is closed at the end of this statement, so the file is complete
        // before its path is returned.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    static std::string read(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    std::string m_dir;
};

using Lines = std::vector<std::string>;

}  // namespace

TEST(PathText, ExtensionNameParent)
{
    struct Row {
        const char* path;
        const char* extension;
        const char* withoutExtension;
        const char* name;
        const char* parent;
    };
    // The extension is whatever follows the last '.', even across a '/', so "a.b/c" gives "b/c".
    // Both '/' and '\\' separate the name. A non-empty path without a separator has parent ".",
    // while "/x" has an empty parent.
    const Row rows[] = {
        {"a.b/c", "b/c", "a", "c", "a.b"},
        {"archive.", "", "archive", "archive.", "."},
        {"noext", "", "noext", "noext", "."},
        {"/x", "", "/x", "x", ""},
        {"a\\b/c", "", "a\\b/c", "c", "a\\b"},
        {"a/b\\c.txt", "txt", "a/b\\c", "c.txt", "a/b"},
        {"dir/", "", "dir/", "", "dir"},
        {"", "", "", "", ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.path);
        EXPECT_EQ(getFileExtension(r.path), r.extension);
        EXPECT_EQ(removeFileExtension(r.path), r.withoutExtension);
        EXPECT_EQ(getFileName(r.path), r.name);
        EXPECT_EQ(getParentFolder(r.path), r.parent);
    }
    // Only a leading '/' makes a path absolute, and the empty path counts as relative.
    EXPECT_TRUE(isRelativePath(""));
    EXPECT_TRUE(isRelativePath("a/b"));
    EXPECT_FALSE(isRelativePath("/a"));
}

TEST(PathText, EditsAndTrims)
{
    std::string s = std::string("a b:c*?<>|\\/d") + '\0' + "x y";
    // Space, ':', '*', '?', '<', '>', '|', '\\' and '/' become '_', and the bytes after the first
    // NUL are left as they are.
    toSafeFileName(s);
    EXPECT_EQ(s, std::string("a_b_c_______d") + '\0' + "x y");  // stops at the first NUL

    s = "a\r\nb\rc\n";
    removeLineBreaks(s);
    EXPECT_EQ(s, "abc");

    std::string out;
    toForwardSlashes("a\\b\\c/d", out);
    EXPECT_EQ(out, "a/b/c/d");
    std::wstring wout;
    toForwardSlashes(std::wstring(L"x\\y"), wout);
    EXPECT_EQ(wout, L"x/y");

    // trimLeadingSpaces and trimTrailingSpaces remove only ' ', so the tab stays. trimWhiteSpace
    // also removes tabs, newlines, NUL and other control bytes.
    trimLeadingSpaces("  \ta ", out);
    EXPECT_EQ(out, "\ta ");
    trimTrailingSpaces(" a\t  ", out);
    EXPECT_EQ(out, " a\t");
    trimWhiteSpace(std::string("\x01 \t") + '\0' + "a\xC3\xA9 \n", out);
    EXPECT_EQ(out, "a\xC3\xA9");  // bytes 0x80 and above are not blanks
    trimWhiteSpace(" \t ", out);
    EXPECT_EQ(out, "");

    // Case changes touch only ASCII letters, so 0xE9 passes through.
    toUpperCase("abC\xE9", out);
    EXPECT_EQ(out, "ABC\xE9");
    toLowerCase("AbC", out);
    EXPECT_EQ(out, "abc");
}

TEST(Strings, SplitString)
{
    std::vector<std::string> out;
    // Every delimiter starts a new piece, so adjacent and trailing delimiters give empty strings,
    // and an empty text gives one empty piece.
    splitString("a,,b,", ",", out);
    EXPECT_EQ(out, (Lines{"a", "", "b", ""}));

    out.clear();
    splitString("", ",", out);
    EXPECT_EQ(out, (Lines{""}));

    out = {"kept"};
    splitString("no delimiter", ",", out);
    EXPECT_EQ(out, (Lines{"kept"}));  // a text without delimiter is only appended to an empty list
    splitString("x||y", "||", out);
    EXPECT_EQ(out, (Lines{"kept", "x", "y"}));  // never cleared

    std::vector<std::string_view> views;
    splitString(std::string_view("p|q"), std::string_view("|"), views);
    ASSERT_EQ(views.size(), 2u);
    EXPECT_EQ(views[1], "q");

    std::vector<std::wstring> wide;
    splitString(std::wstring(L"\u00e9;b;"), std::wstring(L";"), wide);
    EXPECT_EQ(wide, (std::vector<std::wstring>{L"\u00e9", L"b", L""}));
}

TEST(Strings, SplitLines)
{
    struct Row {
        std::string text;
        bool skipEmpty;
        Lines lines;
        bool result;
    };
    // A line ends at "\r\n", "\r" or "\n". A final terminator adds no empty line, but "\r\r"
    // counts as two breaks and gives one empty line. One trailing NUL is dropped, while a NUL
    // inside a line is kept. In these rows the result is false only where skipping empty lines
    // left nothing.
    const Row rows[] = {
        {"a\n\nb", false, {"a", "", "b"}, true},
        {"a\n\nb", true, {"a", "b"}, true},
        {"a\rb", false, {"a", "b"}, true},
        {"a\r\nb\r\n", false, {"a", "b"}, true},
        {"a\n", false, {"a"}, true},
        {"a\r\rb", false, {"a", "", "b"}, true},
        {"a\r\rb", true, {"a", "b"}, true},
        {"\n", true, {}, false},
        {"\n", false, {""}, true},
        {"", false, {}, true},
        {std::string("ab") + '\0', false, {"ab"}, true},
        {std::string("a\nb") + '\0' + "c", false, {"a", std::string("b") + '\0' + "c"}, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::PrintToString(r.text) + (r.skipEmpty ? " skip" : " keep"));
        // out starts with a stale entry that must be gone afterwards, because splitLines replaces
        // the list.
        Lines out = {"stale"};
        EXPECT_EQ(splitLines(r.text, out, r.skipEmpty), r.result);
        EXPECT_EQ(out, r.lines);
    }
}

TEST(Strings, ReplaceAllAndXmlEscape)
{
    std::string s = "aXbXXc";
    // Matches are found left to right in the original text, and replacements are not searched
    // again. So X becomes YY without looping, and "aaa" with "aa" gives "ba".
    replaceAll(s, s, "X", "YY");  // in place
    EXPECT_EQ(s, "aYYbYYYYc");
    std::string out;
    replaceAll("aaa", out, "aa", "b");
    EXPECT_EQ(out, "ba");
    replaceAll("none", out, "x", "y");
    EXPECT_EQ(out, "none");
    std::wstring w;
    replaceAll(std::wstring(L"1-2"), w, std::wstring(L"-"), std::wstring(L"+"));
    EXPECT_EQ(w, L"1+2");
    EXPECT_EQ(xmlEscape("<a href=\"x\">&'</a>"),
              "&lt;a href=&quot;x&quot;&gt;&amp;&apos;&lt;/a&gt;");
}

TEST(Numbers, StringToDouble)
{
    struct Row {
        const char* text;
        bool ok;
        double value;
    };
    // A ',' is read as a decimal point and 'd' as an exponent mark. Leading blanks and control
    // bytes are skipped, but anything left after the number makes the result false. On such a
    // failure the parsed part is still stored, as the expected 7 and 1 show.
    const Row rows[] = {
        {"1,5", true, 1.5},     {"1.5", true, 1.5},   {"  7", true, 7},     {"7 ", false, 7},
        {"2d3", true, 2000},    {"12.", true, 12},    {"-.25", true, -0.25}, {"+4e-1", true, 0.4},
        {"\t\x01-3", true, -3}, {"1e", false, 1},     {"1e+", false, 1},    {".", false, 0},
        {"   ", false, 0},      {"-", false, 0},      {"abc", false, 0},    {"3E2", true, 300},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        double out = -999;
        EXPECT_EQ(stringToDouble(r.text, out), r.ok);
        EXPECT_NEAR(out, r.value, 1e-12);
    }
    double untouched = -999;
    // An empty or null text returns false without touching the output.
    EXPECT_FALSE(stringToDouble("", untouched));
    EXPECT_FALSE(stringToDouble(nullptr, untouched));
    EXPECT_EQ(untouched, -999);

    float f = -1;
    EXPECT_FALSE(stringToFloat("7 ", f));
    EXPECT_EQ(f, -1);  // only written on success
    EXPECT_TRUE(stringToFloat("0,25", f));
    EXPECT_EQ(f, 0.25f);
    // 1e300 lies outside the float range and becomes infinity, which still counts as success.
    EXPECT_TRUE(stringToFloat("1e300", f));
    EXPECT_TRUE(std::isinf(f));
    // The largest float as printed with 8 or 9 digits lies a little above it and still
    // converts to it; only from half a step above on does a value round to infinity.
    for (const char* text : {"3.4028235e38", "3.40282347e+38"}) {
        EXPECT_TRUE(stringToFloat(text, f));
        EXPECT_EQ(f, FLT_MAX) << text;
    }
    EXPECT_TRUE(stringToFloat("-3.4028235e38", f));
    EXPECT_EQ(f, -FLT_MAX);
    EXPECT_TRUE(stringToFloat("3.4028236e38", f));
    EXPECT_TRUE(std::isinf(f));
}

TEST(Numbers, ParseDoubleEndAndRange)
{
    // As with strtod, end points just past the text consumed, and to the start when no number is
    // read.
    char* end = nullptr;
    const char* text = "1e+x";
    EXPECT_EQ(parseDouble(text, &end), 1.0);
    EXPECT_EQ(end, text + 1);  // an exponent without digits is not consumed
    text = "  5.";
    EXPECT_EQ(parseDouble(text, &end), 5.0);
    EXPECT_EQ(end, text + 4);
    text = "-,";
    EXPECT_EQ(parseDouble(text, &end), 0.0);
    EXPECT_EQ(end, text);
    EXPECT_EQ(parseDouble("8", nullptr), 8.0);

    struct Row {
        const char* text;
        double value;
        bool range;
    };
    const Row rows[] = {
        {"0e2147483647", 0.0, false},  // a zero mantissa stops the exponent loop at once
        {"1e2147483647", 4294967295.0, true},
        {"-1e400", -4294967295.0, true},
        {"1e99999999999", 4294967295.0, true},   // past the int range
        {"1e-99999999999", 4294967295.0, true},  // whatever the exponent's sign
        {"1e-400", 0.0, true},
        {"0e-1", 0.0, true},
        {"1e-300", 1e-300, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        // errno is cleared first so that ERANGE can only come from this call. Every row must be
        // consumed up to its NUL, exponent digits included.
        errno = 0;
        const double v = parseDouble(r.text, &end);
        EXPECT_EQ(errno == ERANGE, r.range);
        EXPECT_NEAR(v, r.value, std::fabs(r.value) * 1e-12);
        EXPECT_EQ(*end, '\0');
    }
    // An infinite mantissa with a huge negative exponent must not spin.
    const std::string huge = std::string(400, '9') + "e-2000000000";
    EXPECT_TRUE(std::isinf(parseDouble(huge.c_str(), nullptr)));
}

TEST(Numbers, DoubleToString)
{
    struct Row {
        double x;
        const char* text;
    };
    // Values the integral test accepts print as whole numbers followed by ".0". Other values print
    // with "%f" or, as for 2^-21 and 1234567890123.5, in exponent form with 16 digits after the
    // point. The new text replaces what out held.
    const Row rows[] = {
        {3.0, "3.0"},
        {1e12, "1000000000000.0"},
        {-2.0, "-2.0"},
        {0.0, "0.0"},
        {0.5, "0.500000"},
        {1.5e-6, "0.000002"},
        {std::ldexp(1.0, -21), "4.7683715820312500e-07"},
        {1234567890123.5, "1.2345678901235000e+12"},
        {1e300, "1.0000000000000001e+300"},
        // The integral test truncates to a signed 64-bit integer, which holds every value
        // below 2^63 and saturates at +-2^63; only beyond that is a value not integral.
        {9.21e18, "9210000000000000000.0"},
        {-9223372036854775808.0, "-9223372036854775808.0"},
        {9223372036854775808.0, "9223372036854775808.0"},
        {1.8e19, "1.8000000000000000e+19"},
        {NAN, "nan"},
        {INFINITY, "inf"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        std::string out = "old";
        doubleToString(out, true, r.x);
        EXPECT_EQ(out, r.text);
    }
}

// Selects a locale whose decimal mark is a comma, compiling one into a private folder
// (LOCPATH) when none is installed.
bool selectCommaLocale(const std::string& privateFolder)
{
    // Only LC_NUMERIC is switched, and a locale counts only if its decimal point really is a
    // comma.
    auto trySelect = [](const char* name) {
        return std::setlocale(LC_NUMERIC, name) != nullptr && std::localeconv()->decimal_point[0] == ',';
    };
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8"}) {
        if (trySelect(name))
            return true;
    }
    // localedef compiles the de_DE definition into the private folder, and LOCPATH then makes
    // setlocale look there. If localedef fails, the caller skips the test.
    const std::string command = "localedef -i de_DE -f UTF-8 '" + privateFolder + "/de_DE.UTF-8' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0)
        return false;
    setenv("LOCPATH", privateFolder.c_str(), 1);
    return trySelect("de_DE.UTF-8");
}

TEST_F(TempFolder, DoubleToStringForcesDotUnderCommaLocale)
{
    // The name is copied at once, since a later setlocale call may overwrite the string it
    // returned.
    const std::string previous = std::setlocale(LC_NUMERIC, nullptr);
    if (!selectCommaLocale(m_dir))
        GTEST_SKIP() << "no locale with a decimal comma available";
    std::string out;
    // With false the locale's comma appears, and with true the dot is forced, also in exponent
    // form.
    doubleToString(out, false, 0.5);
    EXPECT_EQ(out, "0,500000");
    doubleToString(out, true, 0.5);
    EXPECT_EQ(out, "0.500000");
    doubleToString(out, true, 1.5e-7);
    EXPECT_EQ(out, "1.4999999999999999e-07");
    double back = 0;
    EXPECT_TRUE(stringToDouble("0.5", back));  // parsing ignores the locale
    EXPECT_EQ(back, 0.5);
    std::setlocale(LC_NUMERIC, previous.c_str());
    unsetenv("LOCPATH");
}

TEST(Numbers, CompressedSizeBound)
{
    // An empty input has a bound of 11 bytes, and 16384 input bytes get 16 bytes on top.
    EXPECT_EQ(compressedSizeBound(0), 11u);
    EXPECT_EQ(compressedSizeBound(16384), 16384u + 4 + 1 + 11);
}

TEST(Random, RangesAndDeterministicFlag)
{
    // The flag is process-wide and never cleared, so the ranges are checked first.
    seedRandom(7);
    for (int i = 0; i < 1000; ++i) {
        const double u = randomUnit();
        const double b = randomBipolar();
        const float uf = randomUnit<float>();
        const float bf = randomBipolar<float>();
        ASSERT_TRUE(u >= 0 && u <= 1 && uf >= 0 && uf <= 1);
        ASSERT_TRUE(b >= -1 && b <= 1 && bf >= -1 && bf <= 1);
    }
    setDeterministicRandom();
    // Once setDeterministicRandom has run, both ranges give 0, for double and float alike.
    EXPECT_EQ(randomUnit(), 0.0);
    EXPECT_EQ(randomBipolar(), 0.0);
    EXPECT_EQ(randomUnit<float>(), 0.0f);
    EXPECT_EQ(randomBipolar<float>(), 0.0f);
}

TEST(TextFiles, ReadLineEndings)
{
    // readLine accepts the same three line ends and returns a last line that has none.
    std::istringstream in("a\r\nb\rc");
    std::string line;
    Lines got;
    while (readLine(in, line))
        got.push_back(line);
    EXPECT_EQ(got, (Lines{"a", "b", "c"}));
    EXPECT_FALSE(readLine(in, line));

    // A lone "\r" at the end gives one line and nothing after it.
    std::istringstream cr("x\r");
    EXPECT_TRUE(readLine(cr, line));
    EXPECT_EQ(line, "x");
    EXPECT_FALSE(readLine(cr, line));

    std::istringstream blank("\n\nz");
    got.clear();
    while (readLine(blank, line))
        got.push_back(line);
    EXPECT_EQ(got, (Lines{"", "", "z"}));
}

TEST_F(TempFolder, TextFilesAndKeyValues)
{
    // readTextLines and readTextFile append to whatever their output holds. The file text comes
    // back with each line ended by "\n", whatever its ending in the file.
    const std::string path = write("t.txt", "one\r\ntwo\rthree");
    Lines lines = {"kept"};
    EXPECT_TRUE(readTextLines(path, lines));
    EXPECT_EQ(lines, (Lines{"kept", "one", "two", "three"}));
    std::string text = ">";
    EXPECT_TRUE(readTextFile(path, text));
    EXPECT_EQ(text, ">one\ntwo\nthree\n");
    EXPECT_FALSE(readTextLines(m_dir + "/missing", lines));
    EXPECT_FALSE(readTextFile(m_dir + "/missing", text));

    // Keys and values are trimmed, and a later key overwrites an earlier one. Lines without '='
    // and blank lines are ignored, and an empty key is kept. With the last argument true, lines
    // starting with '#' or '/' are skipped.
    const std::string kv = write("kv.txt", "  NAME = value  \n#x=1\n/c=2\nnoseparator\n\n=empty\nNAME=second\n");
    std::map<std::string, std::string> out;
    EXPECT_TRUE(readKeyValueFile(kv, out, '=', false));
    EXPECT_EQ(out, (std::map<std::string, std::string>{
                       {"NAME", "second"}, {"#x", "1"}, {"/c", "2"}, {"", "empty"}}));
    out.clear();
    EXPECT_TRUE(readKeyValueFile(kv, out, '=', true));
    EXPECT_EQ(out, (std::map<std::string, std::string>{{"NAME", "second"}, {"", "empty"}}));
    EXPECT_FALSE(readKeyValueFile(m_dir + "/missing", out, '=', true));
}

// A stream that gives some text and then fails without reaching its end, as a read error
// on a file does.
class FailingBuffer : public std::streambuf {
public:
    // setg exposes the whole text as the get area, so underflow runs only once the text is used
    // up, and then it throws. istream catches that exception and sets badbit.
    explicit FailingBuffer(std::string text) : m_text(std::move(text)) { setg(m_text.data(), m_text.data(), m_text.data() + m_text.size()); }

protected:
    int_type underflow() override { throw std::ios_base::failure("read error"); }

private:
    std::string m_text;
};

TEST(TextFiles, ReadLineStopsAtAFailedStream)
{
    struct Case {
        const char* what;
        std::string text;
        Lines lines;
    };
    const Case cases[] = {
        {"failing after a whole line", "one\n", {"one"}},
        {"failing within a line: the part read is no line", "one\ntw", {"one"}},
        {"failing at once", "", {}},
    };
    // A line cut off by the failure is not returned, and once the stream has failed, readLine
    // keeps returning false.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FailingBuffer buffer(c.text);
        std::istream in(&buffer);
        std::string line;
        Lines got;
        // Bounded: a reader that never stops would otherwise run for ever.
        while (got.size() < 10 && readLine(in, line))
            got.push_back(line);
        EXPECT_EQ(got, c.lines);
        EXPECT_FALSE(readLine(in, line));
    }
    std::istringstream bad("text");
    bad.setstate(std::ios::badbit);
    std::string line;
    EXPECT_FALSE(readLine(bad, line));
}

// A folder or a FIFO where a text file is expected is refused at once with the reason, by
// every reader; the readers run in a child so that a reader that hangs fails the test.
TEST_F(TempFolder, TextReadersRefuseWhatIsNotARegularFile)
{
    const std::string folder = m_dir + "/folder";
    const std::string fifo = m_dir + "/fifo";
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    struct Reader {
        const char* name;
        bool (*read)(const std::string&);
    };
    // Each lambda reports success if the reader returned true or left anything in its output.
    const Reader readers[] = {
        {"readTextFile", [](const std::string& path) { std::string text; return readTextFile(path, text) || !text.empty(); }},
        {"readTextLines", [](const std::string& path) { Lines lines; return readTextLines(path, lines) || !lines.empty(); }},
        {"readKeyValueFile", [](const std::string& path) {
             std::map<std::string, std::string> out;
             return readKeyValueFile(path, out, '=', false) || !out.empty();
         }},
    };
    // A folder must fail with EISDIR and a FIFO with EINVAL.
    const std::pair<std::string, int> paths[] = {{folder, EISDIR}, {fifo, EINVAL}};
    for (const Reader& reader : readers) {
        for (const auto& [path, why] : paths) {
            SCOPED_TRACE(std::string(reader.name) + " " + path);
            // 0: refused with the reason; 1: read something; 2: refused for another reason.
            const int result = forkedWithin(5, [&] {
                errno = 0;
                if (reader.read(path))
                    return 1;
                return errno == why ? 0 : 2;
            });
            EXPECT_EQ(result, 0) << (result == -1 ? "the reader hung" : "");
        }
    }
}

TEST_F(TempFolder, ReadTextFileKeepsToItsLimit)
{
    // The file is 99 'x' plus a newline, 100 bytes in all. A limit of 99 refuses it with EFBIG and
    // leaves text alone, while a limit of 100 reads it.
    const std::string path = write("limit.txt", std::string(99, 'x') + "\n");
    std::string text = "kept";
    errno = 0;
    EXPECT_FALSE(readTextFile(path, text, 99));
    EXPECT_EQ(errno, EFBIG);
    EXPECT_EQ(text, "kept");
    EXPECT_TRUE(readTextFile(path, text, 100));
    EXPECT_EQ(text, "kept" + std::string(99, 'x') + "\n");
}

// Files under /proc report a length of 0: they are read to their end all the same.
TEST(TextFiles, ProcFilesAreReadWhole)
{
    std::map<std::string, std::string> status;
    // With ':' as the separator and trimming, the Pid value must equal this process's id.
    ASSERT_TRUE(readKeyValueFile("/proc/self/status", status, ':', false));
    EXPECT_EQ(status["Pid"], std::to_string(getpid()));
}

TEST_F(TempFolder, FileTests)
{
    const std::string path = write("f.bin", "12345");
    EXPECT_TRUE(fileExists(path, true));
    EXPECT_TRUE(folderExists(m_dir));
    EXPECT_TRUE(folderExists(path));  // no distinction between files and folders
    EXPECT_EQ(getFileLength(path), 5);
    EXPECT_GT(getFileModificationTime(path), 0);
    EXPECT_FALSE(fileExists(m_dir + "/none", true));
    // A missing file gives 0 for both its length and its modification time.
    EXPECT_EQ(getFileLength(m_dir + "/none"), 0);
    EXPECT_EQ(getFileModificationTime(m_dir + "/none"), 0);
}

TEST_F(TempFolder, BinFileInternalizePadding)
{
    struct Row {
        size_t fileLength;
        size_t pad;
        size_t padOut;  // zero bytes after the data
    };
    // pad comes in as the least number of zero bytes wanted and goes out as the number added,
    // rounded up so that length plus pad is a multiple of 16. For example, 10 + 1 = 11 rounds to
    // 16, giving pad 6, and 5 + 40 = 45 rounds to 48, giving pad 43. An empty file with pad 1 gets
    // 16.
    const Row rows[] = {{10, 1, 6}, {16, 0, 0}, {0, 0, 0}, {0, 1, 16}, {17, 15, 15}, {5, 40, 43}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.fileLength);
        std::string bytes(r.fileLength, '\0');
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<char>(0xA0 + i);
        const std::string path = write("data.bin", bytes);
        size_t len = 99;
        size_t pad = r.pad;
        uint8_t* buffer = binFileInternalize(path, len, pad);
        ASSERT_NE(buffer, nullptr);  // also for an empty file
        EXPECT_EQ(len, r.fileLength);
        EXPECT_EQ(pad, r.padOut);
        EXPECT_EQ((len + pad) % 16, 0u);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), len), bytes);
        for (size_t i = len; i < len + pad; ++i)
            EXPECT_EQ(buffer[i], 0) << i;
        binFileFree(buffer);
    }
    // binFileFree must accept null.
    binFileFree(nullptr);
}

TEST_F(TempFolder, BinFileInternalizeFailures)
{
    // A directory, a missing file, a device and an unreadable pad all give null with len 0.
    struct Row {
        std::string path;
        size_t pad;
    };
    const std::string small = write("small.bin", "abc");
    // A pipe without a writer must be refused at once, not block the caller.
    const std::string fifo = m_dir + "/pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Three bytes plus a pad of SIZE_MAX - 15 or more, rounded up to 16, no longer fits in size_t.
    const Row rows[] = {
        {m_dir, 0},
        {fifo, 0},
        {m_dir + "/missing", 0},
        {"/dev/null", 0},
        {small, SIZE_MAX},
        {small, SIZE_MAX - 15},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.path);
        size_t len = 77;
        size_t pad = r.pad;
        EXPECT_EQ(binFileInternalize(r.path, len, pad), nullptr);
        // On failure len is set to 0, while pad keeps its value.
        EXPECT_EQ(len, 0u);
        EXPECT_EQ(pad, r.pad);
        std::vector<uint8_t> out;
        // The vector form takes no pad, so only the rows with pad 0 are tried with it.
        if (r.pad == 0) {
            EXPECT_FALSE(binFileInternalize(r.path, out));
        }
    }
}

TEST_F(TempFolder, BinFileInternalizeVector)
{
    const std::string path = write("v.bin", std::string("\x00\x01\xFF", 3));
    std::vector<uint8_t> out = {9, 9, 9, 9, 9};
    // The vector is replaced, not appended to, and an empty file gives an empty vector with
    // success.
    EXPECT_TRUE(binFileInternalize(path, out));
    EXPECT_EQ(out, (std::vector<uint8_t>{0, 1, 255}));
    const std::string empty = write("e.bin", "");
    EXPECT_TRUE(binFileInternalize(empty, out));
    EXPECT_TRUE(out.empty());
}

TEST_F(TempFolder, BinFileExternalizeReplacesWholeFile)
{
    const std::string path = m_dir + "/out.bin";
    const std::string first(1000, 'x');
    ASSERT_TRUE(binFileExternalize(path, first.data(), first.size()));
    EXPECT_EQ(read(path), first);
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);

    const std::string second = "short";
    // The shorter write leaves none of the first 1000 bytes behind.
    ASSERT_TRUE(binFileExternalize(path, second.data(), second.size()));
    EXPECT_EQ(read(path), second);
    struct stat st = {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);  // the replaced file keeps its permissions

    // A null buffer with length 0 is accepted and empties the file.
    ASSERT_TRUE(binFileExternalize(path, nullptr, 0));
    EXPECT_EQ(read(path), "");
    // No temporary file is left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(m_dir), fs::directory_iterator()), 1);
}

TEST_F(TempFolder, BinFileExternalizeFollowsLinks)
{
    const std::string target = write("target.bin", "old");
    const std::string link = m_dir + "/link.bin";
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    // The link stays a link, and the new bytes land in its target.
    ASSERT_TRUE(binFileExternalize(link, "new", 3));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(read(target), "new");
}

TEST_F(TempFolder, BinFileExternalizeFailuresKeepOldFile)
{
    // Missing folder, a folder in the way, a null buffer with a length.
    EXPECT_FALSE(binFileExternalize(m_dir + "/no/such/file", "x", 1));
    EXPECT_FALSE(binFileExternalize(m_dir, "x", 1));
    EXPECT_FALSE(binFileExternalize("", "x", 1));
    const std::string path = write("keep.bin", "original");
    EXPECT_FALSE(binFileExternalize(path, nullptr, 4));
    EXPECT_EQ(read(path), "original");

    // root ignores folder permissions, so this part runs only for other users.
    if (geteuid() != 0) {
        // A read-only folder: the new file cannot be created and the old one stays intact.
        ASSERT_EQ(chmod(m_dir.c_str(), 0500), 0);
        EXPECT_FALSE(binFileExternalize(path, "replacement", 11));
        ASSERT_EQ(chmod(m_dir.c_str(), 0700), 0);
        EXPECT_EQ(read(path), "original");
    }
}

TEST_F(TempFolder, WriteFullyWritesEveryByteOrFails)
{
    const std::string path = m_dir + "/whole.bin";
    // O_EXCL makes sure the file is new, so the bytes read back come only from writeFully.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    std::string bytes(300000, '\0');
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 7);
    EXPECT_TRUE(writeFully(fd, bytes.data(), bytes.size()));
    // Zero bytes from a null pointer succeed, while a null pointer with a length fails.
    EXPECT_TRUE(writeFully(fd, nullptr, 0));
    EXPECT_FALSE(writeFully(fd, nullptr, 4));
    ASSERT_EQ(::close(fd), 0);
    EXPECT_EQ(read(path), bytes);

    // A descriptor open only for reading, and no descriptor at all.
    const int readOnly = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(readOnly, 0);
    EXPECT_FALSE(writeFully(readOnly, "x", 1));
    ::close(readOnly);
    EXPECT_FALSE(writeFully(-1, "x", 1));
}
