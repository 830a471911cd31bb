// Note bookkeeping of the CLAP plug-in: which notes sound on which key (several per key,
// told apart by note id) and which ended notes the host is still to be told about. The
// storage is made once, on the main thread; the audio thread only fills and empties it,
// and what does not fit is dropped.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace nuvaclap {

class NoteBook {
public:
    struct Note {
        int32_t noteId;
        int16_t key;
    };

    static constexpr size_t kDefaultCapacity = 4096;

    // Makes the storage (once; later calls keep it and its contents).
    void allocate(size_t capacity = kDefaultCapacity);
    bool allocated() const { return m_active != nullptr; }

    // A note starts on key; false when there is no room for it.
    bool noteOn(int16_t key, int32_t noteId);
    // A note off: every note of the key stops sounding. With note id -1 each of them is
    // reported ended, otherwise only the given note id.
    void noteOff(int16_t key, int32_t noteId);
    // Calls f(noteId) for every sounding note of key, in start order.
    template <typename F>
    void forEachOnKey(int16_t key, F&& f) const
    {
        for (size_t i = 0; i < m_activeCount; ++i) {
            if (m_active[i].key == key) {
                f(m_active[i].noteId);
            }
        }
    }
    // Hands the ended notes to f(noteId, key) in ascending note id (then key) and forgets
    // those it took. f returns false when the host refused one: that note and the ones after
    // it wait for the next call, so the host still learns that they ended.
    template <typename F>
    void takeEnded(F&& f)
    {
        sortEnded();
        size_t taken = 0;
        while (taken < m_endedCount && f(m_ended[taken].noteId, m_ended[taken].key)) {
            ++taken;
        }
        std::copy(m_ended.get() + taken, m_ended.get() + m_endedCount, m_ended.get());
        m_endedCount -= taken;
    }

    size_t activeCount() const { return m_activeCount; }
    size_t endedCount() const { return m_endedCount; }
    size_t dropped() const { return m_dropped; }

private:
    void markEnded(int32_t noteId, int16_t key);
    void removeKey(int16_t key);
    void sortEnded();

    std::unique_ptr<Note[]> m_active;
    std::unique_ptr<Note[]> m_ended;
    size_t m_capacity = 0;
    size_t m_activeCount = 0;
    size_t m_endedCount = 0;
    size_t m_dropped = 0;
};

}  // namespace nuvaclap
