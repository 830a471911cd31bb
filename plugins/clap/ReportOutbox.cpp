#include "ReportOutbox.h"

namespace nuvaclap {

void ReportOutbox::open(const clap_output_events_t* out)
{
    m_out = out;
    m_full = false;
}

void ReportOutbox::close()
{
    m_out = nullptr;
}

bool ReportOutbox::push(const clap_event_header_t& event)
{
    // A list that refused one event is taken as full: what follows waits, so nothing goes
    // out ahead of what it refused.
    if (m_full || !m_out || !m_out->try_push(m_out, &event)) {
        m_full = true;
        return false;
    }
    return true;
}

bool ReportOutbox::pushGesture(uint16_t type, int32_t index)
{
    clap_event_param_gesture_t event{};
    event.header = {sizeof event, 0, CLAP_CORE_EVENT_SPACE_ID, type, 0};
    event.param_id = clap_id(index);
    return push(event.header);
}

void ReportOutbox::endGesture(int32_t index)
{
    if (pushGesture(CLAP_EVENT_PARAM_GESTURE_END, index)) {
        clear(m_open, index);
        clear(m_owed, index);
    } else {
        set(m_owed, index);
    }
}

void ReportOutbox::gestureBegin(int32_t index)
{
    if (!inRange(index)) {
        return;
    }
    if (test(m_open, index)) {
        // Left open by a refused end: the queue's own end closes it now.
        clear(m_owed, index);
        return;
    }
    if (pushGesture(CLAP_EVENT_PARAM_GESTURE_BEGIN, index)) {
        set(m_open, index);
    }
}

void ReportOutbox::gestureEnd(int32_t index)
{
    if (inRange(index) && test(m_open, index)) {
        endGesture(index);
    }
}

bool ReportOutbox::isOld(int32_t index, uint64_t order) const
{
    const size_t i = size_t(index);
    return order <= m_takenOrder[i] || (test(m_kept, index) && order < m_keptOrder[i]) ||
           (m_stamps && !m_stamps->isNewestReport(index, order));
}

bool ReportOutbox::keep(int32_t index, float value, uint64_t order)
{
    if (!inRange(index)) {
        return false;
    }
    const size_t i = size_t(index);
    if (!isOld(index, order)) {
        m_keptValue[i] = value;
        m_keptOrder[i] = order;
        set(m_kept, index);
    }
    return true;
}

bool ReportOutbox::value(int32_t index, float value, uint64_t order, void* cookie)
{
    if (!inRange(index)) {
        return false;
    }
    const size_t i = size_t(index);
    if (isOld(index, order)) {
        return true;  // the host has, or will get, a newer one
    }
    if (!test(m_open, index)) {
        if (!pushGesture(CLAP_EVENT_PARAM_GESTURE_BEGIN, index)) {
            return keep(index, value, order);
        }
        set(m_open, index);
        set(m_owed, index);
    }
    clap_event_param_value_t event{};
    event.header = {sizeof event, 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0};
    event.param_id = clap_id(index);
    event.cookie = cookie;
    event.note_id = -1;
    event.port_index = -1;
    event.channel = -1;
    event.key = -1;
    event.value = double(value);
    if (!push(event.header)) {
        return keep(index, value, order);
    }
    m_takenOrder[i] = order;
    m_toldValue[i] = value;
    set(m_toldSinceHost, index);
    set(m_toldEver, index);
    clear(m_kept, index);
    if (test(m_owed, index)) {
        endGesture(index);
    }
    return true;
}

void ReportOutbox::addCandidate(int32_t index, float value)
{
    const size_t i = size_t(index);
    if (!test(m_doubt, index)) {
        set(m_doubt, index);
        m_candidate[i] = value;
    } else if (m_candidate[i] != value) {
        set(m_mixed, index);
    }
}

void ReportOutbox::hostValue(int32_t index, float value, const float* read)
{
    if (!inRange(index)) {
        return;
    }
    if (test(m_toldSinceHost, index) || read || test(m_doubt, index)) {
        if (test(m_toldSinceHost, index)) {
            addCandidate(index, m_toldValue[size_t(index)]);
        }
        if (read) {
            addCandidate(index, *read);
        }
        addCandidate(index, value);
        set(m_fresh, index);
    }
    clear(m_toldSinceHost, index);
}

void ReportOutbox::reloaded()
{
    // A list forwarded late may hold any value handed before; the host takes them in order,
    // so it ends on the last one handed unless it read the reloaded values after.
    for (size_t word = 0; word < kWords; ++word) {
        for (uint64_t bits = m_toldEver[word]; bits != 0; bits &= bits - 1) {
            const int32_t index = int32_t(word * 64) + std::countr_zero(bits);
            addCandidate(index, m_toldValue[size_t(index)]);
        }
    }
}

bool ReportOutbox::pending() const
{
    for (size_t word = 0; word < kWords; ++word) {
        if ((m_kept[word] | m_owed[word] | m_doubt[word]) != 0) {
            return true;
        }
    }
    return false;
}

}  // namespace nuvaclap
