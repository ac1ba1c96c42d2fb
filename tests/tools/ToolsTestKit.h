// The companion-tool tests' fixture: a program tree of its own (bin/ made current, copies of
// the build's res/ and multi/, the built downloader in VkDownloader/, an empty disk table, a
// registry and a programs folder), the hub over it, and recorders for usage events, log
// lines and Qt debug lines (the main window logs every downloader message). Installers and
// their manifest are written by the tests into fixtures/ and fetched through file://.
#pragma once

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>

#include <cstring>
#include <functional>
#include <mutex>

#include <platform/DiskTable.h>
#include <platform/WinRegistry.h>

#include "../online/OnlineTestKit.h"
#include "CBPIniParser.h"
#include "CUIPublic.h"
#include "GuiTestKit.h"
#include "LogWriter.h"
#include "Util.h"
#include "shell/common/UrlOpener.h"
#include "shell/mainwin/CMainWin.h"
#include "shell/toolsbar/download/CDownloadInstallThread.h"
#include "shell/toolsbar/download/ProcessScan.h"

inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace toolstest {

// The Qt debug lines of the process since the last Clear.
class DebugLines {
public:
    static DebugLines& Instance() {
        static DebugLines lines;
        return lines;
    }
    void Install() { qInstallMessageHandler(&DebugLines::Handle); }
    void Uninstall() { qInstallMessageHandler(nullptr); }
    QStringList Lines() {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_lines;
    }
    void Clear() {
        std::lock_guard<std::mutex> hold(m_lock);
        m_lines.clear();
    }

private:
    static void Handle(QtMsgType, const QMessageLogContext&, const QString& text) {
        std::lock_guard<std::mutex> hold(Instance().m_lock);
        Instance().m_lines << text;
    }
    std::mutex m_lock;
    QStringList m_lines;
};

// The main window with its native-event entry reachable, as the channel reaches it.
class TestWin : public CMainWin {
public:
    TestWin() : CMainWin(1) {}
    using CMainWin::nativeEvent;
};

class ToolsFixture : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_NE(guitest::EnsureHub(), nullptr); }

    void SetUp() override {
        ASSERT_TRUE(m_tree.isValid());
        for (const char* sub : {"bin", "log", "VkDownloader", "registry", "programs", "fixtures", "disks"})
            ASSERT_TRUE(QDir(m_tree.path()).mkpath(QString::fromLatin1(sub)));
        for (const char* sub : {"res", "multi"}) guitest::CopyFolder(guitest::DistFolder() + '/' + sub, Path(sub));
        ASSERT_TRUE(QFile::copy(guitest::DistFolder() + "/VkDownloader/KDownloaderNoUI", DownloaderPath()));
        m_oldCwd = QDir::currentPath();
        ASSERT_TRUE(QDir::setCurrent(Path("bin")));
        Util::setProgramFolder(Path("bin"));
        platform::SetRegistryFolder(Path("registry").toStdString());
        platform::SetDisksFolder(Path("disks").toStdString());
        CLogWriter::SetLogFile(Path("log/diskwright.log").toStdString());
        CLogWriter::SetCaptureHook([this](const std::string& line) {
            std::lock_guard<std::mutex> hold(m_recordLock);
            m_log << QString::fromStdString(line);
        });
        DebugLines::Instance().Clear();
        DebugLines::Instance().Install();
        SetRegString("Software\\VARNOK\\KSV", "Language", "English");
        m_stats.Agree(true);
        EditCatalogue(Path("res/ToolsApp.ini"));
        AppendText(Path("res/ToolsApp.ini"), QStringLiteral("\n[Downloader]\nManifest=%1\nProgramsFolder=../programs\n")
                                                 .arg(QUrl::fromLocalFile(Path("fixtures/manifest.ini")).toString()));
        CUIPublic::ReloadConfigIni();
        CDownloadInstallThread::SetTimingForTests(50, 1500);
        guitest::RefuseModals();
    }

    void TearDown() override {
        WidgetKit::SetModalAnswerer({});
        CDownloadInstallThread::SetTimingForTests(0, 0);
        DebugLines::Instance().Uninstall();
        CLogWriter::SetCaptureHook(nullptr);
        CLogWriter::SetLogFile(std::string());
        QDir::setCurrent(m_oldCwd);
        Util::setProgramFolder(guitest::ProgramFolder());
        CUIPublic::ReloadConfigIni();
    }

    // Called on the tree's copy of ToolsApp.ini before the configuration is read.
    virtual void EditCatalogue(const QString&) {}

    QString Path(const char* relative) const { return m_tree.path() + '/' + QString::fromLatin1(relative); }
    QString DownloaderPath() const { return Path("VkDownloader/KDownloaderNoUI"); }

    // ---- Fixtures ----

    // A tool's installer: a script that makes `program` in the folder it is given; the
    // program writes "started.marker" beside itself when run. `before` runs first (a failing
    // or waiting installer).
    QByteArray WriteInstaller(const QString& file, const QString& program, const QString& before = QString()) {
        const QString text = QStringLiteral(
                                 "#!/bin/sh\n%1\nset -e\nmkdir -p \"$1\"\ncat > \"$1/%2\" <<'TOOL'\n#!/bin/sh\n"
                                 "echo started > \"$(dirname \"$0\")/started.marker\"\nTOOL\nchmod 755 \"$1/%2\"\n")
                                 .arg(before, program);
        const QString path = Path("fixtures") + '/' + file;
        WriteFile(path, text.toUtf8());
        return QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex();
    }

    struct Entry {
        QString product;
        QString installer;
        QByteArray sha256;
        QString program;
        int id;  // the catalogue id whose uninstall key the entry names
    };
    void WriteManifest(const QList<Entry>& entries) {
        QString text;
        for (const Entry& entry : entries)
            text += QStringLiteral("[%1]\nUrl=%2\nSha256=%3\nProgram=%4\nUninstallKey=%5\n\n")
                        .arg(entry.product, entry.installer, QString::fromLatin1(entry.sha256), entry.program,
                             UninstallKey(entry.id));
        WriteFile(Path("fixtures/manifest.ini"), text.toUtf8());
    }
    // The usual entry of catalogue tool `id`: installer "<id>.sh" making program "tool".
    Entry StandardEntry(int id, const QString& before = QString()) {
        const QString installer = QStringLiteral("%1.sh").arg(id);
        return {ToolName(id), installer, WriteInstaller(installer, QStringLiteral("tool"), before),
                QStringLiteral("tool"), id};
    }
    // An installer step that holds until the test writes `release`; it also gives up once the
    // test's folder is gone, so a test that ends early leaves no installer waiting behind it.
    QString WaitForRelease(const QString& release) const {
        return QStringLiteral("while [ ! -f '%1' ] && [ -d '%2' ]; do sleep 0.05; done").arg(release, Path("fixtures"));
    }
    QString InstalledMarker(int id) const {
        return Path("programs") + '/' + ToolName(id) + QStringLiteral("/started.marker");
    }

    static QString ToolName(int id) { return CUIPublic::GetToolsApps()[id].name; }
    static QString UninstallKey(int id) { return CUIPublic::GetToolsApps()[id].uninstallKey; }

    // ---- Registry ----

    static void SetRegString(const QString& path, const char* name, const QString& text, REGSAM view = 0) {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.toLocal8Bit().constData(), 0, nullptr, 0,
                                  KEY_ALL_ACCESS | view, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        const QByteArray data = text.toLocal8Bit();
        RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(data.constData()), DWORD(data.size() + 1));
        RegCloseKey(key);
    }
    static QString RegString(const QString& path, const char* name) {
        HKEY key = nullptr;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.toLocal8Bit().constData(), 0, KEY_READ, &key) != ERROR_SUCCESS)
            return QString();
        char value[1024] = {};
        DWORD size = sizeof(value) - 1;
        RegQueryValueExA(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(value), &size);
        RegCloseKey(key);
        return QString::fromLocal8Bit(value);
    }

    // The OEM tag of the installation.
    static void SetOemTag(const char* tag) {
        SetRegString("Software\\VARNOK\\KSV\\Version", "OEM", tag);
        CUIPublic::ReloadConfigIni();
    }
    // The links handed to the desktop while `action` runs.
    static QStringList LinksOpenedBy(const std::function<void()>& action) {
        QStringList links;
        shell::SetUrlHandlerForTests([&](const QString& link) {
            links << link;
            return true;
        });
        action();
        shell::SetUrlHandlerForTests(nullptr);
        return links;
    }

    // ---- Waiting and records ----

    // Serves events until `done` holds or `ms` have passed; answers `done`.
    static bool WaitFor(const std::function<bool()>& done, int ms = 60000) {
        QElapsedTimer timer;
        timer.start();
        while (!done()) {
            if (timer.elapsed() > ms) return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            QThread::msleep(5);
        }
        return true;
    }
    static bool QueueEmpty(CMainWin& window) { return window.PopToolQueue() < 0; }

    // The usage events as "Window:Activity Attribute @Source" ("Home:" left out).
    QStringList Events() const {
        QStringList events;
        for (const onlinetest::Pairs& pairs : m_stats.Events()) {
            QMap<QString, QString> keys;
            for (const auto& pair : pairs) keys.insert(pair.first, pair.second);
            QString text = keys.value("Activity");
            if (keys.value("Window") != QLatin1String("Home")) text = keys.value("Window") + ':' + text;
            if (keys.contains("Attribute")) text += ' ' + keys.value("Attribute");
            if (keys.contains("Source")) text += " @" + keys.value("Source");
            events << text;
        }
        return events;
    }
    void ClearEvents() { m_stats.Clear(); }
    QStringList Log() {
        std::lock_guard<std::mutex> hold(m_recordLock);
        return m_log;
    }
    // The downloader messages the main window examined, as "name value is_download is_finish".
    static QStringList Messages() {
        QStringList messages;
        for (const QString& line : DebugLines::Instance().Lines())
            if (line.startsWith(QLatin1String("Name: "))) messages << line;
        return messages;
    }

    static void WriteFile(const QString& path, const QByteArray& bytes) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
        file.write(bytes);
    }
    static void AppendText(const QString& path, const QString& text) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::Append)) << path.toStdString();
        file.write(text.toUtf8());
    }

private:
    QTemporaryDir m_tree;
    onlinetest::StatRecorder m_stats;
    QString m_oldCwd;
    std::mutex m_recordLock;
    QStringList m_log;
};

}  // namespace toolstest
