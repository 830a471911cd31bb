// Where each deliverable's files live on this platform, and the few file-system
// operations beyond reading and writing: temporary files, home and application-support
// folders, the running executable, copying, deleting and creating folders.
// Nothing here keeps state. Nothing here throws except createFolders.
#pragma once

#include <string>

#include "VNL/PlatformTools.h"

// The maker's full company name; getAppSupportPath files it under the short "Varnel".
inline constexpr const char* kVarnelCompanyName = "Varnel Audio Systems";

// TMPDIR, or "/tmp" when it is unset (an empty TMPDIR stays empty).
std::string getTempFolder();

// Creates a new empty file (mode 0600, never an existing one) in the temporary folder,
// named "vng", a unique part and suffix, and returns its path; "" when that fails.
std::string makeTempFilePath(const std::string& suffix);

// HOME, or the password database's home folder when HOME is unset or empty; "" when
// neither gives one. Callers treat "" as failure.
std::string getHomeFolder();

std::string getUserName();       // USER, or "NO_USER"
std::string getDesktopFolder();  // home folder + "/Desktop"; "" without a home folder

// True when a probe file can be created in folder (and is removed again).
bool isFolderWritable(const std::string& folder);

bool deleteFile(const vngstring& path);  // true when the file was unlinked

// The running program's path from /proc/self/exe, at most 255 bytes; "" on failure.
std::string getExecutablePath();

// Copies from to to; an existing target is replaced only when overwrite is set (and is
// otherwise left alone, which counts as success). Note the inverted result: true when the
// copy failed (the reason goes to standard error), false on success.
bool copyFile(const vngstring& from, const vngstring& to, bool overwrite);

// Creates path with all missing parents. 0 when path exists (as anything) or was created,
// 2 when nothing was created. File-system errors are thrown as std::filesystem errors.
int createFolders(const vngstring& path);

// home folder + "/.config/" + company + "/" + product, created when missing; the full
// company name kVarnelCompanyName is filed under "Varnel". "" on any failure.
std::string getAppSupportPath(const std::string& company, const std::string& product);

// Small conveniences of the platform layer.
std::string getPlaceholderPath();  // "/NOCLUE"
std::string copyPathString(const std::string& path);
std::string platformEmptyString();
bool platformReturnFalse();
bool platformReturnTrue();
double platformReturnOne();
void platformNoOp(const void*, long);
