/*
 * Gathers POSIX helpers for clocks and sleeping, stat-based file tests, path and string text,
 * whole-file reading and writing, line and key/value parsing, and number parsing, printing and
 * random numbers. Reading starts in openRegularForReading, which refuses anything but a regular
 * file. readRegularFile and openRegularFile build on it, and readLine decides where each line ends
 * for forEachTextLine and for any other istream. Writing goes to a uniquely named temporary file,
 * which is synced with fsync and then renamed over the target. The only shared state is the
 * deterministic-random flag, which stays set once set.
 */
#include "VNL/PlatformTools.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cctype>
#include <dlfcn.h>
#include <climits>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <limits>
#include <new>
#include <sys/stat.h>
#include <sys/time.h>
#include <thread>
#include <unistd.h>

namespace {

// Set by setDeterministicRandom and never cleared here. While it is true, randomUnit and
// randomBipolar return 0.0 without calling std::rand.
bool g_deterministicRandom = false;

bool statPath(const vngstring& path, struct stat& st)
{
    // Zeroes st first, so a caller that reads its fields after a failed stat sees zeros, not
    // leftovers.
    st = {};
    return ::stat(path.c_str(), &st) == 0;
}

// Opens a path for reading only when it is a regular file. The open does not block, so a
// path that names a pipe is refused instead of waiting for a writer; -1 with errno EISDIR
// for a folder and EINVAL for anything else that is not a regular file.
int openRegularForReading(const vngstring& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat st = {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        // When fstat itself fails, st stays zeroed, S_ISDIR is false and the reason becomes
        // EINVAL. The reason is taken before close, which may change errno.
        const int why = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        ::close(fd);
        errno = why;
        return -1;
    }
    return fd;
}

// Opens a file for binary reading and gives its length; only regular files qualify, since
// a directory or a device reports a meaningless size.
FILE* openRegularFile(const vngstring& path, uint64_t& length, bool reportSeeks)
{
    const int fd = openRegularForReading(path);
    if (fd < 0)
        return nullptr;
    // Once fdopen succeeds, the FILE owns fd and fclose closes it. Only when fdopen fails must the
    // descriptor be closed by hand.
    FILE* f = ::fdopen(fd, "rb");
    if (!f) {
        ::close(fd);
        return nullptr;
    }
    // The length is measured by seeking to the end and reading the offset, then rewinding so the
    // caller reads from byte 0.
    if (fseeko(f, 0, SEEK_END) != 0) {
        if (reportSeeks)
            std::fprintf(stderr, "binFileInternalize %s SEEK_END fail\n", path.c_str());
        std::fclose(f);
        return nullptr;
    }
    const off_t end = ftello(f);
    if (fseeko(f, 0, SEEK_SET) != 0) {
        if (reportSeeks)
            std::fprintf(stderr, "binFileInternalize %s SEEK_SET 0 fail\n", path.c_str());
        std::fclose(f);
        return nullptr;
    }
    // A negative ftello result means failure. It is checked after the rewind, and the stream is
    // closed on this path too.
    if (end < 0) {
        std::fclose(f);
        return nullptr;
    }
    length = static_cast<uint64_t>(end);
    return f;
}

// The bytes of a regular file up to its end, however long it says it is (files under /proc
// report a length of 0). False with errno set when it cannot be read whole, EFBIG when it
// holds more than maxBytes.
bool readRegularFile(const vngstring& path, std::string& bytes, size_t maxBytes)
{
    bytes.clear();
    const int fd = openRegularForReading(path);
    if (fd < 0)
        return false;
    // Holds the failure reason across close, which may change errno. 0 means the whole file was
    // read.
    int why = 0;
    try {
        char buffer[16384];
        for (;;) {
            const ssize_t got = ::read(fd, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0) {
                why = errno;
                break;
            }
            if (got == 0)
                break;
            // bytes.size() never exceeds maxBytes, so the subtraction cannot wrap. With maxBytes
            // 20000, a first 16384-byte read leaves room for 3616, so a second read of 5000 fails
            // with EFBIG. A file of exactly 20000 bytes is accepted.
            if (static_cast<size_t>(got) > maxBytes - bytes.size()) {
                why = EFBIG;
                break;
            }
            bytes.append(buffer, static_cast<size_t>(got));
        }
    } catch (const std::bad_alloc&) {
        why = ENOMEM;
    }
    ::close(fd);
    if (why != 0) {
        // Partial content is dropped, so a truncated file never looks like success.
        bytes.clear();
        errno = why;
        return false;
    }
    return true;
}

// Hands each line of a text file to onLine; false with errno set when the file cannot be
// read whole (a stream that fails ends the reading as a failure, never as more lines).
template <class OnLine>
bool forEachTextLine(const vngstring& path, size_t maxBytes, OnLine onLine)
{
    std::string bytes;
    if (!readRegularFile(path, bytes, maxBytes))
        return false;
    std::istringstream in(std::move(bytes));
    std::string line;
    while (readLine(in, line))
        onLine(line);
    // After readLine returns false the stream must be at its end. Stopping anywhere else means a
    // read error, reported as EIO.
    if (!in.eof()) {
        errno = EIO;
        return false;
    }
    return true;
}

// Appends to out the pieces between matches of delimiter, without clearing out first. Adjacent or
// trailing delimiters give empty pieces: "a,,b," split on "," yields a, empty, b, empty. When
// nothing matches, text is added only if out is still empty.
template <class View, class Piece>
void splitImpl(View text, View delimiter, std::vector<Piece>& out)
{
    // An empty delimiter never matches: the text counts as one piece.
    const size_t first = delimiter.empty() ? View::npos : text.find(delimiter);
    if (first == View::npos) {
        if (out.empty())
            out.emplace_back(text);
        return;
    }
    size_t start = 0;
    // Each search resumes just past the previous match, so matches never overlap: "aaa" split on
    // "aa" gives an empty piece and "a".
    for (size_t pos = first; pos != View::npos; pos = text.find(delimiter, start)) {
        out.emplace_back(text.substr(start, pos - start));
        start = pos + delimiter.size();
    }
    out.emplace_back(text.substr(start));
}

// Replaces every non-overlapping match of from, scanning left to right, and an empty from copies
// text unchanged. The output is built separately, so inserted text is never searched again:
// replacing "a" with "aa" in "aa" gives "aaaa".
template <class Str>
void replaceAllImpl(const Str& text, Str& out, const Str& from, const Str& to)
{
    if (from.empty()) {
        out = text;
        return;
    }
    Str result;
    size_t start = 0;
    for (size_t pos = text.find(from); pos != Str::npos; pos = text.find(from, start)) {
        result.append(text, start, pos - start);
        result.append(to);
        start = pos + from.size();
    }
    result.append(text, start, Str::npos);
    out = std::move(result);  // text may be out
}

template <class Str>
void eraseLineBreaks(Str& text)
{
    // Removes every CR and LF anywhere in the text, not only at the ends.
    std::erase_if(text, [](auto c) { return c == '\n' || c == '\r'; });
}

}  // namespace

