/*
 * Sends ALSA and JACK diagnostics to the program's log instead of the console. The handlers are
 * installed only once, and they queue lines with queueLogLine rather than writing them at once.
 * The queued lines are written out when writeQueuedLogLines runs, which the AUDIO_CHECK command
 * does.
 */
#include "sadevices/LibraryMessages.h"

#include <alsa/asoundlib.h>
#include <jack/jack.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string_view>

#include "VNL/Log.h"

namespace varnel {

namespace {

// The format of ALSA's own console line, without "ALSA lib" spelt out twice.
void alsaMessage(const char* file, int line, const char* function, int error, const char* format, ...)
{
    char text[kQueuedLogText];
    va_list arguments;
    va_start(arguments, format);
    const int length = std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    // vsnprintf returns the length the full text would need, so a longer message is cut to the
    // buffer size minus one and a negative result gives an empty view.
    const std::string_view message(text, length < 0 ? 0 : std::min<size_t>(size_t(length), sizeof text - 1));
    if (error != 0)
        queueLogLine(LogLevel::Warning, "ALSA lib ", file, ":", line, ":(", function, ") ", message, ": ",
                     snd_strerror(error));
    else
        queueLogLine(LogLevel::Warning, "ALSA lib ", file, ":", line, ":(", function, ") ", message);
}

void jackError(const char* message)
{
    queueLogLine(LogLevel::Warning, "JACK: ", message);
}

void jackInfo(const char* message)
{
    queueLogLine(LogLevel::Info, "JACK: ", message);
}

}  // namespace

void routeSoundLibraryMessagesToLog()
{
    // call_once makes repeated or concurrent calls install the three handlers a single time.
    static std::once_flag routed;
    std::call_once(routed, [] {
        snd_lib_error_set_handler(&alsaMessage);
        jack_set_error_function(&jackError);
        jack_set_info_function(&jackInfo);
    });
}

}  // namespace varnel
