// A CLAP host for the tests: it offers every host extension the plug-in asks for and
// records what the plug-in does with them, and gives event lists and streams in the
// forms real hosts use.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "clap/entry.h"
#include "clap/events.h"
#include "clap/ext/audio-ports.h"
#include "clap/ext/gui.h"
#include "clap/ext/latency.h"
#include "clap/ext/note-ports.h"
#include "clap/ext/params.h"
#include "clap/ext/state.h"
#include "clap/ext/thread-check.h"
#include "clap/ext/timer-support.h"
#include "clap/plugin-factory.h"
#include "clap/process.h"
#include "nuva-clap/log.h"
#include "nuva-clap/posix-fd-support.h"
#include "nuva-clap/voice-info.h"

namespace cliptest {

// Events in one buffer, each copied whole; a list the host hands the plug-in.
class EventList {
public:
    EventList()
    {
        m_in.ctx = this;
        m_in.size = [](const clap_input_events_t* l) { return uint32_t(self(l->ctx)->m_offsets.size()); };
        m_in.get = [](const clap_input_events_t* l, uint32_t i) -> const clap_event_header_t* {
            auto* me = self(l->ctx);
            return i < me->m_offsets.size() ? me->at(i) : nullptr;
        };
        m_out.ctx = this;
        m_out.try_push = [](const clap_output_events_t* l, const clap_event_header_t* e) {
            EventList* me = self(l->ctx);
            if (me->size() >= me->room) {
                return false;
            }
            me->push(e);
            return true;
        };
    }
    EventList(const EventList&) = delete;
    EventList& operator=(const EventList&) = delete;

    // As an output list: the events it takes at most, refusing the rest.
    size_t room = SIZE_MAX;

