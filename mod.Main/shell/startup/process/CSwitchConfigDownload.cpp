/*
 * Runs one download on a background thread and settles, at the end of the run, whether its result
 * may still be used. Start launches the thread, which publishes its download handle while it
 * works; Finish waits, then forbids the hand-over, cancels and waits once more. Two mutexes share
 * the work: one guards the thread object and its end flag, the other makes checking the stop flag
 * and handing the file over a single step.
 */
#include "shell/startup/process/CSwitchConfigDownload.h"

#include <QFile>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "CUIPublic.h"
#include "LogWriter.h"
#include "Util.h"
#include "VkDownload.h"
#include "shell/startup/process/ProcessHelpers.h"

namespace {

// Capacity in UTF-16 units with the terminator: at most 259 units of an address or path are kept.
constexpr int kPathChars = 260;
// How long a cancelled download is given to end.
constexpr int kCancelWaitMs = 2000;

struct ThreadState {
    std::mutex lock;
    std::condition_variable ended;
    std::thread thread;
    bool started = false;
    bool done = false;
    std::atomic<uint64_t> handle{0};  // the open download, for a cancel
    std::mutex handOver;              // held while a download is handed over, and while stopping is set
    bool stopping = false;
};

ThreadState& S() {
    static ThreadState* state = new ThreadState;  // outlives a detached thread
    return *state;
}

// Waits for the thread to end; true when it has.
bool WaitEnded(ThreadState& s, std::unique_lock<std::mutex>& guard, int timeoutMs) {
    return s.ended.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] { return s.done; });
}

}  // namespace

unsigned OnlineSwitchConfigThreadProc(void*) {
    QString address;
    if (!Util::readIni(QStringLiteral("Info"), QStringLiteral("onlineConfig"), address,
                       Util::getResFullPath(QStringLiteral("../res/UIConfig.ini"))) ||
        address.isEmpty())
        return 0;
    char16_t url[kPathChars] = {};
    char16_t target[kPathChars] = {};
    const QString targetPath = Util::getResFullPath(QStringLiteral("../res/_temp_switch_config.ini"));
    QStringToWcharBuffer(address, url, kPathChars);
    QStringToWcharBuffer(targetPath, target, kPathChars);

    auto init = reinterpret_cast<vkd_init_fn>(GetLibProc("VkDownload.dll", "vkd_init"));
    auto download = reinterpret_cast<vkd_download_fn>(GetLibProc("VkDownload.dll", "vkd_download"));
    if (!init || !download) return 0;

    QFile::remove(targetPath);
    uint64_t handle = 0;
    if (init(&handle) != 0) return 0;
    ThreadState& s = S();
    // Published before the download call so that Finish can cancel it from another thread; zero
    // means there is nothing to cancel.
    s.handle = handle;
    const int result = download(handle, url, target, 0, nullptr, 1);
    s.handle = 0;
    if (result != 0) {
        QFile::remove(Util::getResFullPath(QStringLiteral("../res/_temp_switch_config.ini.vkd")));
        return 0;
    }
    // Held until the hand-over returns: either it completes before Finish can set the stop flag,
    // or it sees the flag and drops the file.
    std::lock_guard<std::mutex> handOver(s.handOver);
    if (s.stopping) {
        CLogWriter::Log("OnlineSwitchConfig: downloaded after the end of the run, not used");
        return 0;
    }
    CUIPublic::ResetSwitchConfig(targetPath);
    return 0;
}

void CSwitchConfigDownload::Start() {
    ThreadState& s = S();
    std::lock_guard<std::mutex> guard(s.lock);
    if (s.started) return;
    s.started = true;
    s.thread = std::thread([] {
        OnlineSwitchConfigThreadProc(nullptr);
        ThreadState& state = S();
        std::lock_guard<std::mutex> done(state.lock);
        // Set under the lock, so Finish cannot miss the notification between testing the flag and
        // going to sleep.
        state.done = true;
        state.ended.notify_all();
    });
}

bool CSwitchConfigDownload::Finish(int timeoutMs) {
    ThreadState& s = S();
    std::unique_lock<std::mutex> guard(s.lock);
    if (!s.thread.joinable()) return true;
    bool ended = WaitEnded(s, guard, timeoutMs);
    // With a timeout of 3000 ms the two waits add up to about 5000 ms, plus any hand-over in
    // progress. The stop flag is set before the cancel, so a download that completes all the same
    // is not used.
    if (!ended) {
        {
            std::lock_guard<std::mutex> handOver(s.handOver);
            s.stopping = true;
        }
        const uint64_t handle = s.handle;
        if (auto cancel = reinterpret_cast<vkd_cancel_fn>(GetLibProc("VkDownload.dll", "vkd_cancel")); cancel && handle)
            cancel(handle);
        ended = WaitEnded(s, guard, kCancelWaitMs);
    }
    // Moved out under the lock, so a later call finds nothing to join. The local object must be
    // joined or detached, since destroying a joinable std::thread terminates the process.
    std::thread thread = std::move(s.thread);
    guard.unlock();
    if (ended) {
        thread.join();
    } else {
        CLogWriter::Log("OnlineSwitchConfig: still downloading after %d ms, left to finish", timeoutMs);
        thread.detach();
    }
    return ended;
}
