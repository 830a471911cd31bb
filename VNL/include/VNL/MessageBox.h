// Desktop message boxes through an outside dialog program (/usr/bin/zenity, else
// /usr/bin/kdialog) run as a child process, so the caller never waits for the user.
// Without either program the message goes to the console.
//
//   showInfoBox(nullptr, "Audio", "Could not open the audio device");
//
// An information box shown without a host replaces the previous such box and closes itself
// after five seconds (zenity); an alert box, the error kind, stays until the user closes it
// (or the caller withdraws it, its failure over) and is not replaced by a later box. A box
// handed to a host's PFileDialogManager is polled by that host with MessageBoxProcess::poll
// until it ends. Each dialog program's command line is written to the log.
//
// Child processes get the parent's environment without LD_LIBRARY_PATH, so a program
// started from inside a plug-in does not pick up the host's private libraries. A child
// that ignores SIGTERM gets SIGKILL after a short grace time: stopping a box never hangs.
// Every child is reaped the moment it ends, by a small thread that waits for it alone, so
// no dialog program lingers as a zombie while nobody polls it (a box shown without a host
// is never polled).
// At process exit an information box shown without a host is left to finish its own life
// (bounded by its timeout) before it is closed; alert boxes still up are closed. A program
// that quits at its user's wish closes every box at once with closeShownBoxes; one that
// ends because of a failure waits for its box with showAlertBoxAndWait.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

enum DialogTool : int32_t {
    DialogToolNone = -1,
    DialogToolZenity = 0,
    DialogToolKdialog = 1,
};

inline constexpr const char* kZenityPath = "/usr/bin/zenity";
inline constexpr const char* kKdialogPath = "/usr/bin/kdialog";

// zenity when it is executable at its fixed path, else kdialog, else none.
DialogTool detectDialogTool();

enum MessageBoxKind : int32_t {
    MessageBoxYesNo = 0,
    MessageBoxOkCancel = 1,
    MessageBoxInfo = 2,
    MessageBoxError = 3,
};

// Waits for one child process and reaps it as soon as it ends (MessageBox.cpp).
class ChildWatch;

// The child process of one dialog: what message boxes and file dialogs share.
struct DialogChild {
    DialogChild();   // detects the tool
    ~DialogChild();  // stops a child that still runs

    DialogChild(const DialogChild&) = delete;
    DialogChild& operator=(const DialogChild&) = delete;

    DialogTool tool = DialogToolNone;
    int32_t pid = -1;       // running child, -1 when none
    int32_t outputFd = -1;  // read end of the pipe on the child's standard output
    int32_t exitCode = -1;  // -1 until the child's exit status is known
    std::unique_ptr<ChildWatch> watch;  // reaps the child; set while pid is
};

// Starts args[0] (an absolute path) with args as its argument list, its standard output
// on a fresh pipe kept in outputFd. A child the record still has is stopped first.
// False when the pipe or the process cannot be created.
bool startDialogChild(DialogChild& record, const std::vector<std::string>& args);
// Ends the record's child, if any: SIGTERM, a bounded wait, then SIGKILL; reaps it and
// closes outputFd.
void stopDialogChild(DialogChild& record);
// True once the record's child has ended, or when it has none; status then holds the
// wait status (0 when none could be had). The child has been reaped by then.
bool dialogChildEnded(const DialogChild& record, int& status);

struct MessageBoxProcess : DialogChild {
    std::string title;
    std::string text;
    MessageBoxKind kind = MessageBoxInfo;
    bool timeout = false;  // closes itself after five seconds (zenity)
    uint64_t number = 0;   // a box shown without a host: what withdrawBox knows it by

    // Starts the box, or writes the console text when there is no dialog program.
    // False when the pipe or the child cannot be created.
    bool run();
    // For the host that owns a handed-over record: true while the box is up. Once it has
    // ended, exitCode holds the answer (0 yes/ok, 1 no/cancel; -1 when a signal ended it
    // or no box ran), the record has been deleted and the caller drops its pointer.
    bool poll(int& exitCode);
};

// The host side of a pending dialog; implemented by whoever polls dialogs from a timer.
class PFileDialogManager {
public:
    using Callback = std::function<void(std::vector<std::string>&)>;

    virtual bool isIdle() = 0;
    // Takes over a MessageBoxProcess or FileDialogProcess record and keeps onDone.
    virtual void setPending(void* record, Callback onDone) = 0;
    virtual void clearPending() = 0;

protected:
    ~PFileDialogManager() = default;
};

// The caller's link to a dialog host; owned by the caller.
struct DialogHost {
    PFileDialogManager* manager = nullptr;
    PFileDialogManager::Callback onDone;  // receives the chosen paths
};

// Shows an information box and returns at once (see the top of this file).
// A null text throws std::logic_error.
void showInfoBox(DialogHost* host, const char* title, const char* text);
void showInfoBox(DialogHost* host, const std::string& title, const std::string& text);
// An error box for a failure the user has to act on: it stays until the user closes it
// (or the program ends, which does not wait for it). Without a host, the box's number for
// withdrawBox; 0 with a host.
uint64_t showAlertBox(DialogHost* host, const std::string& title, const std::string& text);
// Closes a box shown without a host once what it says no longer holds (a device that
// answers again); nothing when the user has closed it already or for 0.
void withdrawBox(uint64_t number);
// The same box without a host, returning once the user has closed it (at once when it went
// to the console or could not be started): for a failure after which the program ends.
// SIGINT, SIGTERM or SIGHUP meanwhile close the box and end the wait with false.
bool showAlertBoxAndWait(const std::string& title, const std::string& text);
// True while a box shown without a host is still on screen.
bool infoBoxShowing();
// Closes every box shown without a host that is still up, information boxes included, and
// returns once they are gone: for a program that quits, whose notices need not outlive it.
void closeShownBoxes();

// Question boxes need a host, which collects the answer with MessageBoxProcess::poll.
// False without a host or manager; true (and no box) when the manager is busy.
bool askYesNo(DialogHost* host, const char* title, const char* text);
bool askYesNo(DialogHost* host, const std::string& title, const std::string& text);
bool askOkCancel(DialogHost* host, const char* title, const char* text);
bool askOkCancel(DialogHost* host, const std::string& title, const std::string& text);

// Opens a file or address with the desktop's default application ("xdg-open" along PATH).
// A null target throws std::logic_error.
void xdgOpen(const char* target);
void xdgOpen(const std::string& target);
