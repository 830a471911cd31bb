/*
 * Keeps two fixed arrays of notes: those sounding and those that ended but are not yet reported.
 * allocate sizes both once, and after that noteOn, noteOff and sortEnded only move entries, so
 * they never allocate. noteOff copies a key's notes into the ended list, and sortEnded orders that
 * list for takeEnded.
 */
#include "NoteBook.h"

#include <algorithm>

namespace nuvaclap {

void NoteBook::allocate(size_t capacity)
{
    if (m_active) {
        return;
    }
    // Both arrays share one capacity. Before allocate it is zero, so every note on and every ended
    // mark is dropped and counted.
    m_active = std::make_unique<Note[]>(capacity);
    m_ended = std::make_unique<Note[]>(capacity);
    m_capacity = capacity;
}

bool NoteBook::noteOn(int16_t key, int32_t noteId)
{
    if (m_activeCount >= m_capacity) {
        ++m_dropped;
        return false;
    }
    m_active[m_activeCount++] = Note{noteId, key};
    return true;
}

void NoteBook::noteOff(int16_t key, int32_t noteId)
{
    if (noteId == -1) {
        // The ids come from the sounding notes, so this must run before removeKey empties them.
        forEachOnKey(key, [&](int32_t id) { markEnded(id, key); });
    } else {
        markEnded(noteId, key);
    }
    removeKey(key);
}

void NoteBook::markEnded(int32_t noteId, int16_t key)
{
    for (size_t i = 0; i < m_endedCount; ++i) {
        // A repeated note off for the same id and key adds no second entry.
        if (m_ended[i].noteId == noteId && m_ended[i].key == key) {
            return;
        }
    }
    if (m_endedCount >= m_capacity) {
        ++m_dropped;
        return;
    }
    m_ended[m_endedCount++] = Note{noteId, key};
}

void NoteBook::removeKey(int16_t key)
{
    size_t kept = 0;
    for (size_t i = 0; i < m_activeCount; ++i) {
        if (m_active[i].key != key) {
            // Compacting in place keeps the start order of the other keys' notes.
            m_active[kept++] = m_active[i];
        }
    }
    m_activeCount = kept;
}

void NoteBook::sortEnded()
{
    // Insertion sort: no allocation, and the list is short and mostly in order.
    for (size_t i = 1; i < m_endedCount; ++i) {
        Note n = m_ended[i];
        size_t j = i;
        // The strict comparison leaves equal entries in their order.
        while (j > 0 && (m_ended[j - 1].noteId > n.noteId ||
                         (m_ended[j - 1].noteId == n.noteId && m_ended[j - 1].key > n.key))) {
            m_ended[j] = m_ended[j - 1];
            --j;
        }
        m_ended[j] = n;
    }
}

}  // namespace nuvaclap
