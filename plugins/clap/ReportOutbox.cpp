#include "ReportOutbox.h"

#include <algorithm>
#include <cmath>

namespace nuvaclap {

ReportOutbox::Resolution ReportOutbox::resolutionOf(const void* descriptor)
{
    const auto* info = static_cast<const ParameterInfo*>(descriptor);
    if (!info) {
        return Resolution::Exact;
    }
    switch (info->type) {
    case ParameterInfo::Stepped:
    case ParameterInfo::List:
        return Resolution::Steps;
    case ParameterInfo::OnOff:
        return Resolution::OnOff;
    default:
        return Resolution::Exact;
    }
}

bool ReportOutbox::same(int32_t index, float a, float b) const
{
    switch (m_resolution[size_t(index)]) {
    case Resolution::Steps:
        return std::trunc(a) == std::trunc(b);
    case Resolution::OnOff:
        return (a != 0.0f) == (b != 0.0f);
    default:
        return a == b;
    }
}

void ReportOutbox::open(const clap_output_events_t* out, uint64_t now)
{
    if (out) {
        m_previous = m_now;
    }
    m_out = out;
    m_full = false;
    m_now = std::max(m_now, now);
}

void ReportOutbox::close()
{
    m_out = nullptr;
}

bool ReportOutbox::correctionAllowed(int32_t index) const
{
    const uint64_t last = m_correctedAt[size_t(index)];
    return last == 0 || m_now - last >= kCorrectionSpacing;
}

void ReportOutbox::countCorrection(int32_t index)
{
    m_correctedAt[size_t(index)] = std::max<uint64_t>(m_now, 1);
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

bool ReportOutbox::pushValue(int32_t index, float value, void* cookie, bool unrecorded)
{
    clap_event_param_value_t event{};
    event.header = {sizeof event, 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE,
                    unrecorded ? uint32_t(CLAP_EVENT_DONT_RECORD) : 0u};
    event.param_id = clap_id(index);
    event.cookie = cookie;
    event.note_id = -1;
    event.port_index = -1;
    event.channel = -1;
    event.key = -1;
    event.value = double(value);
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

void ReportOutbox::keepValue(int32_t index, float value, uint64_t order, bool unrecorded, bool correction)
{
    const size_t i = size_t(index);
    if (isOld(index, order)) {
        return;
    }
    m_keptValue[i] = value;
    m_keptOrder[i] = order;
    set(m_kept, index);
    if (unrecorded) {
        set(m_keptUnrecorded, index);
    } else {
        clear(m_keptUnrecorded, index);
    }
    if (correction) {
        set(m_keptCorrection, index);
    } else {
        clear(m_keptCorrection, index);
    }
}

bool ReportOutbox::keep(int32_t index, float value, uint64_t order, bool unrecorded)
{
    if (!inRange(index)) {
        return false;
    }
    keepValue(index, value, order, unrecorded, false);
    return true;
}

void ReportOutbox::taken(int32_t index, float value, uint64_t order)
{
    const size_t i = size_t(index);
    m_takenOrder[i] = order;
    m_toldValue[i] = value;
    set(m_toldSinceHost, index);
    m_toldAt[i] = m_now;
    set(m_toldEver, index);
    exchanged(index, m_now);
    clear(m_kept, index);
}

bool ReportOutbox::value(int32_t index, float value, uint64_t order, void* cookie, bool unrecorded)
{
    if (!inRange(index)) {
        return false;
    }
    if (isOld(index, order)) {
        return true;  // the host has, or will get, a newer one
    }
    if (!test(m_open, index)) {
        if (!pushGesture(CLAP_EVENT_PARAM_GESTURE_BEGIN, index)) {
            keepValue(index, value, order, unrecorded, false);
            return true;
        }
        set(m_open, index);
        set(m_owed, index);
    }
    if (!pushValue(index, value, cookie, unrecorded)) {
        keepValue(index, value, order, unrecorded, false);
        return true;
    }
    taken(index, value, order);
    if (test(m_owed, index)) {
        endGesture(index);
    }
    return true;
}

void ReportOutbox::correct(int32_t index, float value, uint64_t order, void* cookie)
{
    if (isOld(index, order)) {
        return;
    }
    // Out of the gesture a refused end left open, so the host does not count it in that edit;
    // a gesture the queue keeps open at the host holds it back until the queue's end.
    if (test(m_owed, index)) {
        endGesture(index);
    }
    if (test(m_open, index) || !pushValue(index, value, cookie, true)) {
        keepValue(index, value, order, true, true);
        return;
    }
    taken(index, value, order);
}

void ReportOutbox::addCandidate(int32_t index, float value)
{
    const size_t i = size_t(index);
    if (!test(m_doubt, index)) {
        set(m_doubt, index);
        m_candidate[i] = value;
    } else if (!same(index, m_candidate[i], value)) {
        set(m_mixed, index);
    }
}

void ReportOutbox::exchanged(int32_t index, uint64_t at)
{
    uint64_t& first = m_exchangedAt[size_t(index)];
    first = std::min(first, at);
}

void ReportOutbox::hostValue(int32_t index, float value, const float* read, uint64_t readAt, Resolution resolution)
{
    if (!inRange(index)) {
        return;
    }
    const size_t i = size_t(index);
    m_resolution[i] = resolution;
    // Only a value set before the host took what it was handed crosses it.
    const bool crossed = test(m_toldSinceHost, index) && m_now - m_toldAt[i] <= kOnItsWay;
    // A read before anything was exchanged for the parameter (the host's own value, a value
    // handed to it, a reload) is how the host learns the values, as in its scan at load;
    // one longer ago than a value stays on its way hid nothing either.
    const bool readAway = read && readAt >= m_exchangedAt[i] && (readAt >= m_now || m_now - readAt <= kOnItsWay);
    if (crossed || readAway || test(m_doubt, index)) {
        if (crossed) {
            addCandidate(index, m_toldValue[i]);
        }
        if (readAway) {
            addCandidate(index, *read);
        }
        addCandidate(index, value);
        set(m_fresh, index);
    }
    clear(m_toldSinceHost, index);
    exchanged(index, m_now);
}

void ReportOutbox::reloaded()
{
    // Heard at the start of this hand-over, made at some point since the one before.
    for (int32_t index = 0; index < kParameters; ++index) {
        exchanged(index, m_previous);
    }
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

uint64_t ReportOutbox::waitsUntil() const
{
    uint64_t until = kNever;
    for (size_t word = 0; word < kWords; ++word) {
        const uint64_t behindGesture = m_keptCorrection[word] & m_open[word] & ~m_owed[word];
        if ((m_owed[word] | (m_kept[word] & ~behindGesture)) != 0) {
            return m_now;
        }
        for (uint64_t bits = m_doubt[word]; bits != 0; bits &= bits - 1) {
            const int32_t index = int32_t(word * 64) + std::countr_zero(bits);
            if (correctionAllowed(index)) {
                return m_now;
            }
            until = std::min(until, m_correctedAt[size_t(index)] + kCorrectionSpacing);
        }
    }
    return until;
}

}  // namespace nuvaclap
