/*
 * Starts an external file chooser (zenity, or else kdialog) as a child process, builds its command
 * line from the record's mode, title, default path and filters, and turns the child's standard
 * output into a chosen path. Hosted launches build a record, hand it to the host's manager with
 * setPending and then start the child. The record's owner calls poll until it returns 0; poll then
 * deletes the record. An Open dialog started without a host lives in a file-static slot: each new
 * one stops and frees the previous one, and the slot's destructor stops the last at process exit.
 */
#include "VNL/FileDialog.h"

#include <cerrno>

#include <sys/wait.h>
#include <unistd.h>

#include "VNL/PlatformTools.h"

namespace {

// The one Open dialog started without a host; process exit closes it.
struct UnhostedDialogSlot {
    // Owned by the slot; replace stops the old child and deletes its record before taking the new
    // one, so at most one unhosted dialog runs.
    FileDialogProcess* record = nullptr;
    ~UnhostedDialogSlot() { replace(nullptr); }
    void replace(FileDialogProcess* next) {
        if (record != nullptr) {
            stopDialogChild(*record);
            delete record;
        }
        record = next;
    }
} g_unhostedDialog;

// False for a null host, a host without a manager, or a busy manager; in each case no dialog is
// started.
bool hostIsIdle(DialogHost* host) {
    return host != nullptr && host->manager != nullptr && host->manager->isIdle();
}

// The tool was picked when the record was built; with neither tool available no child is started.
void startChild(FileDialogProcess& record) {
    if (record.tool == DialogToolZenity) {
        record.runZenity();
    } else if (record.tool == DialogToolKdialog) {
        record.runKdialog();
    }
}

// Hands a new record to the host's manager and starts its child.
void launchHosted(DialogHost* host, const char* title, FileDialogMode mode,
                  const std::string& defaultPath, const char* extension, bool multiple) {
    // After setPending the manager holds the record; this function keeps no pointer to it.
    auto* record = new FileDialogProcess;
    if (title != nullptr) {
        record->title = title;
    }
    record->mode = mode;
    record->multiple = multiple;
    record->defaultPath = defaultPath;
    if (extension != nullptr) {
        // A single extension becomes the only filter, which readChosenPaths also uses to complete
        // a Save name.
        record->filters = {extension};
    }
    // Registered before the child starts, so the record is pending even when starting fails.
    host->manager->setPending(record, host->onDone);
    startChild(*record);
}

}  // namespace

bool FileDialogProcess::runZenity() {
    // Example: Save mode, filters {"wav"}, title "Export" gives --file-selection --save
    // --confirm-overwrite --title=Export, a filter labelled with toUpperCase("wav") for *.wav,
    // then the catch-all filter.
    std::vector<std::string> args = {kZenityPath, "--file-selection"};
    if (mode == FileDialogFolder) {
        args.push_back("--directory");
    } else if (mode == FileDialogSave) {
        args.push_back("--save");
        args.push_back("--confirm-overwrite");
    }
    if (multiple) {
        args.push_back("--multiple");
    }
    if (!title.empty()) {
        args.push_back("--title=" + title);
    }
    if (!defaultPath.empty()) {
        args.push_back("--filename=" + defaultPath);
    }
    for (const std::string& filter : filters) {
        std::string upper;
        toUpperCase(filter, upper);
        args.push_back("--file-filter=" + upper + " files | *." + filter);
    }
    // The catch-all "All files" filter is added only when at least one extension filter exists.
    if (!filters.empty()) {
        args.push_back("--file-filter=All files | *");
    }
    return startDialogChild(*this, args);
}

bool FileDialogProcess::runKdialog() {
    // kdialog receives no filter arguments, and the default path is passed as a bare positional
    // argument rather than an option.
    std::vector<std::string> args = {kKdialogPath};
    if (mode == FileDialogOpen) {
        args.push_back("--getopenfilename");
        args.push_back("--separate-output");
    } else if (mode == FileDialogSave) {
        args.push_back("--getsavefilename");
    } else {
        args.push_back("--getexistingdirectory");
    }
    if (multiple) {
        args.push_back("--multiple");
    }
    if (!title.empty()) {
        args.push_back("--title");
        args.push_back(title);
    }
    if (!defaultPath.empty()) {
        args.push_back(defaultPath);
    }
    return startDialogChild(*this, args);
}

// Appends whatever the pipe holds to m_output. Returns true on end of file, on no data yet, or
// when there is no pipe; returns false only on a real read error, which stays latched in
// m_readError.
bool FileDialogProcess::drainOutput() {
    if (outputFd == -1) {
        return true;
    }
    char chunk[1024];
    for (;;) {
        const ssize_t n = read(outputFd, chunk, sizeof chunk);
        if (n > 0) {
            m_output.append(chunk, size_t(n));
        } else if (n == 0) {
            return true;
        } else if (errno == EINTR) {
            continue;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            // Nothing more for now; after the child's end only a grandchild that kept
            // the write end could still write, and it is not waited for.
            return true;
        } else {
            m_readError = true;
            return false;
        }
    }
}

