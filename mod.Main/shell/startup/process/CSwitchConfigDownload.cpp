#include "shell/startup/process/CSwitchConfigDownload.h"

#include <QFile>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "CUIPublic.h"
#include "LogWriter.h"
#include "Util.h"
#include "shell/startup/process/ProcessHelpers.h"

namespace {

// The download library's calls as the program uses them: 0 means success.
using VkdInitFn = int (*)(uint64_t* handle);
using VkdDownloadFn = int (*)(uint64_t handle, const char16_t* url, const char16_t* target, int, void*, int);

constexpr int kPathChars = 260;

struct ThreadState {
    std::mutex lock;
    std::condition_variable ended;
    std::thread thread;
    bool started = false;
    bool done = false;
    std::mutex handOver;  // held while a download is handed over, and while stopping is set
    bool stopping = false;
};

ThreadState& S() {
    static ThreadState* state = new ThreadState;  // outlives a detached thread
    return *state;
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

    auto init = reinterpret_cast<VkdInitFn>(GetLibProc("VkDownload.dll", "vkd_init"));
    auto download = reinterpret_cast<VkdDownloadFn>(GetLibProc("VkDownload.dll", "vkd_download"));
    if (!init || !download) return 0;

    QFile::remove(targetPath);
    uint64_t handle = 0;
    if (init(&handle) != 0) return 0;
    if (download(handle, url, target, 0, nullptr, 1) != 0) {
        QFile::remove(Util::getResFullPath(QStringLiteral("../res/_temp_switch_config.ini.vkd")));
        return 0;
    }
    ThreadState& s = S();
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
        state.done = true;
        state.ended.notify_all();
    });
}

bool CSwitchConfigDownload::Finish(int timeoutMs) {
    ThreadState& s = S();
    std::unique_lock<std::mutex> guard(s.lock);
    if (!s.thread.joinable()) return true;
    const bool ended = s.ended.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] { return s.done; });
    std::thread thread = std::move(s.thread);
    guard.unlock();
    if (ended) {
        thread.join();
    } else {
        {
            std::lock_guard<std::mutex> handOver(s.handOver);
            s.stopping = true;
        }
        CLogWriter::Log("OnlineSwitchConfig: still downloading after %d ms, left to finish", timeoutMs);
        thread.detach();
    }
    return ended;
}
