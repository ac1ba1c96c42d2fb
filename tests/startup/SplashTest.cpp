// The splash window and the start-up initialisation behind it: the dot cycle, the first
// device model over a disk table with a missing and a corrupt image reaching the main window
// while the splash waits, and the Windows PE server probe.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QTemporaryDir>
#include <QThread>

#include "CUIPublic.h"
#include "DeviceItems.h"
#include "HubFunctions.h"
#include "MainWinFixture.h"
#include "StartupTestKit.h"
#include "platform/DiskTable.h"
#include "platform/HiveFile.h"
#include "platform/WinFile.h"
#include "shell/startup/splash/CInitilize.h"
#include "shell/startup/splash/CSplashWin.h"
#include "shell/startup/splash/SplashRun.h"

namespace {

using startuptest::WriteFile;

TEST(Splash, TheDotsCycleThroughNoneOneTwoAndThree) {
    guitest::EnsureApp();
    CSplashWin splash(nullptr, Qt::WindowFlags());
    const QString base = QStringLiteral("Launching, please wait");
    ASSERT_NE(splash.DotLabel(), nullptr);
    EXPECT_EQ(splash.DotLabel()->text(), base);
    for (const char* expected : {".", "..", "...", "", "."}) {
        splash.slotTimeout();
        EXPECT_EQ(splash.DotLabel()->text(), base + QLatin1String(expected));
    }
    // Any other text starts the cycle again.
    splash.DotLabel()->setText(base + QStringLiteral("....."));
    splash.slotTimeout();
    EXPECT_EQ(splash.DotLabel()->text(), base);
    EXPECT_TRUE(splash.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_FALSE(splash.size().isEmpty());
}

class StartupInitialisation : public mwtest::MainWinFixture {
protected:
    // Disk number -> the start sectors of its allocated partitions.
    static QMap<int, QVector<int64_t>> Layout(IManager* model) {
        QVector<CDiskPartInfo> disks;
        BuildDiskPartInfoList(disks, model, true);
        QMap<int, QVector<int64_t>> layout;
        for (const CDiskPartInfo& disk : disks) {
            QVector<int64_t>& starts = layout[disk.diskNumber];
            for (const PartInfo& part : disk.partitions)
                if (part.partitionType != 0) starts << part.startSector;
        }
        return layout;
    }
};

TEST_F(StartupInitialisation, BuildsTheModelBehindTheSplashWithoutTheImagesItCannotRead) {
    const QMap<int, QVector<int64_t>> good = Layout(Model());
    ASSERT_EQ(good.size(), 3);
    // A missing image and one of random bytes with a GPT signature.
    QByteArray corrupt(1024 * 1024, '\x5a');
    corrupt[510] = '\x55';
    corrupt[511] = '\xaa';
    corrupt[450] = '\xee';
    corrupt.replace(512, 8, "EFI PART");
    WriteFile(DisksFolder() + "/corrupt.img", corrupt);
    QFile table(DisksFolder() + "/disks.ini");
    ASSERT_TRUE(table.open(QIODevice::Append));
    table.write("\n[Disk7]\nImage=missing.img\n[Disk8]\nImage=corrupt.img\n");
    table.close();
    platform::ReloadDiskTable();

    {
        CMainWin window(1);
        CUIPublic::SetMainWindow(&window);
        ShowSplashDlg();
        CUIPublic::SetMainWindow(nullptr);

        ASSERT_NE(GetStartupInitializer(), nullptr);
        IManager* model = Model();
        ASSERT_NE(model, nullptr);
        // The first model reached the window's listeners from the worker while the splash
        // kept the UI thread serving.
        EXPECT_EQ(window.FirstDiskCount(), 5);
        // The readable disks keep their partitions; the missing and the corrupt image show none.
        QMap<int, QVector<int64_t>> expected = good;
        expected[7];
        expected[8];
        EXPECT_EQ(Layout(model), expected);
        EXPECT_FALSE(GetStartupInitializer()->IsServer());
    }
    // The window is gone: a model change reaches nobody.
    Rebuild();
}

// The Windows PE server probe reads the installed Windows' SYSTEM hive on the partition
// flagged as holding Windows (the demo system disk's "Windows" volume).
class ServerProbe : public guitest::DemoDisks {
protected:
    void SetUp() override {
        guitest::DemoDisks::SetUp();
        ASSERT_TRUE(m_tree.isValid());
        IManagerItem* windows = nullptr;
        QVector<CDiskPartInfo> disks;
        BuildDiskPartInfoList(disks, Model(), true);
        for (const CDiskPartInfo& disk : disks)
            for (const PartInfo& part : disk.partitions)
                if (auto* boot = part.item ? InterfaceCast<IPartitionBootInfo>(part.item) : nullptr)
                    if (boot->IsBoot()) windows = part.item;
        ASSERT_NE(windows, nullptr);
        const char* path = Model()->GetVolumeManager()->GetVolumePath(windows);
        ASSERT_NE(path, nullptr);
        m_volumePath = path;
        ASSERT_TRUE(platform::FindVolumeByName(m_volumePath, nullptr));
    }

    // Writes a SYSTEM hive at the path below the volume ("\\" separated) with ProductType under
    // the control set, into the volume's file system: made on the private copy the path resolves
    // to, which the hive's commit writes back.
    void WriteHive(const std::string& relative, const char* controlSet, const std::string& productType) {
        for (size_t cut = relative.find('\\'); cut != std::string::npos; cut = relative.find('\\', cut + 1))
            if (!CreateDirectoryA((m_volumePath + relative.substr(0, cut)).c_str(), nullptr))
                ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS)) << relative.substr(0, cut);
        std::string file;
        ASSERT_TRUE(platform::ResolveWindowsPath(m_volumePath + relative, &file));
        QFile::remove(QString::fromStdString(file));
        ASSERT_EQ(platform::HiveFile::CreateEmpty(file, "SYSTEM"), 0u);
        DWORD error = 0;
        auto hive = platform::HiveFile::Open(file, true, &error);
        ASSERT_TRUE(hive);
        const std::string key = std::string(controlSet) + "\\Control\\ProductOptions";
        ASSERT_EQ(hive->CreateKey(key), 0u);
        if (!productType.empty()) {
            std::u16string text = QString::fromStdString(productType).toStdU16String();
            hive->SetValue(key, "ProductType", 1 /* REG_SZ */, text.c_str(), (text.size() + 1) * 2);
        }
        ASSERT_EQ(hive->Commit(), 0u);
    }
    // Removes a file and the folders above it that it leaves empty (as far as `depth` folders).
    void RemoveWithFolders(std::string relative, int depth) {
        DeleteFileA((m_volumePath + relative).c_str());
        for (int i = 0; i < depth && relative.rfind('\\') != std::string::npos; ++i) {
            relative.resize(relative.rfind('\\'));
            RemoveDirectoryA((m_volumePath + relative).c_str());
        }
    }