    void push(const clap_event_header_t* e)
    {
        const size_t at = m_bytes.size();
        m_bytes.resize(at + ((e->size + 7) & ~size_t(7)));
        std::memcpy(m_bytes.data() + at, e, e->size);
        m_offsets.push_back(at);
    }
    template <typename T>
    void add(const T& event)
    {
        push(&event.header);
    }
    size_t size() const { return m_offsets.size(); }
    const clap_event_header_t* at(size_t i) const
    {
        return reinterpret_cast<const clap_event_header_t*>(m_bytes.data() + m_offsets[i]);
    }
    template <typename T>
    const T* as(size_t i) const
    {
        return reinterpret_cast<const T*>(at(i));
    }
    void clear()
    {
        m_bytes.clear();
        m_offsets.clear();
    }
    const clap_input_events_t* in() const { return &m_in; }
    const clap_output_events_t* out() const { return &m_out; }

private:
    static EventList* self(void* ctx) { return static_cast<EventList*>(ctx); }
    std::vector<uint8_t> m_bytes;
    std::vector<size_t> m_offsets;
    clap_input_events_t m_in{};
    clap_output_events_t m_out{};
};

inline clap_event_header_t header(uint16_t type, uint32_t size, uint32_t time)
{
    return clap_event_header_t{size, time, CLAP_CORE_EVENT_SPACE_ID, type, 0};
}

inline clap_event_note_t note(uint16_t type, int16_t key, int32_t noteId, double velocity, uint32_t time = 0,
                              int16_t channel = 0)
{
    clap_event_note_t e{};
    e.header = header(type, sizeof e, time);
    e.note_id = noteId;
    e.port_index = 0;
    e.channel = channel;
    e.key = key;
    e.velocity = velocity;
    return e;
}

inline clap_event_note_expression_t expression(clap_note_expression id, int16_t key, int32_t noteId, double value,
                                               uint32_t time = 0)
{
    clap_event_note_expression_t e{};
    e.header = header(CLAP_EVENT_NOTE_EXPRESSION, sizeof e, time);
    e.expression_id = id;
    e.note_id = noteId;
    e.port_index = 0;
    e.channel = 0;
    e.key = key;
    e.value = value;
    return e;
}

inline clap_event_param_value_t paramValue(clap_id id, double value, uint32_t time = 0)
{
    clap_event_param_value_t e{};
    e.header = header(CLAP_EVENT_PARAM_VALUE, sizeof e, time);
    e.param_id = id;
    e.note_id = -1;
    e.port_index = -1;
    e.channel = -1;
    e.key = -1;
    e.value = value;
    return e;
}

inline clap_event_midi_t midi(uint8_t status, uint8_t d1, uint8_t d2, uint32_t time = 0)
{
    clap_event_midi_t e{};
    e.header = header(CLAP_EVENT_MIDI, sizeof e, time);
    e.port_index = 0;
    e.data[0] = status;
    e.data[1] = d1;
    e.data[2] = d2;
    return e;
}

// Output stream into a byte vector. chunk limits the bytes taken per write; failAfter
// makes writes fail once that many bytes were taken.
struct OutStream {
    std::vector<uint8_t> bytes;
    size_t chunk = SIZE_MAX;
    size_t failAfter = SIZE_MAX;
    size_t calls = 0;
    clap_ostream_t stream{this, [](const clap_ostream_t* s, const void* data, uint64_t size) -> int64_t {
                              auto* me = static_cast<OutStream*>(s->ctx);
                              ++me->calls;
                              if (me->bytes.size() >= me->failAfter) {
                                  return -1;
                              }
                              const size_t n = size_t(std::min<uint64_t>(size, me->chunk));
                              const auto* p = static_cast<const uint8_t*>(data);
                              me->bytes.insert(me->bytes.end(), p, p + n);
                              return int64_t(n);
                          }};
};

// Input stream over bytes, same knobs as OutStream.
struct InStream {
    std::vector<uint8_t> bytes;
    size_t pos = 0;
    size_t chunk = SIZE_MAX;
    size_t failAfter = SIZE_MAX;
    size_t calls = 0;
    explicit InStream(std::vector<uint8_t> b = {}) : bytes(std::move(b)) {}
    clap_istream_t stream{this, [](const clap_istream_t* s, void* data, uint64_t size) -> int64_t {
                              auto* me = static_cast<InStream*>(s->ctx);
                              ++me->calls;
                              if (me->pos >= me->failAfter) {
                                  return -1;
                              }
                              const size_t n = size_t(std::min<uint64_t>({size, me->chunk, me->bytes.size() - me->pos}));
                              if (n != 0) {
                                  std::memcpy(data, me->bytes.data() + me->pos, n);
                              }
                              me->pos += n;
                              return int64_t(n);
                          }};
};

// The threads inside one of the host's audio-thread calls into the plug-in, by thread id,
// each as often as its calls nest. Marking takes no lock and allocates nothing: the
// audio-thread calls it frames are measured for both.
class AudioThreads {
public:
    void enter()
    {
        const std::thread::id me = std::this_thread::get_id();
        for (Slot& s : m_slots) {
            if (s.id.load() == me) {
                ++s.depth;
                return;
            }
        }
        for (Slot& s : m_slots) {
            std::thread::id none;
            if (s.id.compare_exchange_strong(none, me)) {
                s.depth = 1;
                return;
            }
        }
        std::fprintf(stderr, "more audio threads at once than the test host follows\n");
        std::abort();
    }
    void leave()
    {
        for (Slot& s : m_slots) {
            if (s.id.load() == std::this_thread::get_id()) {
                if (--s.depth == 0) {
                    s.id = std::thread::id();
                }
                return;
            }
        }
    }
    bool current() const
    {
        for (const Slot& s : m_slots) {
            if (s.id.load() == std::this_thread::get_id()) {
                return true;
            }
        }
        return false;
    }

private:
    struct Slot {
        std::atomic<std::thread::id> id{};
        std::atomic<int> depth{0};  // touched by its own thread only
    };
    std::array<Slot, 8> m_slots;
};

// The threads CLAP allows a host function on.
enum class Allowed {
    Main,          // [main-thread]
    NotAudio,      // [thread-safe, !audio-thread]
    AnyThread,     // [thread-safe]
};

// The host. Every extension it offers records its calls; offered lists which
// extensions it answers (all by default). Its main thread is the thread that made it,
// outside audio-thread calls; its audio thread, whichever thread is inside one
// (OnAudioThread). Every call of a host function made off the threads CLAP allows it is
// recorded by name, and the host fails the running test with them when it goes.
class Host {
public:
    std::vector<std::string> offered = {CLAP_EXT_LOG,    CLAP_EXT_THREAD_CHECK, CLAP_EXT_LATENCY,
                                        CLAP_EXT_VOICE_INFO, CLAP_EXT_STATE,    CLAP_EXT_PARAMS,
                                        CLAP_EXT_GUI,    CLAP_EXT_POSIX_FD_SUPPORT, CLAP_EXT_TIMER_SUPPORT};
    std::vector<std::string> asked;  // extension ids the plug-in asked for, in order

