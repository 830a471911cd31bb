#include "wrapper/LUMOWrapperHolder.h"

namespace varnel {

LUMOWrapperHolder::~LUMOWrapperHolder()
{
    delete transport;
    transport = nullptr;
    delete wrapper;
    wrapper = nullptr;
}

void LUMOWrapperHolder::replaceWrapper(LUMOWrapper* next)
{
    if (next == wrapper) {
        return;
    }
    LUMOWrapper* previous = wrapper;
    wrapper = next;
    delete previous;
}

void LUMOWrapperHolder::replaceTransport(ostinel::TransportInfo* next)
{
    if (next == transport) {
        return;
    }
    ostinel::TransportInfo* previous = transport;
    transport = next;
    delete previous;
}

void LUMOWrapperHolder::openBlockReports(BlockReports mode)
{
    m_blockReportCount = 0;
    m_blockReportMode = mode;
    m_reportingThread.store(std::this_thread::get_id(), std::memory_order_release);
}

void LUMOWrapperHolder::closeBlockReports()
{
    m_reportingThread.store(std::thread::id(), std::memory_order_release);
}

LUMOWrapperHolder::BlockReports LUMOWrapperHolder::addBlockReport(const BlockReport& report)
{
    if (m_blockReportMode == BlockReports::None || m_blockReportCount >= m_blockReports.size()) {
        return BlockReports::None;
    }
    m_blockReports[m_blockReportCount++] = report;
    return m_blockReportMode;
}

namespace {

// Raises target to at least value; stamps only grow, whichever thread stores last.
void raiseTo(std::atomic<uint64_t>& target, uint64_t value)
{
    uint64_t seen = target.load(std::memory_order_relaxed);
    while (seen < value && !target.compare_exchange_weak(seen, value, std::memory_order_release,
                                                         std::memory_order_relaxed)) {
    }
}

// Whether the index has a parameter slot, and so stamps, claims and a hand-over record.
bool stamped(int32_t index)
{
    return index >= 0 && size_t(index) < LUMOWrapperHolder::kStampedParameters;
}

}  // namespace

uint64_t LUMOWrapperHolder::stampReport(int32_t index)
{
    if (!stamped(index)) {
        return 0;
    }
    const uint64_t stamp = m_lastStamp.fetch_add(1, std::memory_order_relaxed) + 1;
    raiseTo(m_newestStamp[size_t(index)], stamp);
    return stamp;
}

void LUMOWrapperHolder::stampReload()
{
    raiseTo(m_reloadStamp, m_lastStamp.fetch_add(1, std::memory_order_relaxed) + 1);
}

void LUMOWrapperHolder::stampHostValue(int32_t index)
{
    // A stamp of its own, newer than every report so far: the same rule as a report's.
    stampReport(index);
}

bool LUMOWrapperHolder::isNewestReport(int32_t index, uint64_t stamp) const
{
    if (stamp == 0 || !stamped(index)) {
        return false;
    }
    return m_newestStamp[size_t(index)].load(std::memory_order_acquire) == stamp &&
           m_reloadStamp.load(std::memory_order_acquire) < stamp;
}

bool LUMOWrapperHolder::claimForBlock(int32_t index)
{
    if (!stamped(index)) {
        return false;
    }
    std::atomic<uint8_t>& claim = m_claims[size_t(index)];
    const uint8_t before = claim.fetch_or(kBlockClaim, std::memory_order_acq_rel);
    if (before & kBlockClaim) {
        return true;  // this block holds it already
    }
    if (before & kOutsideClaim) {
        claim.fetch_and(uint8_t(~kBlockClaim), std::memory_order_release);
        return false;
    }
    if (m_blockClaimCount == 0) {
        m_blockClaimThread.store(std::this_thread::get_id(), std::memory_order_relaxed);
    }
    m_blockClaimed[m_blockClaimCount++] = uint16_t(index);
    return true;
}

void LUMOWrapperHolder::releaseBlockClaims()
{
    for (size_t i = 0; i < m_blockClaimCount; ++i) {
        m_claims[m_blockClaimed[i]].fetch_and(uint8_t(~kBlockClaim), std::memory_order_release);
    }
    m_blockClaimCount = 0;
    m_blockClaimThread.store(std::thread::id(), std::memory_order_relaxed);
}

bool LUMOWrapperHolder::claimOutsideBlock(int32_t index)
{
    // A host that calls in from inside its own block's hand-over would wait for itself.
    if (!stamped(index) ||
        m_blockClaimThread.load(std::memory_order_relaxed) == std::this_thread::get_id()) {
        return false;
    }
    std::atomic<uint8_t>& claim = m_claims[size_t(index)];
    // A block's claim lasts only until that block returns.
    uint8_t free = 0;
    while (!claim.compare_exchange_weak(free, kOutsideClaim, std::memory_order_acq_rel, std::memory_order_relaxed)) {
        free = 0;
        std::this_thread::yield();
    }
    return true;
}

void LUMOWrapperHolder::releaseOutsideBlock(int32_t index)
{
    if (stamped(index)) {
        m_claims[size_t(index)].fetch_and(uint8_t(~kOutsideClaim), std::memory_order_release);
    }
}

bool LUMOWrapperHolder::mayHandOver(int32_t index, uint64_t stamp) const
{
    return isNewestReport(index, stamp) && m_handedStamp[size_t(index)].load(std::memory_order_acquire) < stamp;
}

void LUMOWrapperHolder::handedOver(int32_t index, uint64_t stamp)
{
    if (stamped(index)) {
        raiseTo(m_handedStamp[size_t(index)], stamp);
    }
}

}  // namespace varnel