// ---- Time --------------------------------------------------------------------------------

double getTimeMs()
{
    // Wall-clock time in milliseconds with microsecond resolution: tv_sec 2 and tv_usec 500000
    // give 2500.0. It jumps whenever the system clock is set, unlike getSteadyClockSeconds.
    struct timeval tv = {};
    gettimeofday(&tv, nullptr);
    return (static_cast<double>(tv.tv_usec) / 1e6 + static_cast<double>(tv.tv_sec)) * 1000.0;
}

double getSystemClockSeconds()
{
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    return static_cast<double>(ns.count()) / 1e9;
}

// The monotonic clock never goes back. Only the difference between two readings carries meaning.
double getSteadyClockSeconds()
{
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
    return static_cast<double>(ns.count()) / 1e9;
}

void sleepMs(int ms)
{
    // Computed in 64 bits: ms x 1000 overflows an int beyond 35 minutes.
    if (ms > 0)
        std::this_thread::sleep_for(std::chrono::microseconds(static_cast<int64_t>(ms) * 1000));
}

// ---- File tests --------------------------------------------------------------------------

bool folderExists(const vngstring& path)
{
    struct stat st;
    // True for any path that stat succeeds on, whether a folder, a file or any other entry.
    return statPath(path, st);
}

// Same test as folderExists: the flag is ignored and any existing entry counts, folders included.
bool fileExists(const vngstring& path, bool /*flag*/)
{
    struct stat st;
    return statPath(path, st);
}