    QTemporaryDir m_tree;
    std::string m_volumePath;
};

TEST_F(ServerProbe, TheInstalledWindowsIsAServerWhenItsProductTypeSaysSo) {
    struct Row {
        const char* name;
        const char* folder;  // of the hive below the volume, empty for none
        const char* controlSet;
        std::string productType;
        bool server;
    };
    const Row rows[] = {
        {"a domain controller", "Windows\\System32\\config\\SYSTEM", "ControlSet001", "LanmanNT", true},
        {"a server", "Windows\\System32\\config\\SYSTEM", "ControlSet001", "ServerNT", true},
        {"a workstation", "Windows\\System32\\config\\SYSTEM", "ControlSet001", "WinNT", false},
        {"only the second control set", "Windows\\System32\\config\\SYSTEM", "ControlSet002", "ServerNT", true},
        {"an older Windows folder", "WinNT\\System32\\config\\SYSTEM", "ControlSet001", "LanmanNT", true},
        {"no product type", "Windows\\System32\\config\\SYSTEM", "ControlSet001", "", false},
        {"no product options", "Windows\\System32\\config\\SYSTEM", "Select", "ServerNT", false},
        // Longer than the reading buffer: only what fits is looked at, and nothing past it.
        {"a product type too long to read", "Windows\\System32\\config\\SYSTEM", "ControlSet001",
         std::string(300, 'x') + "ServerNT", false},
        {"no hive", "", "ControlSet001", "ServerNT", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RemoveWithFolders("WinNT\\System32\\config\\SYSTEM", 3);
        RemoveWithFolders("Windows\\System32\\config\\SYSTEM", 0);
        if (*row.folder) WriteHive(row.folder, row.controlSet, row.productType);
        EXPECT_EQ(IsServerSystemHive(m_volumePath.c_str()), row.server);
    }
    EXPECT_FALSE(IsServerSystemHive(nullptr));
}

TEST_F(ServerProbe, OnlyWindowsPeAsksTheInstalledWindows) {
    WriteHive("Windows\\System32\\config\\SYSTEM", "ControlSet001", "LanmanNT");
    CInitilize init;
    EXPECT_FALSE(init.IsServerInWinPE(Model())) << "outside Windows PE";

    // Windows PE comes from the program's configuration ("../res/UIConfig.ini").
    const QString oldCurrent = QDir::currentPath();
    QDir().mkpath(m_tree.filePath("bin"));
    QDir().mkpath(m_tree.filePath("res"));
    WriteFile(m_tree.filePath("res/UIConfig.ini"), "[Public]\nIsWinPE=true\n");
    const QString oldFolder = Util::programFolder();
    ASSERT_TRUE(QDir::setCurrent(m_tree.filePath("bin")));
    Util::setProgramFolder(m_tree.filePath("bin"));
    CUIPublic::ReloadConfigIni();
    ASSERT_NE(IsWinPE(), 0);
    EXPECT_TRUE(init.IsServerInWinPE(Model()));
    EXPECT_FALSE(init.IsServerInWinPE(nullptr));
    QDir::setCurrent(oldCurrent);
    Util::setProgramFolder(oldFolder);
    CUIPublic::ReloadConfigIni();
}

}  // namespace
