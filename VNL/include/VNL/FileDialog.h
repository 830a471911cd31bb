// File-selection dialogs through the desktop dialog programs of MessageBox.h. A dialog
// never blocks: the opening call hands a FileDialogProcess record to the host's
// PFileDialogManager and starts the child; the manager polls the record from its timer
// and, once poll() returns 0, calls the host's onDone with the chosen paths (an empty
// list after Cancel or when no dialog program is installed).
//
//   DialogHost host{&manager, [](std::vector<std::string>& paths) { ... }};
//   startFileDialog("Save ostinel file", "ostinel", lastPath, false, &flag, &host, 0, &none);
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "VNL/MessageBox.h"

enum FileDialogMode : int32_t {
    FileDialogOpen = 0,
    FileDialogSave = 1,
    FileDialogFolder = 2,
};

struct FileDialogProcess : DialogChild {
    std::string defaultPath;  // file or folder the dialog starts at
    std::string title;
    bool multiple = false;
    FileDialogMode mode = FileDialogOpen;
    std::vector<std::string> filters;  // extensions without the dot

    // 1 while the dialog runs. 0 once it has ended: paths then holds the result and the
    // record has been deleted, so the caller drops its pointer.
    int32_t poll(std::vector<std::string>& paths);
    bool runZenity();
    bool runKdialog();

    // The chosen path from the child's output: one entry, or none when the output is
    // empty or does not start with "/". A Save dialog with one filter gets that
    // extension appended when the name does not already end with it.
    void readChosenPaths(std::vector<std::string>& paths);

private:
    // Takes in what the child has written so far, so a long output never fills the pipe.
    bool drainOutput();

    std::string m_output;
    bool m_readError = false;
};

// Opens a single-file Open (isLoad) or Save dialog; the fifth, seventh and eighth
// arguments are not used. Always returns an empty text: the path arrives through onDone.
std::string startFileDialog(const char* title, const char* extension, const std::string& defaultPath,
                            bool isLoad, bool* unused1, DialogHost* host, int unused2,
                            std::string* unused3);
// Nothing happens without a host, without a manager, or while the manager is busy.
std::string launchFileDialog(const char* title, const char* extension, const std::string& defaultPath,
                             bool isLoad, DialogHost* host);
// False without a host or manager or with a busy manager; true once handed over.
bool launchOpenFilesDialog(const char* unused1, const char* title, const char* unused2,
                           const std::string& defaultPath, const char* unused3, DialogHost* host,
                           bool multiple);
std::string launchFolderDialog(const char* title, DialogHost* host, const std::string& defaultPath);
// An Open dialog with no host: 1 when its child started, 0 when the start failed, -1 when
// there is no dialog program. The record lives in a process-wide slot: the next such
// dialog replaces it, and process exit closes it.
int launchUnhostedOpenDialog(const std::string& defaultPath);

// What a caller asks of PFileSelector, and where the selection would land.
struct FileSelectRequest {
    int32_t kind = 0;
    std::vector<std::string> fileTypes;
    std::string title;

    char* returnPath = nullptr;        // the single chosen path
    int32_t returnPathSize = 0;
    char** returnPaths = nullptr;      // several chosen paths
    int32_t returnPathCount = 0;
    intptr_t ownsReturnPath = 0;       // 1 when the selector allocated returnPath
};

// A synchronous selector that selects nothing in this system.
class PFileSelector {
public:
    explicit PFileSelector(void* owner) : owner(owner) {}
    // Frees the attached request's result buffers.
    virtual ~PFileSelector();

    PFileSelector(const PFileSelector&) = delete;
    PFileSelector& operator=(const PFileSelector&) = delete;

    // Attaches the request and clears its result; returns 0 (nothing selected).
    int select(FileSelectRequest* request);

    void* owner = nullptr;
    FileSelectRequest* request = nullptr;
};