// The whole output, minus one trailing newline, becomes a single entry; a read error or output not
// starting with '/' (empty output included) leaves paths empty.
void FileDialogProcess::readChosenPaths(std::vector<std::string>& paths) {
    paths.clear();
    if (!drainOutput() || m_readError) {
        return;
    }
    std::string text;
    text.swap(m_output);
    if (text.empty() || text.front() != '/') {
        return;
    }
    if (text.back() == '\n') {
        text.pop_back();
    }
    // Example: Save with filters {"wav"} and output "/tmp/take\n" gives "/tmp/take.wav";
    // "/tmp/a.wav" is kept as it is.
    if (mode == FileDialogSave && filters.size() == 1) {
        const std::string ending = "." + filters[0];
        if (!text.ends_with(ending)) {
            text += ending;
        }
    }
    paths.push_back(std::move(text));
}

// Returns 1 while the child runs. Once the child has ended it records the exit code, reads the
// paths, releases the child and deletes this record, then returns 0; the caller must drop its
// pointer after 0.
int32_t FileDialogProcess::poll(std::vector<std::string>& paths) {
    if (pid == -1) {
        paths.clear();
    } else {
        int status = 0;
        if (!dialogChildEnded(*this, status)) {
            // Reading while the child runs keeps the pipe from filling up, which would block a
            // child writing a long answer.
            drainOutput();
            return 1;
        }
        // A status nobody could have reads as a normal exit with status 0.
        if (WIFEXITED(status)) {
            exitCode = WEXITSTATUS(status);
        }
        readChosenPaths(paths);
    }
    stopDialogChild(*this);  // already reaped: no signal is sent
    delete this;
    return 0;
}

// Extra parameters are ignored; the call is forwarded unchanged.
std::string startFileDialog(const char* title, const char* extension, const std::string& defaultPath,
                            bool isLoad, bool* /*unused1*/, DialogHost* host, int /*unused2*/,
                            std::string* /*unused3*/) {
    return launchFileDialog(title, extension, defaultPath, isLoad, host);
}

// Always returns an empty string; the chosen path arrives later through poll. A missing or busy
// host starts nothing.
std::string launchFileDialog(const char* title, const char* extension, const std::string& defaultPath,
                             bool isLoad, DialogHost* host) {
    if (hostIsIdle(host)) {
        launchHosted(host, title, isLoad ? FileDialogOpen : FileDialogSave, defaultPath, extension,
                     false);
    }
    return std::string();
}

// Returns false only when the host is missing or busy; otherwise an Open dialog is started,
// possibly allowing multiple selection.
bool launchOpenFilesDialog(const char* /*unused1*/, const char* title, const char* /*unused2*/,
                           const std::string& defaultPath, const char* /*unused3*/, DialogHost* host,
                           bool multiple) {
    if (!hostIsIdle(host)) {
        return false;
    }
    launchHosted(host, title, FileDialogOpen, defaultPath, nullptr, multiple);
    return true;
}

std::string launchFolderDialog(const char* title, DialogHost* host, const std::string& defaultPath) {
    if (hostIsIdle(host)) {
        launchHosted(host, title, FileDialogFolder, defaultPath, nullptr, false);
    }
    return std::string();
}

// Returns 1 when the child started, 0 when starting failed, and -1 when no dialog tool exists. The
// new record is placed in the slot first, so the previous unhosted dialog is stopped before this
// one runs.
int launchUnhostedOpenDialog(const std::string& defaultPath) {
    auto* record = new FileDialogProcess;
    record->defaultPath = defaultPath;
    g_unhostedDialog.replace(record);
    if (record->tool == DialogToolZenity) {
        return record->runZenity() ? 1 : 0;
    }
    if (record->tool == DialogToolKdialog) {
        return record->runKdialog() ? 1 : 0;
    }
    return -1;
}

// Frees the single return buffer only when the request marks it as owned (ownsReturnPath == 1),
// then frees returnPathCount entries and the array that holds them.
PFileSelector::~PFileSelector() {
    if (request == nullptr) {
        return;
    }
    if (request->ownsReturnPath == 1 && request->returnPath != nullptr) {
        delete[] request->returnPath;
        request->returnPath = nullptr;
        request->returnPathSize = 0;
    }
    if (request->returnPaths != nullptr) {
        for (int32_t i = 0; i < request->returnPathCount; ++i) {
            delete[] request->returnPaths[i];
            request->returnPaths[i] = nullptr;
        }
        delete[] request->returnPaths;
        request->returnPaths = nullptr;
    }
}

// Only attaches the request and resets its outputs to empty (count 0, empty first string); no
// dialog is started, and 0 is always returned.
int PFileSelector::select(FileSelectRequest* attached) {
    request = attached;
    if (request != nullptr) {
        request->returnPathCount = 0;
        if (request->returnPath != nullptr) {
            request->returnPath[0] = '\0';
        }
    }
    return 0;
}