time_t getFileModificationTime(const vngstring& path)
{
    struct stat st;
    // Gives 0 both for a missing path and for a modification time at the epoch.
    return statPath(path, st) ? st.st_mtime : 0;
}

int64_t getFileLength(const vngstring& path)
{
    struct stat st;
    // A missing path and an empty file both give 0.
    return statPath(path, st) ? static_cast<int64_t>(st.st_size) : 0;
}

bool isRelativePath(const vngstring& path)
{
    // Only a leading '/' makes a path absolute. An empty path counts as relative, and so does a
    // path written with backslashes.
    return path.empty() || path[0] != '/';
}

// ---- Dynamic loading ---------------------------------------------------------------------

std::string loaderReason(const std::string& path, const char* fallback)
{
    // dlerror hands over and clears the pending loader error, so a second call without a new
    // failure gets the fallback text.
    const char* error = dlerror();
    std::string reason = error != nullptr ? error : fallback;
    // A message that begins with the path and ": " loses that prefix. For path /x/a.so, "/x/a.so:
    // cannot open" becomes "cannot open".
    if (reason.rfind(path + ": ", 0) == 0)
        reason.erase(0, path.size() + 2);
    return reason;
}

// ---- Path text ---------------------------------------------------------------------------

std::string getFileExtension(const std::string& path)
{
    // Gives the text after the last dot: "a.tar.gz" gives "gz". A path with no dot, or one ending
    // in a dot, gives an empty string.
    const size_t dot = path.rfind('.');
    return dot == std::string::npos ? std::string() : path.substr(dot + 1);
}

std::string removeFileExtension(const std::string& path)
{
    // Drops everything from the last dot on, so "a.tar.gz" becomes "a.tar". A path without a dot
    // comes back whole.
    const size_t dot = path.rfind('.');
    return dot == std::string::npos ? path : path.substr(0, dot);
}