    std::mutex lock;  // guards the records below that other threads may touch
    std::atomic<int> restartRequests{0};
    std::atomic<int> processRequests{0};
    std::atomic<int> callbackRequests{0};
    std::atomic<int> flushRequests{0};
    std::atomic<int> markDirty{0};
    std::atomic<int> voiceInfoChanged{0};
    std::atomic<int> latencyChanged{0};
    std::vector<uint32_t> rescans;
    std::vector<std::pair<uint32_t, uint32_t>> resizeRequests;
    std::vector<std::pair<int, uint32_t>> registeredFds;
    std::vector<int> unregisteredFds;
    std::vector<std::pair<clap_id, uint32_t>> timers;  // id, period
    std::vector<clap_id> unregisteredTimers;
    std::vector<std::string> logLines;
    clap_id nextTimerId = 3;
    std::thread::id mainThread = std::this_thread::get_id();
    AudioThreads audio;

    clap_host_t host{};

    // The calling thread is the host's audio thread for the life of the object.
    class OnAudioThread {
    public:
        explicit OnAudioThread(Host& h) : m_host(h) { m_host.audio.enter(); }
        ~OnAudioThread() { m_host.audio.leave(); }
        OnAudioThread(const OnAudioThread&) = delete;
        OnAudioThread& operator=(const OnAudioThread&) = delete;

    private:
        Host& m_host;
    };

    Host()
    {
        host.clap_version = clap_version_t{1, 1, 8};
        host.host_data = this;
        host.name = "test host";
        host.vendor = "tests";
        host.url = "";
        host.version = "1";
        host.get_extension = [](const clap_host_t* h, const char* id) -> const void* {
            self(h)->called("get_extension", Allowed::AnyThread);
            return self(h)->extension(id);
        };
        host.request_restart = [](const clap_host_t* h) {
            self(h)->called("request_restart", Allowed::AnyThread);
            ++self(h)->restartRequests;
        };
        host.request_process = [](const clap_host_t* h) {
            self(h)->called("request_process", Allowed::AnyThread);
            ++self(h)->processRequests;
        };
        host.request_callback = [](const clap_host_t* h) {
            self(h)->called("request_callback", Allowed::AnyThread);
            ++self(h)->callbackRequests;
        };
    }
    ~Host() { EXPECT_EQ(offThread(), "") << "host functions called off the threads CLAP allows them on"; }
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    static Host* self(const clap_host_t* h) { return static_cast<Host*>(h->host_data); }
    bool onMain() const { return std::this_thread::get_id() == mainThread && !audio.current(); }
    bool onAudio() const { return audio.current(); }
    // A call of the host function named on the calling thread: recorded when CLAP does
    // not allow it there. Allowed calls take no lock and allocate nothing.
    void called(const char* function, Allowed allowed)
    {
        const bool ok = allowed == Allowed::Main ? onMain() : allowed == Allowed::NotAudio ? !onAudio() : true;
        if (!ok) {
            std::lock_guard<std::mutex> g(lock);
            ++m_offThread[std::string(function) + (onAudio() ? " on the audio thread" : " off the main thread")];
        }
    }
    // Timers registered and not unregistered, with their periods.
    std::vector<std::pair<clap_id, uint32_t>> runningTimers()
    {
        std::lock_guard<std::mutex> g(lock);
        std::vector<std::pair<clap_id, uint32_t>> running;
        for (const auto& t : timers) {
            if (std::find(unregisteredTimers.begin(), unregisteredTimers.end(), t.first) == unregisteredTimers.end()) {
                running.push_back(t);
            }
        }
        return running;
    }
    // The calls made off their threads since the last look, one a line with how often;
    // empty when none. Each is told once.
    std::string offThread()
    {
        std::lock_guard<std::mutex> g(lock);
        std::string text;
        for (const auto& [call, times] : m_offThread) {
            text += call + " (" + std::to_string(times) + " times)\n";
        }
        m_offThread.clear();
        return text;
    }

