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

void LUMOWrapperHolder::openBlockReports(bool toBlock)
{
    m_blockReportCount = 0;
    m_reportsToBlock = toBlock;
    m_reportingThread.store(std::this_thread::get_id(), std::memory_order_release);
}

void LUMOWrapperHolder::closeBlockReports()
{
    m_reportingThread.store(std::thread::id(), std::memory_order_release);
}

bool LUMOWrapperHolder::addBlockReport(const BlockReport& report)
{
    if (!m_reportsToBlock || m_blockReportCount >= m_blockReports.size()) {
        return false;
    }
    m_blockReports[m_blockReportCount++] = report;
    return true;
}

}  // namespace varnel
