/*
 * Carries a device change from the notifier to a worker thread that runs the callback.
 * NotifyDevChange stores the event type and raises m_signalled under m_mutex; the worker sleeps on
 * m_event until it sees that flag, runs the callback and clears it. Accepting a change disarms the
 * monitor, so later ones are dropped until RefreshMonitor or a new start arms it again.
 */
#include "shell/devnotify/CDevNotifyManager.h"

#include <algorithm>
#include <chrono>

#include "LogWriter.h"
#include "shell/devnotify/CDiskTableNotify.h"

namespace DevNotifyProc {

namespace {
// Milliseconds of a steady clock, cut to 32 bits as the system's tick count is.
uint32_t TickCount() {
    using namespace std::chrono;
    return static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}
}  // namespace

CDevNotifyManager* CDevNotifyManager::GetInstance() {
    static CDevNotifyManager instance;
    return &instance;
}

CDevNotifyManager::CDevNotifyManager() : m_notify(std::make_unique<CDiskTableNotify>(this)) {}

CDevNotifyManager::~CDevNotifyManager() {
    // The worker must be joined before the members go: it uses the mutex and the event, and
    // destroying a joinable std::thread ends the program.
    if (m_worker.joinable()) {
        m_stop = true;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_signalled = true;
        }
        m_event.notify_all();
        m_worker.join();
    }
    m_notify.reset();
}

void CDevNotifyManager::SetCallback(Callback callback, void* user) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_callback = callback;
    m_user = user;
}

bool CDevNotifyManager::StartMonitor() {
    bool started = false;
    if (!m_worker.joinable()) {
        if (!m_diskTableRead) MarkDisksRead();
        if (m_notify->StartNotify()) {
            m_stop = false;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_armed = true;
                // A stop leaves this flag raised, because the worker exits without clearing it;
                // left so, the new worker would at once report an old event type.
                m_signalled = false;
            }
            m_worker = std::thread(&CDevNotifyManager::MonitorThreadProc, this);
            started = true;
        }
    }
    CLogWriter::Log("[DevNotifyManager] ++++++++++++ Begin Monitor --------------");
    return started;
}

void CDevNotifyManager::StopMonitor() {
    if (m_worker.joinable()) {
        m_stop = true;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_signalled = true;
        }
        m_event.notify_all();
        m_worker.join();
    }
    m_notify->StopNotify();
    CLogWriter::Log("[DevNotifyManager] ++++++++++++ End Monitor --------------");
}

void CDevNotifyManager::RefreshMonitor(unsigned quietPeriodMs) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_armed = true;
    m_quietPeriod = quietPeriodMs;
    // Stored after the period, so a notification that sees the new tick also sees the new period.
    m_rearmTick = std::max<uint32_t>(TickCount(), 1);  // 0 means "no quiet period"
    CLogWriter::Log("[DevNotifyManager] RefreshMonitor");
}

void CDevNotifyManager::NotifyDevChange(int eventType, int detail) {
    const uint32_t rearm = m_rearmTick.load();
    // Unsigned subtraction stays right when the tick count wraps: armed at 0xFFFFFF00 and asked at
    // 0x00000100, it gives 512 ms. A change dropped here does not use up the arming.
    if (rearm != 0 && TickCount() - rearm < m_quietPeriod.load()) return;
    bool accepted = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_armed) {
            m_armed = false;
            m_eventType = eventType;
            m_signalled = true;
            accepted = true;
        }
    }
    if (!accepted) return;
    m_event.notify_all();
    CLogWriter::Log("[DevNotifyManager] *** Notify dev change *** ,eventType : %d,%d", eventType, detail);
}

void CDevNotifyManager::MonitorThreadProc() {
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_stop) {
        if (!m_event.wait_for(lock, std::chrono::milliseconds(1000), [this] { return m_signalled; })) continue;
        // A stop raises the same flag as a change, so it has to be told apart before the callback
        // runs.
        if (m_stop) break;
        if (m_callback) m_callback(m_eventType, m_user);
        // The mutex has been held since the wait ended, so no new signal can arrive between the
        // callback and this reset and be lost.
        m_signalled = false;
    }
}

void CDevNotifyManager::MarkDisksRead() {
    m_readTable = CaptureDiskTable();
    m_diskTableRead = true;
}

std::vector<DiskChange> CDevNotifyManager::ChangesSinceRead(const std::vector<int>& diskNumbers) const {
    if (!m_diskTableRead) return {};
    // The marked table is not moved forward here, so the same changes are returned on each call
    // until MarkDisksRead runs again.
    std::vector<DiskChange> changes = CompareDiskTables(m_readTable, CaptureDiskTable());
    if (diskNumbers.empty()) return changes;
    std::vector<DiskChange> kept;
    for (const DiskChange& change : changes)
        if (std::find(diskNumbers.begin(), diskNumbers.end(), change.diskNumber) != diskNumbers.end())
            kept.push_back(change);
    return kept;
}

}  // namespace DevNotifyProc