    const void* extension(const char* id)
    {
        asked.emplace_back(id);
        bool ok = false;
        for (const std::string& o : offered) {
            ok = ok || o == id;
        }
        if (!ok) {
            return nullptr;
        }
        static const clap_host_log_t kLog = {[](const clap_host_t* h, clap_log_severity, const char* msg) {
            self(h)->called("log.log", Allowed::AnyThread);
            std::lock_guard<std::mutex> g(self(h)->lock);
            self(h)->logLines.emplace_back(msg ? msg : "");
        }};
        static const clap_host_thread_check_t kThreads = {
            [](const clap_host_t* h) { return self(h)->onMain(); },
            [](const clap_host_t* h) { return self(h)->onAudio(); }};
        static const clap_host_latency_t kLatency = {[](const clap_host_t* h) {
            self(h)->called("latency.changed", Allowed::Main);
            ++self(h)->latencyChanged;
        }};
        static const clap_host_voice_info_t kVoice = {[](const clap_host_t* h) {
            self(h)->called("voice_info.changed", Allowed::Main);
            ++self(h)->voiceInfoChanged;
        }};
        static const clap_host_state_t kState = {[](const clap_host_t* h) {
            self(h)->called("state.mark_dirty", Allowed::Main);
            ++self(h)->markDirty;
        }};
        static const clap_host_params_t kParams = {
            [](const clap_host_t* h, clap_param_rescan_flags flags) {
                self(h)->called("params.rescan", Allowed::Main);
                std::lock_guard<std::mutex> g(self(h)->lock);
                self(h)->rescans.push_back(flags);
            },
            [](const clap_host_t* h, clap_id, clap_param_clear_flags) {
                self(h)->called("params.clear", Allowed::Main);
            },
            [](const clap_host_t* h) {
                self(h)->called("params.request_flush", Allowed::NotAudio);
                ++self(h)->flushRequests;
            }};
        static const clap_host_gui_t kGui = {
            [](const clap_host_t* h) { self(h)->called("gui.resize_hints_changed", Allowed::AnyThread); },
            [](const clap_host_t* h, uint32_t w, uint32_t hh) {
                self(h)->called("gui.request_resize", Allowed::AnyThread);
                std::lock_guard<std::mutex> g(self(h)->lock);
                self(h)->resizeRequests.emplace_back(w, hh);
                return true;
            },
            [](const clap_host_t* h) {
                self(h)->called("gui.request_show", Allowed::AnyThread);
                return true;
            },
            [](const clap_host_t* h) {
                self(h)->called("gui.request_hide", Allowed::AnyThread);
                return true;
            },
            [](const clap_host_t* h, bool) { self(h)->called("gui.closed", Allowed::AnyThread); }};
        static const clap_host_posix_fd_support_t kFd = {
            [](const clap_host_t* h, int fd, clap_posix_fd_flags_t flags) {
                self(h)->called("posix_fd.register_fd", Allowed::Main);
                std::lock_guard<std::mutex> g(self(h)->lock);
                self(h)->registeredFds.emplace_back(fd, flags);
                return true;
            },
            [](const clap_host_t* h, int, clap_posix_fd_flags_t) {
                self(h)->called("posix_fd.modify_fd", Allowed::Main);
                return true;
            },
            [](const clap_host_t* h, int fd) {
                self(h)->called("posix_fd.unregister_fd", Allowed::Main);
                std::lock_guard<std::mutex> g(self(h)->lock);
                self(h)->unregisteredFds.push_back(fd);
                return true;
            }};
        static const clap_host_timer_support_t kTimer = {
            [](const clap_host_t* h, uint32_t period, clap_id* id) {
                self(h)->called("timer_support.register_timer", Allowed::Main);
                std::lock_guard<std::mutex> g(self(h)->lock);
                *id = self(h)->nextTimerId++;
                self(h)->timers.emplace_back(*id, period);
                return true;
            },
            [](const clap_host_t* h, clap_id id) {
                self(h)->called("timer_support.unregister_timer", Allowed::Main);
                std::lock_guard<std::mutex> g(self(h)->lock);
                self(h)->unregisteredTimers.push_back(id);
                return true;
            }};
        const std::string s = id;
        if (s == CLAP_EXT_LOG) return &kLog;
        if (s == CLAP_EXT_THREAD_CHECK) return &kThreads;
        if (s == CLAP_EXT_LATENCY) return &kLatency;
        if (s == CLAP_EXT_VOICE_INFO) return &kVoice;
        if (s == CLAP_EXT_STATE) return &kState;
        if (s == CLAP_EXT_PARAMS) return &kParams;
        if (s == CLAP_EXT_GUI) return &kGui;
        if (s == CLAP_EXT_POSIX_FD_SUPPORT) return &kFd;
        if (s == CLAP_EXT_TIMER_SUPPORT) return &kTimer;
        return nullptr;
    }

private:
    std::map<std::string, int> m_offThread;  // under lock
};

// Every parameter's value by id, as a host reads them in a scan.
inline std::map<clap_id, double> scanValues(const clap_plugin_t* plugin, const clap_plugin_params_t* params)
{
    std::map<clap_id, double> values;
    const uint32_t n = params->count(plugin);
    for (uint32_t i = 0; i < n; ++i) {
        clap_param_info_t info{};
        double v = 0.0;
        if (params->get_info(plugin, i, &info) && params->get_value(plugin, info.id, &v)) {
            values[info.id] = v;
        }
    }
    return values;
}

// What a host shows of the plug-in's parameters: the values it read at the start, then
// each value event it took, in order, and the gestures open. Its output list takes at most
// `room` events per block and refuses the rest, as a host's fixed output queue does.
class HostView {
public:
    explicit HostView(std::map<clap_id, double> start) : m_values(std::move(start))
    {
        m_out.ctx = this;
        m_out.try_push = [](const clap_output_events_t* l, const clap_event_header_t* e) {
            return static_cast<HostView*>(l->ctx)->take(e);
        };
    }
    HostView(const HostView&) = delete;
    HostView& operator=(const HostView&) = delete;

