// The main-window tests' fixture: the demo disks and their model (guitest::DemoDisks) under a
// program tree of their own (bin/ made current, copies of the build's res/ and multi/, log/),
// so that the window may write its settings; links, programs and log lines are recorded, and
// modal runs are answered by the test (refused unless it says otherwise).
#pragma once

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLineEdit>
#include <QStringList>

#include <cstring>
#include <mutex>
#include <string>

#include <platform/WinRegistry.h>

#include "CBPIniParser.h"
#include "GuiTestKit.h"
#include "../online/OnlineTestKit.h"
#include "LogWriter.h"
#include "shell/common/UrlOpener.h"
#include "shell/mainwin/CMainWin.h"

// Readable strings in failure messages.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace mwtest {

class MainWinFixture : public guitest::DemoDisks {
protected:
    void SetUp() override {
        guitest::DemoDisks::SetUp();
        ASSERT_TRUE(m_tree.isValid());
        m_oldCwd = QDir::currentPath();
        for (const char* sub : {"bin", "log"}) ASSERT_TRUE(QDir(m_tree.path()).mkpath(QString::fromLatin1(sub)));
        for (const char* sub : {"res", "multi"}) guitest::CopyFolder(guitest::DistFolder() + '/' + sub, Path(sub));
        ASSERT_TRUE(QDir::setCurrent(Path("bin")));
        Util::setProgramFolder(Path("bin"));
        CLogWriter::SetLogFile(Path("log/diskwright.log").toStdString());
        CLogWriter::SetCaptureHook([this](const std::string& line) {
            std::lock_guard<std::mutex> hold(m_recordLock);
            m_log << QString::fromStdString(line);
        });
        shell::SetUrlHandlerForTests([this](const QString& link) {
            std::lock_guard<std::mutex> hold(m_recordLock);
            m_links << link;
            return m_linksOpen;
        });
        CMainWin::SetProgramStarterForTests([this](const QString& program, const QStringList& arguments) {
            std::lock_guard<std::mutex> hold(m_recordLock);
            m_programs << (QStringList{program} + arguments).join(' ');
            return true;
        });
        SetRegString("Software\\VARNOK\\KSV", "Language", "English");
        m_stats.Agree(true);
        CUIPublic::ReloadConfigIni();
    }

    void TearDown() override {
        CMainWin::SetProgramStarterForTests(nullptr);
        shell::SetUrlHandlerForTests(nullptr);
        CLogWriter::SetCaptureHook(nullptr);
        CLogWriter::SetLogFile(std::string());
        QDir::setCurrent(m_oldCwd);
        Util::setProgramFolder(guitest::ProgramFolder());
        CUIPublic::ReloadConfigIni();
        guitest::DemoDisks::TearDown();
    }

    QString Path(const char* relative) const { return m_tree.path() + '/' + QString::fromLatin1(relative); }

    // Sets [group] key of the program's UIConfig.ini and reloads the merged configuration.
    void SetConfig(const QString& group, const QString& key, const QVariant& value) {
        CBPIniParser* config = CUIPublic::GetConfigIni();
        ASSERT_NE(config, nullptr);
        if (value.type() == QVariant::Size) {
            config->SetSize(key, value.toSize(), group, QString());
        } else if (value.type() == QVariant::Bool) {
            config->SetBool(key, value.toBool(), group, QString());
        } else {
            config->SetString(key, value.toString(), group, QString());
        }
        CUIPublic::ReloadConfigIni();
    }

    // A text value under HKEY_LOCAL_MACHINE.
    static void SetRegString(const char* path, const char* name, const char* text) {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text), DWORD(std::strlen(text) + 1));
        RegCloseKey(key);
    }

    // The OEM tag of the installation (empty: none).
    static void SetOemTag(const char* tag) {
        SetRegString("Software\\VARNOK\\KSV\\Version", "OEM", tag);
        CUIPublic::ReloadConfigIni();
    }

    // Queues one operation (a new label for the system disk's first partition).
    void QueueOneOperation() {
        guitest::AnswerModals([](QWidget* window, const QString&) {
            if (auto* edit = window ? window->findChild<QLineEdit*>(QStringLiteral("label")) : nullptr)
                edit->setText(QStringLiteral("DATA"));
            return 1;
        });
        IOperationController* controller = CUIPublic::GetController(QStringLiteral("20_CPartitionLabelController"));
        ASSERT_NE(controller, nullptr);
        Model()->SetSelectedItem(Entry(0, 0));
        CMomPtr<IOperation> creator(controller->DoUI(nullptr));
        ASSERT_TRUE(creator);
        ASSERT_EQ(Manager()->AddPendingOperation(creator.Get(), true), 0);
        guitest::RefuseModals();
    }

    QStringList Log() {
        std::lock_guard<std::mutex> hold(m_recordLock);
        return m_log;
    }
    QStringList Links() {
        std::lock_guard<std::mutex> hold(m_recordLock);
        return m_links;
    }
    QStringList Programs() {
        std::lock_guard<std::mutex> hold(m_recordLock);
        return m_programs;
    }
    // The usage events sent, each as "Activity" or "Activity Attribute" (window "Home" left out).
    QStringList Events() const {
        QStringList events;
        for (const onlinetest::Pairs& pairs : m_stats.Events()) {
            QMap<QString, QString> keys;
            for (const auto& pair : pairs) keys.insert(pair.first, pair.second);
            QString text = keys.value("Activity");
            if (keys.value("Window") != QLatin1String("Home")) text = keys.value("Window") + ':' + text;
            if (keys.contains("Attribute")) text += ' ' + keys.value("Attribute");
            events << text;
        }
        return events;
    }

    void ClearRecords() {
        m_stats.Clear();
        std::lock_guard<std::mutex> hold(m_recordLock);
        m_log.clear();
        m_links.clear();
        m_programs.clear();
        m_modals.clear();
    }
    // Whether the desktop "opens" the links handed to it.
    void SetLinksOpen(bool open) { m_linksOpen = open; }

    // Answers modal runs with `answer` and records their texts.
    void AnswerModals(int answer) {
        guitest::AnswerModals([this, answer](QWidget*, const QString& text) {
            std::lock_guard<std::mutex> hold(m_recordLock);
            m_modals << text;
            return answer;
        });
    }
    QStringList Modals() {
        std::lock_guard<std::mutex> hold(m_recordLock);
        return m_modals;
    }

private:
    QTemporaryDir m_tree;
    onlinetest::StatRecorder m_stats;
    QString m_oldCwd;
    std::mutex m_recordLock;
    QStringList m_log;
    QStringList m_links;
    QStringList m_programs;
    QStringList m_modals;
    bool m_linksOpen = true;
};

}  // namespace mwtest
