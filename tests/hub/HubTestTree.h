// A throw-away program tree for the hub's tests: bin/ (made the current directory), res/,
// multi/, registry/ and log/ in a temporary folder, with the platform layer, the widget
// library and the log pointed at it; optionally the hub instance installed over it.
#pragma once

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <platform/WinHost.h>
#include <platform/WinRegistry.h>
#include <platform/WinSync.h>

#include "CUIPublic.h"
#include "LogWriter.h"
#include "ModalSeam.h"
#include "Util.h"

class HubTestTree : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        m_oldCwd = QDir::currentPath();
        for (const char* sub : {"bin", "res", "multi", "registry", "log", "objects"})
            ASSERT_TRUE(QDir(m_dir.path()).mkpath(QString::fromLatin1(sub)));
        ASSERT_TRUE(QDir::setCurrent(Path("bin")));
        Util::setProgramFolder(Path("bin"));
        platform::SetRegistryFolder(Path("registry").toStdString());
        platform::SetNamedObjectFolder(Path("objects").toStdString());
        platform::SetHostProfile(platform::HostProfile());
        CLogWriter::SetLogFile(Path("log/diskwright.log").toStdString());
        SetExecutablePathForTests(Path("bin/diskwright"));
    }

    void TearDown() override {
        CUIPublic::SetInstanceForTests(nullptr);
        m_hub.reset();
        WidgetKit::SetModalAnswerer(nullptr);
        CLogWriter::SetCaptureHook(nullptr);
        CLogWriter::SetLogFile(std::string());
        SetExecutablePathForTests(QString());
        platform::ResetHostProfile();
        Util::setProgramFolder(QString());
        QDir::setCurrent(m_oldCwd);
    }

    // Absolute path of a file or folder of the tree ("res/UIConfig.ini").
    QString Path(const QString& relative) const { return m_dir.path() + '/' + relative; }

    void Write(const QString& relative, const QByteArray& text) {
        QDir().mkpath(QFileInfo(Path(relative)).absolutePath());
        QFile file(Path(relative));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
    }

    QByteArray Read(const QString& relative) const {
        QFile file(Path(relative));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Writes a string value under HKEY_LOCAL_MACHINE or HKEY_CURRENT_USER.
    static void SetRegString(HKEY root, const char* key, const char* name, const char* value) {
        HKEY handle = nullptr;
        ASSERT_EQ(
            RegCreateKeyExA(root, key, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &handle, nullptr),
            ERROR_SUCCESS);
        ASSERT_EQ(RegSetValueExA(handle, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value),
                                 static_cast<DWORD>(std::strlen(value) + 1)),
                  ERROR_SUCCESS);
        RegCloseKey(handle);
    }

    // Builds the hub over the tree as it is now and installs it.
    CUIPublic* MakeHub() {
        CUIPublic::SetInstanceForTests(nullptr);
        m_hub.reset();
        m_hub = std::make_unique<CUIPublic>();
        CUIPublic::SetInstanceForTests(m_hub.get());
        return m_hub.get();
    }

    QTemporaryDir m_dir;
    QString m_oldCwd;
    std::unique_ptr<CUIPublic> m_hub;
};
