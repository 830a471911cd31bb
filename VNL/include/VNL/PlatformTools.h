// Free helpers shared by every deliverable: time, file tests, the loader's reasons, path
// text, whole-file reading and writing, text files, locale-free number parsing, number formatting,
// random numbers and string splitting. Stateless except for the deterministic-random flag.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <istream>
#include <map>
#include <string>
#include <string_view>
#include <vector>

// The library's string type for paths and file texts: bytes, UTF-8 by convention.
using vngstring = std::string;

// ---- Time --------------------------------------------------------------------------------
double getTimeMs();               // wall-clock milliseconds from the time of day
double getSystemClockSeconds();   // system clock since its epoch, in seconds
double getSteadyClockSeconds();   // monotonic clock, in seconds
void sleepMs(int ms);

// ---- File tests (stat; files and folders alike) -------------------------------------------
bool folderExists(const vngstring& path);
bool fileExists(const vngstring& path, bool flag = true);  // flag has no effect
time_t getFileModificationTime(const vngstring& path);    // 0 when the query fails
int64_t getFileLength(const vngstring& path);             // 0 when the query fails
bool isRelativePath(const vngstring& path);

// ---- Dynamic loading ---------------------------------------------------------------------
// The loader's reason for its last failure with path (dlopen, dlsym), without the path it
// starts with, which the caller's text names already; fallback when it gives none.
std::string loaderReason(const std::string& path, const char* fallback);

// ---- Path text ---------------------------------------------------------------------------
std::string getFileExtension(const std::string& path);
std::string removeFileExtension(const std::string& path);
std::string getFileName(const std::string& path);
std::string getParentFolder(const std::string& path);
void toSafeFileName(std::string& text);
void removeLineBreaks(std::string& text);
void removeLineBreaks(std::wstring& text);
void toForwardSlashes(const std::string& in, std::string& out);
void toForwardSlashes(const char* in, std::string& out);
void toForwardSlashes(const std::wstring& in, std::wstring& out);
void trimLeadingSpaces(const std::string& in, std::string& out);
void trimTrailingSpaces(const std::string& in, std::string& out);
void trimWhiteSpace(const std::string& in, std::string& out);
void toLowerCase(const std::string& in, std::string& out);
void toUpperCase(const std::string& in, std::string& out);

// ---- Whole files -------------------------------------------------------------------------
uint8_t* binFileAlloc(size_t n);
void binFileFree(uint8_t* buffer);
// Reads a regular file into a buffer from binFileAlloc, followed by at least pad zero bytes
// and rounded up to a multiple of 16; on return pad holds the real number of zero bytes.
// Null on any failure (len is then 0). The caller releases the buffer with binFileFree.
uint8_t* binFileInternalize(const vngstring& path, size_t& len, size_t& pad);
bool binFileInternalize(const vngstring& path, std::vector<uint8_t>& out);
// Writes all len bytes to an open descriptor, resuming after interruptions and short writes;
// false when any write fails.
bool writeFully(int fd, const void* data, size_t len);
// Writes len bytes to path through a temporary file in the same folder that is renamed into
// place, so an existing file is replaced only by a complete new one. On failure errno says
// why (EISDIR or EINVAL when the path is not a regular file).
bool binFileExternalize(const vngstring& path, const void* data, size_t len);

// ---- Text files --------------------------------------------------------------------------
// One line; LF, CR LF or lone CR end it. False at the end of the stream and once the stream
// has failed.
bool readLine(std::istream& in, std::string& line);
// The readers below take a regular file only, opened without blocking (a FIFO is refused,
// never waited on), and read it to its end. False when it cannot be read whole, with errno
// saying why: EISDIR for a folder, EINVAL for another kind of file, EFBIG for a file
// larger than maxBytes. On failure nothing is added to the output.
bool readTextLines(const vngstring& path, std::vector<std::string>& lines);  // appends
bool readTextFile(const vngstring& path, std::string& text, size_t maxBytes = SIZE_MAX);  // appends, LF per line
bool readKeyValueFile(const vngstring& path, std::map<std::string, std::string>& out,
                      char separator, bool skipComments);

// ---- Numbers -----------------------------------------------------------------------------
double parseDouble(const char* text, char** end);  // no locale; ',' or '.' as decimal mark
bool stringToDouble(const char* text, double& out);
bool stringToFloat(const char* text, float& out);
void doubleToString(std::string& out, bool dotDecimal, double x);
size_t compressedSizeBound(size_t n);

// ---- Random numbers (C library generator) -------------------------------------------------
void setDeterministicRandom();
// 0..1 inclusive; always 0 once setDeterministicRandom was called. randomUnit<float>() for float.
template <typename T = double> T randomUnit();
template <> double randomUnit<double>();
template <> float randomUnit<float>();
// -1..1 inclusive; always 0 once setDeterministicRandom was called.
template <typename T = double> T randomBipolar();
template <> double randomBipolar<double>();
template <> float randomBipolar<float>();
void seedRandom(int seed);

// ---- Strings -----------------------------------------------------------------------------
// Appends the pieces between delimiters (empty pieces included) and the piece after the last
// one; without any delimiter appends the whole text only when out is empty. Never clears out.
void splitString(const std::string& text, const std::string& delimiter, std::vector<std::string>& out);
void splitString(std::string_view text, std::string_view delimiter, std::vector<std::string_view>& out);
void splitString(std::wstring_view text, std::wstring_view delimiter, std::vector<std::wstring_view>& out);
void splitString(const std::wstring& text, const std::wstring& delimiter, std::vector<std::wstring>& out);
// Clears out and splits at LF, CR or CR LF; true when out holds at least one line.
bool splitLines(const std::string& text, std::vector<std::string>& out, bool skipEmpty);
void replaceAll(const std::string& text, std::string& out, const std::string& from, const std::string& to);
void replaceAll(const std::wstring& text, std::wstring& out, const std::wstring& from, const std::wstring& to);
std::string xmlEscape(const std::string& text);
void debugTrace(const char* format, ...) __attribute__((format(printf, 1, 2)));