std::string getFileName(const std::string& path)
{
    if (path.empty())
        return std::string();
    // Both slash kinds separate folders, so dir/a.txt and dir\a.txt both give a.txt. A trailing
    // slash gives an empty name.
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string getParentFolder(const std::string& path)
{
    if (path.empty())
        return std::string();
    const size_t slash = path.find_last_of("/\\");
    // A path with no separator has "." as its parent. "/a" gives an empty parent, because its
    // slash sits at index 0.
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

void toSafeFileName(std::string& text)
{
    // Each listed character, space included, is replaced with '_' in place. The length never
    // changes.
    static constexpr std::string_view unsafe = "\\/*?><|: ";
    for (char& c : text) {
        // Characters after an embedded NUL are left as they are.
        if (c == '\0')
            break;
        if (unsafe.find(c) != std::string_view::npos)
            c = '_';
    }
}

void removeLineBreaks(std::string& text)
{
    eraseLineBreaks(text);
}

void removeLineBreaks(std::wstring& text)
{
    eraseLineBreaks(text);
}

void toForwardSlashes(const std::string& in, std::string& out)
{
    out = in;
    std::replace(out.begin(), out.end(), '\\', '/');
}

void toForwardSlashes(const char* in, std::string& out)
{
    toForwardSlashes(std::string(in ? in : ""), out);
}

void toForwardSlashes(const std::wstring& in, std::wstring& out)
{
    out = in;
    std::replace(out.begin(), out.end(), L'\\', L'/');
}

void trimLeadingSpaces(const std::string& in, std::string& out)
{
    // Only the space character is trimmed here; tabs and line breaks stay. An input made only of
    // spaces gives an empty string.
    const size_t first = in.find_first_not_of(' ');
    out = first == std::string::npos ? std::string() : in.substr(first);
}

void trimTrailingSpaces(const std::string& in, std::string& out)
{
    const size_t last = in.find_last_not_of(' ');
    out = last == std::string::npos ? std::string() : in.substr(0, last + 1);
}

void trimWhiteSpace(const std::string& in, std::string& out)
{
    // Every byte up to 0x20 counts as blank, so tabs, line breaks and other control bytes are
    // trimmed along with spaces. Bytes above 0x7F are kept.
    auto blank = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
    size_t begin = 0;
    size_t end = in.size();
    while (begin < end && blank(in[begin]))
        ++begin;
    while (end > begin && blank(in[end - 1]))
        --end;
    out = in.substr(begin, end - begin);
}

void toLowerCase(const std::string& in, std::string& out)
{
    out = in;
    // The cast to unsigned char keeps negative char values out of tolower, where they would be
    // undefined. Case mapping follows the current C locale.
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

void toUpperCase(const std::string& in, std::string& out)
{
    out = in;
    for (char& c : out)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
}

// ---- Whole files -------------------------------------------------------------------------

uint8_t* binFileAlloc(size_t n)
{
    // The nothrow form gives nullptr instead of throwing. The buffer must be released through
    // binFileFree, which matches it with delete[].
    return new (std::nothrow) uint8_t[n];
}

void binFileFree(uint8_t* buffer)
{
    delete[] buffer;
}

// pad works both ways: the caller asks for at least pad extra bytes, and the size becomes length
// plus pad, rounded up to a multiple of 16. A 100-byte file with pad 4 gets (100 + 4 + 15) & ~15 =
// 112 bytes, len 100 and pad 12. On failure it returns nullptr with len 0 and pad unchanged.
uint8_t* binFileInternalize(const vngstring& path, size_t& len, size_t& pad)
{
    len = 0;
    uint64_t length = 0;
    FILE* f = openRegularFile(path, length, false);
    if (!f)
        return nullptr;
    // size = length + pad rounded up to 16 must not wrap.
    if (length > SIZE_MAX || pad > SIZE_MAX - 15 || length > SIZE_MAX - 15 - pad) {
        std::fclose(f);
        return nullptr;
    }
    const size_t fileLength = static_cast<size_t>(length);
    const size_t size = (fileLength + pad + 15) & ~static_cast<size_t>(15);
    uint8_t* buffer = binFileAlloc(size);
    if (!buffer) {
        std::fclose(f);
        return nullptr;
    }
    // The zero fill makes every padding byte read as 0.
    std::fill(buffer, buffer + size, uint8_t(0));
    const size_t got = std::fread(buffer, 1, fileLength, f);
    std::fclose(f);
    // A short read, such as from a file that shrank after it was measured, counts as failure.
    if (got != fileLength) {
        binFileFree(buffer);
        return nullptr;
    }
    len = fileLength;
    pad = size - fileLength;
    return buffer;
}

// Fails on seeks, size checks or allocation with out unchanged, and these seek failures are
// printed to stderr. After a short read, out keeps the file's size with partly read data and false
// is returned.
bool binFileInternalize(const vngstring& path, std::vector<uint8_t>& out)
{
    uint64_t length = 0;
    FILE* f = openRegularFile(path, length, true);
    if (!f)
        return false;
    if (length >= static_cast<uint64_t>(INT64_MAX) || length > out.max_size()) {
        std::fclose(f);
        return false;
    }
    try {
        out.resize(static_cast<size_t>(length));
    } catch (const std::bad_alloc&) {
        std::fclose(f);
        return false;
    }
    // An empty file skips fread, since out.data() may not point at storage.
    const size_t got = length ? std::fread(out.data(), 1, out.size(), f) : 0;
    std::fclose(f);
    return got == out.size();
}

bool binFileExternalize(const vngstring& path, const void* data, size_t len)
{
    if (path.empty() || (!data && len > 0)) {
        errno = EINVAL;
        return false;
    }

    // Replace the file a symbolic link points at, not the link itself.
    vngstring target = path;
    struct stat lst = {};
    if (::lstat(path.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
        // When realpath fails, the given path itself stays the target.
        if (char* resolved = ::realpath(path.c_str(), nullptr)) {
            target = resolved;
            std::free(resolved);
        }
    }
    struct stat existing = {};
    const bool replacing = ::stat(target.c_str(), &existing) == 0;
    // An existing target must be a regular file: a folder gives EISDIR and anything else EINVAL. A
    // missing target is created.
    if (replacing && !S_ISREG(existing.st_mode)) {
        errno = S_ISDIR(existing.st_mode) ? EISDIR : EINVAL;
        return false;
    }

    // The temporary name mixes the process id, a counter shared by all threads, and the low 24
    // bits of the steady clock. It sits beside the target, so the rename stays within one file
    // system. O_EXCL turns a name clash into EEXIST, which brings another try, up to 100. Any
    // other open error ends the call.
    static std::atomic<unsigned> counter{0};
    vngstring temp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        const auto tick = std::chrono::steady_clock::now().time_since_epoch().count();
        temp = target + ".tmp" + std::to_string(::getpid()) + "_" + std::to_string(counter++) + "_" +
               std::to_string(static_cast<unsigned long long>(tick) & 0xFFFFFF);
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            return false;
    }
    if (fd < 0)
        return false;

    bool ok = true;
    if (replacing)
        ok = ::fchmod(fd, existing.st_mode & 07777) == 0;
    ok = ok && writeFully(fd, data, len);
    // fsync runs before rename, so the new name only ever points at complete, durable data. After
    // a crash either the old or the whole new file remains.
    ok = ok && ::fsync(fd) == 0;
    // close runs even after an earlier failure, so the descriptor is always released, and an error
    // from close still fails the call.
    ok = (::close(fd) == 0) && ok;
    ok = ok && ::rename(temp.c_str(), target.c_str()) == 0;
    if (!ok) {
        // The errno of the failing step is saved, so unlink cannot overwrite it.
        const int why = errno;
        ::unlink(temp.c_str());
        errno = why;
    }
    return ok;
}

// ---- Text files --------------------------------------------------------------------------

bool writeFully(int fd, const void* data, size_t len)
{
    // Keeps writing until all len bytes are out, resuming after partial writes and EINTR. Other
    // errors leave errno from write. A bad fd, or null data with a length, fails without setting
    // errno.
    if (fd < 0 || (!data && len > 0))
        return false;
    const auto* p = static_cast<const uint8_t*>(data);
    while (len > 0) {
        const ssize_t n = ::write(fd, p, len);
        if (n < 0 && errno == EINTR)
            continue;
        // A write that takes nothing would loop for ever; it counts as a failure.
        if (n <= 0)
            return false;
        p += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

// Ends a line at LF, CR LF or a lone CR and leaves the break out. It returns false only at the end
// with nothing read, so "a LF b" gives a, b, then false, and "a LF" gives only a. An empty line in
// the middle still returns true, because the stream is not yet at its end.
bool readLine(std::istream& in, std::string& line)
{
    line.clear();
    for (;;) {
        const int c = in.get();
        if (!in.good() || c == '\n')
            break;
        if (c == '\r') {
            // The peek merges a CR LF pair into one break. A lone CR also ends the line.
            if (in.peek() == '\n')
                in.get();
            break;
        }
        line.push_back(static_cast<char>(c));
    }
    // A stream that failed before its end yields no more lines: a caller reading until
    // false would otherwise take it for an endless run of empty lines.
    if (in.bad() || (in.fail() && !in.eof()))
        return false;
    return !line.empty() || !in.eof();
}

bool readTextLines(const vngstring& path, std::vector<std::string>& lines)
{
    // No size limit applies, and lines are appended to whatever lines already holds.
    return forEachTextLine(path, SIZE_MAX, [&](const std::string& line) { lines.push_back(line); });
}

// Every line, the last included, ends in LF in the result, so files with CR LF or CR breaks come
// out with LF. text is extended only when the whole file was read.
bool readTextFile(const vngstring& path, std::string& text, size_t maxBytes)
{
    std::string read;
    if (!forEachTextLine(path, maxBytes, [&](const std::string& line) {
            read += line;
            read += '\n';
        }))
        return false;
    text += read;
    return true;
}

// Adds to out without clearing it, and a repeated key keeps its last value. With skipComments, a
// line is a comment only when '/' or '#' is its very first character, not after leading spaces.
bool readKeyValueFile(const vngstring& path, std::map<std::string, std::string>& out, char separator,
                      bool skipComments)
{
    return forEachTextLine(path, SIZE_MAX, [&](const std::string& line) {
        if (line.empty())
            return;
        if (skipComments && (line[0] == '/' || line[0] == '#'))
            return;
        // The split is at the first separator, so the value may contain more of them. Lines
        // without one are skipped, and both sides lose their blank bytes.
        const size_t sep = line.find(separator);
        if (sep == std::string::npos)
            return;
        std::string key;
        std::string value;
        trimWhiteSpace(line.substr(0, sep), key);
        trimWhiteSpace(line.substr(sep + 1), value);
        out[key] = value;
    });
}

// ---- Numbers -----------------------------------------------------------------------------

double parseDouble(const char* text, char** end)
{
    // Parses by hand, independent of the C locale. Both '.' and ',' mark the decimals, and 'e',
    // 'E', 'd' or 'D' starts an exponent. end points just past the characters used; with no digits
    // the result is 0 and end equals text. "1,5e2" gives 150, and "3e" gives 3 with end at the
    // 'e'. errno is only ever set here, never cleared.
    if (end)
        *end = const_cast<char*>(text);
    if (!text)
        return 0.0;
    auto isDigit = [](unsigned char c) { return c >= '0' && c <= '9'; };
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    // Leading blanks and control bytes are skipped, and a sign must follow them directly.
    while (*p != 0 && (std::isspace(*p) || std::iscntrl(*p)))
        ++p;

    double sign = 1.0;
    if (*p == '+' || *p == '-') {
        sign = *p == '-' ? -1.0 : 1.0;
        ++p;
    }
    bool anyDigit = false;
    double value = 0.0;
    for (; isDigit(*p); ++p) {
        value = value * 10.0 + (*p - '0');
        anyDigit = true;
    }
    if (*p == '.' || *p == ',') {
        // A separator with no digit on either side is not a number, so "." gives 0. "5." gives 5
        // and consumes the separator, and "-.5" gives -0.5.
        const bool fractionFollows = isDigit(p[1]);
        if (anyDigit || fractionFollows) {
            ++p;
            double f = 0.1;
            for (; isDigit(*p); ++p) {
                value += (*p - '0') * f;
                f *= 0.1;
            }
            anyDigit = true;
        }
    }
    if (!anyDigit)
        return 0.0;
    if (end)
        *end = reinterpret_cast<char*>(const_cast<unsigned char*>(p));

    if (*p == 'e' || *p == 'E' || *p == 'd' || *p == 'D') {
        const unsigned char* q = p + 1;
        bool negative = false;
        if (*q == '+' || *q == '-') {
            negative = *q == '-';
            ++q;
        }
        if (isDigit(*q)) {
            // The exponent saturates instead of wrapping: past the int range it is an error.
            int64_t exponent = 0;
            bool overflow = false;
            for (; isDigit(*q); ++q) {
                if (!overflow) {
                    exponent = exponent * 10 + (*q - '0');
                    overflow = exponent > INT_MAX;
                }
            }
            p = q;
            if (overflow) {
                errno = ERANGE;
                value = 4294967295.0;
            } else if (!negative) {
                // Stops once the value is 0 or out of range, so a huge exponent cannot spin.
                for (int64_t k = 0; k < exponent && value != 0.0; ++k) {
                    value *= 10.0;
                    if (value > DBL_MAX) {
                        errno = ERANGE;
                        value = 4294967295.0;
                        break;
                    }
                }
            } else {
                // Scales by repeated steps of 0.1 and stops at the first result below DBL_MIN. A
                // value that would fall in that range becomes 0 with ERANGE, so "1e-310" gives 0.
                for (int64_t k = 0; k < exponent && std::isfinite(value); ++k) {
                    value *= 0.1;
                    if (value < DBL_MIN) {
                        errno = ERANGE;
                        value = 0.0;
                        break;
                    }
                }
            }
            if (end)
                *end = reinterpret_cast<char*>(const_cast<unsigned char*>(p));
        }
    }
    // The sign is applied last, so "-0" gives negative zero.
    return sign * value;
}

bool stringToDouble(const char* text, double& out)
{
    // Succeeds only when a digit was read and nothing follows it: " 12" passes, while "12 " and
    // "12x" fail. out is written even when the call fails, unless text is null or empty.
    if (!text || text[0] == '\0')
        return false;
    char* end = nullptr;
    out = parseDouble(text, &end);
    return end != text && *end == '\0';
}

bool stringToFloat(const char* text, float& out)
{
    double value = 0.0;
    if (!stringToDouble(text, value))
        return false;
    // Rounded to the nearest float: up to half a step above the largest float a value
    // still rounds to it, from there on it is an infinity (a plain cast of such a value
    // would be undefined).
    constexpr double kRoundsToInfinity = 0x1.ffffffp+127;
    const double magnitude = std::fabs(value);
    if (magnitude >= kRoundsToInfinity)
        out = value > 0 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
    else if (magnitude > static_cast<double>(FLT_MAX))
        out = value > 0 ? FLT_MAX : -FLT_MAX;
    else
        out = static_cast<float>(value);
    return true;
}

void doubleToString(std::string& out, bool dotDecimal, double x)
{
    // Integral test through a 64-bit truncation. Every double below 2^63 truncates exactly
    // and +-2^63 saturate to themselves, as on the hardware's saturating conversion; values
    // beyond (and NaN) are not integral.
    bool integral = false;
    if (std::isfinite(x) && std::fabs(x) <= 9223372036854775808.0)
        integral = std::fabs(x - std::trunc(x)) <= 2.220446049250313e-16;
    char buffer[128] = {};
    const char* format = "%f";
    // Integral values print with one decimal: 3 as "3.0" and 1e13 as "10000000000000.0". Other
    // values of magnitude at least 1e12 or at most 1e-6 use exponent form with 16 digits. The rest
    // use %f with six decimals, so 1.5 prints as "1.500000".
    if (integral)
        format = "%.1f";
    else if (std::fabs(x) >= 1e12 || std::fabs(x) <= 1e-6)
        format = "%.16e";
    std::snprintf(buffer, 127, format, x);
    // snprintf follows the C locale, which may print a decimal comma. dotDecimal turns every comma
    // back into a dot.
    if (dotDecimal) {
        for (char* c = buffer; *c; ++c) {
            if (*c == ',')
                *c = '.';
        }
    }
    out = buffer;
}

size_t compressedSizeBound(size_t n)
{
    // For n = 65536 the bound is 65536 + 16 + 4 + 11 = 65567.
    return n + (n >> 12) + (n >> 14) + 11;
}

// ---- Random numbers ----------------------------------------------------------------------

void setDeterministicRandom()
{
    g_deterministicRandom = true;
}

template <> double randomUnit<double>()
{
    if (g_deterministicRandom)
        return 0.0;
    return std::rand() * (1.0 / 2147483647.0);
}

template <> float randomUnit<float>()
{
    // The float versions convert the double result, so the deterministic switch governs them too.
    return static_cast<float>(randomUnit<double>());
}

template <> double randomBipolar<double>()
{
    if (g_deterministicRandom)
        return 0.0;
    // fma computes rand times 2/2147483647, minus 1, with a single rounding. A draw of 0 gives
    // -1.0.
    return std::fma(static_cast<double>(std::rand()), 2.0 / 2147483647.0, -1.0);
}

template <> float randomBipolar<float>()
{
    return static_cast<float>(randomBipolar<double>());
}

void seedRandom(int seed)
{
    // Reseeding with the same value repeats the sequence. It has no visible effect while
    // deterministic mode forces 0.0.
    std::srand(static_cast<unsigned>(seed));
}

// ---- Strings -----------------------------------------------------------------------------

void splitString(const std::string& text, const std::string& delimiter, std::vector<std::string>& out)
{
    splitImpl(std::string_view(text), std::string_view(delimiter), out);
}

// The views point into text's characters, so that storage must outlive out.
void splitString(std::string_view text, std::string_view delimiter, std::vector<std::string_view>& out)
{
    splitImpl(text, delimiter, out);
}

void splitString(std::wstring_view text, std::wstring_view delimiter, std::vector<std::wstring_view>& out)
{
    splitImpl(text, delimiter, out);
}

void splitString(const std::wstring& text, const std::wstring& delimiter, std::vector<std::wstring>& out)
{
    splitImpl(std::wstring_view(text), std::wstring_view(delimiter), out);
}

// Clears out, then splits at LF, CR LF or a lone CR. "a CR LF CR LF b" gives a, empty, b, or just
// a and b with skipEmpty. The result tells whether any line was kept, so text made only of breaks,
// split with skipEmpty, gives false.
bool splitLines(const std::string& text, std::vector<std::string>& out, bool skipEmpty)
{
    out.clear();
    if (text.empty())
        return true;
    // A terminating NUL carried at the very end is not part of the last line.
    const size_t limit = text.back() == '\0' ? text.size() - 1 : text.size();
    std::string line;
    auto endLine = [&]() {
        if (!line.empty() || !skipEmpty)
            out.push_back(line);
        line.clear();
    };
    for (size_t i = 0; i < limit; ++i) {
        const char c = text[i];
        if (c == '\n') {
            endLine();
        } else if (c == '\r') {
            if (i + 1 < limit && text[i + 1] == '\n')
                ++i;
            endLine();
        } else {
            line.push_back(c);
        }
    }
    // A final line is added only when the text did not end on a break. A break at the end
    // therefore adds no empty last line.
    const bool endsWithBreak = text.back() == '\n' || text.back() == '\r';
    if (!endsWithBreak && (!line.empty() || !skipEmpty))
        out.push_back(line);
    return !out.empty();
}

void replaceAll(const std::string& text, std::string& out, const std::string& from, const std::string& to)
{
    replaceAllImpl(text, out, from, to);
}

void replaceAll(const std::wstring& text, std::wstring& out, const std::wstring& from, const std::wstring& to)
{
    replaceAllImpl(text, out, from, to);
}

std::string xmlEscape(const std::string& text)
{
    std::string out = text;
    // Ampersands go first, so the ones inside entities added later are not escaped again. With '&'
    // handled last, '<' would end up as &amp;lt;.
    replaceAll(out, out, "&", "&amp;");
    replaceAll(out, out, "<", "&lt;");
    replaceAll(out, out, ">", "&gt;");
    replaceAll(out, out, "\"", "&quot;");
    replaceAll(out, out, "'", "&apos;");
    return out;
}

void debugTrace(const char* format, ...)
{
    char buffer[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
}