    const clap_output_events_t* out() const { return &m_out; }
    // The room of the next block.
    void nextBlock(size_t room = SIZE_MAX)
    {
        m_room = room;
        m_taken = 0;
    }
    size_t refused() const { return m_refused; }
    size_t valuesTaken() const { return m_valuesTaken; }
    // A begin for a gesture already open, an end for none, or a value for no parameter.
    const std::vector<std::string>& errors() const { return m_errors; }
    const std::set<clap_id>& openGestures() const { return m_open; }
    double shown(clap_id id) const { return m_values.at(id); }
    // The host set a parameter itself.
    void set(clap_id id, double value) { m_values[id] = value; }
    // A rescan of the values: the host reads them all again.
    void reread(const std::map<clap_id, double>& values) { m_values = values; }
    // "id: shown x, actual y" for every parameter whose shown value is not actual(id).
    template <typename Actual>
    std::string differences(Actual&& actual) const
    {
        std::ostringstream text;
        for (const auto& [id, value] : m_values) {
            const double a = actual(id);
            if (value != a) {
                text << id << ": shown " << value << ", actual " << a << "\n";
            }
        }
        return text.str();
    }

private:
    bool take(const clap_event_header_t* e)
    {
        if (m_taken >= m_room) {
            ++m_refused;
            return false;
        }
        ++m_taken;
        switch (e->type) {
        case CLAP_EVENT_PARAM_GESTURE_BEGIN: {
            const clap_id id = reinterpret_cast<const clap_event_param_gesture_t*>(e)->param_id;
            if (!m_open.insert(id).second) {
                m_errors.push_back("begin of the open gesture " + std::to_string(id));
            }
            break;
        }
        case CLAP_EVENT_PARAM_GESTURE_END: {
            const clap_id id = reinterpret_cast<const clap_event_param_gesture_t*>(e)->param_id;
            if (m_open.erase(id) == 0) {
                m_errors.push_back("end of no gesture " + std::to_string(id));
            }
            break;
        }
        case CLAP_EVENT_PARAM_VALUE: {
            const auto* v = reinterpret_cast<const clap_event_param_value_t*>(e);
            const auto it = m_values.find(v->param_id);
            if (it == m_values.end()) {
                m_errors.push_back("value of no parameter " + std::to_string(v->param_id));
            } else {
                it->second = v->value;
            }
            ++m_valuesTaken;
            break;
        }
        default:
            break;
        }
        return true;
    }

    std::map<clap_id, double> m_values;
    std::set<clap_id> m_open;
    std::vector<std::string> m_errors;
    size_t m_room = SIZE_MAX;
    size_t m_taken = 0;
    size_t m_refused = 0;
    size_t m_valuesTaken = 0;
    clap_output_events_t m_out{};
};

}  // namespace cliptest
