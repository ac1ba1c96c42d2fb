// A start that ends at a start-up check says why: in the log and on the standard error
// always, and in a message where one is shown (a second start whose first window came
// forward shows none, so the log is its only word).
#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "CUIPublic.h"
#include "LogWriter.h"
#include "StartupTestKit.h"
#include "platform/WinHost.h"
#include "platform/WinSync.h"
#include "shell/startup/checks/CInstanceActivator.h"
#include "shell/startup/checks/StartupChecks.h"

namespace {

// A running first instance as a second start sees it: it holds the single-instance mutex
// and, when reachable, answers the activation request on its socket.
class FirstInstance {
public:
    // The mutex is taken first, owned from the start. The socket already listens before the thread
    // begins, so a connection made right after construction waits in the backlog instead of being
    // refused. When bind or listen fails no thread runs, and the destructor still closes the
    // descriptor.
    FirstInstance(const char* mutexName, bool answers) {
        m_mutex = CreateMutexW(nullptr, TRUE, QString::fromLatin1(mutexName).toStdU16String().c_str());
        if (!answers) return;
        const std::string path = CInstanceActivator::SocketPath(QString::fromLatin1(mutexName)).toStdString();
        m_listen = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", path.c_str());
        // A socket file left at this path would make bind fail with "address in use".
        unlink(path.c_str());
        if (bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || listen(m_listen, 1) != 0)
            return;
        // Serves a single connection and then ends. It captures this, so the object has to outlive
        // the thread; the destructor joins it.
        m_thread = std::thread([this] {
            const int peer = accept(m_listen, nullptr, nullptr);
            if (peer < 0) return;
            char request[64] = {};
            size_t have = 0;
            // A stream may deliver the request in pieces, for example 4 and then 5 of the 9 bytes
            // of "activate\n", so reading goes on until a newline, 63 bytes, or the end or an
            // error.
            while (have < sizeof(request) - 1 && !std::memchr(request, '\n', have)) {
                const ssize_t got = read(peer, request + have, sizeof(request) - 1 - have);
                if (got <= 0) break;
                have += size_t(got);
            }
            if (std::string(request, have) == "activate\n") (void)!write(peer, "activated\n", 10);
            close(peer);
        });
    }
    // shutdown wakes a thread still blocked in accept because nobody connected; without it join
    // would hang. The descriptor is closed only after the join, so the thread never uses a number
    // that was already given up.
    ~FirstInstance() {
        if (m_listen >= 0) shutdown(m_listen, SHUT_RDWR);
        if (m_thread.joinable()) m_thread.join();
        if (m_listen >= 0) close(m_listen);
        if (m_mutex) CloseHandle(m_mutex);
    }

private:
    HANDLE m_mutex = nullptr;
    int m_listen = -1;
    std::thread m_thread;
};

struct EndCase {
    const char* name;
    int administrator;
    int safeMode;
    bool otherInstance;
    // Read only when otherInstance is set.
    bool otherAnswers;    // the other instance brings its window forward
    const char* message;  // the one message shown, %1 the product name; null for none
    // Matched as a part of the line, so a case may give just the start of it; it needs a %1 for
    // the product name.
    const char* why;      // what the log (and the standard error) says
};

class StartThatEnds : public ::testing::TestWithParam<EndCase> {
protected:
    void SetUp() override {
        // The hub shows the messages (through the seam the recorder answers).
        ASSERT_NE(guitest::EnsureHub(), nullptr);
        ASSERT_TRUE(m_objects.isValid());
        chmod(QFile::encodeName(m_objects.path()).constData(), 0700);
        platform::SetNamedObjectFolder(m_objects.path().toStdString());
        // The hook locks because a line may be logged from a thread other than the one reading the
        // list.
        CLogWriter::SetCaptureHook([this](const std::string& line) {
            std::lock_guard<std::mutex> hold(m_lock);
            m_lines.push_back(QString::fromStdString(line));
        });
    }
    // The hook goes first, since it points into this fixture. The rest is process-wide state that
    // would otherwise leak into the next case.
    void TearDown() override {
        CLogWriter::SetCaptureHook(nullptr);
        ReleaseSingleInstanceForTests();
        SetAdministratorAnswerForTests(-1);
        platform::ResetHostProfile();
        platform::SetNamedObjectFolder(std::string());
    }
    // Returns a copy, so callers can filter it without holding the lock.
    QStringList Lines() {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_lines;
    }

    QTemporaryDir m_objects;
    std::mutex m_lock;
    QStringList m_lines;
};

}  // namespace

TEST_P(StartThatEnds, SaysWhyInTheLogAndOnTheStandardError) {
    const EndCase c = GetParam();
    platform::HostProfile profile;
    profile.safeMode = c.safeMode;
    platform::SetHostProfile(profile);
    SetAdministratorAnswerForTests(c.administrator);
    std::unique_ptr<FirstInstance> first;
    // Has to exist before the checks run and stay until they return.
    if (c.otherInstance) first = std::make_unique<FirstInstance>(SingleInstanceMutexName(), c.otherAnswers);

    startuptest::MessageRecorder messages;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(RunEnvironmentChecks());
    const QString standardError = QString::fromStdString(testing::internal::GetCapturedStderr());
    first.reset();

    const QString product = CUIPublic::GetProductName(true);
    const QString why = QString::fromUtf8(c.why).arg(product);
    // Exactly one line: a missing reason and one logged twice both fail.
    EXPECT_TRUE(Lines().filter(why).size() == 1) << Lines().join('\n').toStdString();
    EXPECT_TRUE(standardError.contains(why)) << standardError.toStdString();
    if (c.message) {
        // Fatal on a mismatch, because the text below is read from entry 0.
        ASSERT_EQ(messages.All().size(), 1);
        QString text = QString::fromUtf8(c.message);
        // The safe mode message has no %1, and arg would warn about a missing place.
        if (text.contains(QLatin1String("%1"))) text = text.arg(product);
        EXPECT_EQ(messages.All()[0].text, text);
    } else {
        EXPECT_TRUE(messages.All().isEmpty()) << messages.All().value(0).text.toStdString();
    }
}

// Each case sets up a single obstacle and leaves the other conditions passing, so the reason found
// can only come from the check meant.
INSTANTIATE_TEST_SUITE_P(
    Checks, StartThatEnds,
    ::testing::Values(EndCase{"secondStartWhoseFirstCameForward", 1, 0, true, true, nullptr,
                              "%1 is already running; its window was brought forward and this start ends."},
                      EndCase{"secondStartWhileTheFirstHasNoWindow", 1, 0, true, false, "%1 is running.",
                              "%1 is already running (its window is not shown yet); this start ends."},
                      EndCase{"noAdministratorRights", 0, 0, false, false,
                              "You must run %1 with administrator privileges.", "%1 needs administrator rights"},
                      EndCase{"safeMode", 1, 1, false, false, "Cannot run into safe mode.!",
                              "%1 does not run in safe mode; this start ends."}),
    [](const ::testing::TestParamInfo<EndCase>& info) { return info.param.name; });
