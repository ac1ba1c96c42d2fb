// Texts and marks about disks and partitions: the disk identifier and the disk marks
// of the configuration, the entry of the file-system check, and the language rule the
// hub adds to the application's style sheet.
#include <QApplication>

#include "CBPIniParser.h"
#include "DeviceItems.h"
#include "DeviceModel.h"
#include "HubTestTree.h"

namespace {

// Builds disks and partitions as plain local objects and passes them to the hub's text, marking
// and checking functions. Stack completes a fake by adding the interface lookup and reference
// counting that its interfaces demand, while the fakes hold just the values a test sets. A
// partition reaches its disk through GetParent. Marks are kept in the configuration as disk
// identifiers, and the file-system check runs through a replaceable runner, so no window opens.
template <class T>
struct Stack final : T {
    using T::T;
    // Looks the name up in T::Interfaces, so an interface left out of that list cannot be reached
    // from the item.
    IObject* GetInterface(const char* name) override { return MomQueryInterface<T>(this, name); }
    // The counts are constant and nothing is deleted, as the objects live on the test's stack.
    uint32_t AddRefImpl() override { return 1; }
    uint32_t ReleaseImpl() override { return 1; }
    intptr_t Reserved(intptr_t) override { return 0; }
    const char* GetClassName() override { return "Stack"; }
};

// A disk whose identity is set through signature, guid and type; the other answers are fixed.
struct FakeDisk : IManagerItem, IDiskEntry, IDiskDeviceType {
    using Interfaces = MomInterfaces<IManagerItem, IDiskEntry, IDiskDeviceType>;
    IManagerItem* GetParent() override { return nullptr; }
    IManager* GetManager() override { return nullptr; }
    int64_t GetTotalSectors() override { return 0; }
    const char* GetDeviceName() override { return "\\\\.\\PHYSICALDRIVE0"; }
    const char* GetProductName() override { return nullptr; }
    int GetDiskKind() override { return 0; }
    bool HasSystemReserve() override { return false; }
    bool IsOnline() override { return true; }
    uint32_t GetSignature() override { return signature; }
    void GetDiskGuid(GUID* out) override { *out = guid; }
    void SetSignature(uint32_t value) override { signature = value; }
    int GetDiskNumber() override { return 0; }
    bool IsReadOnly() override { return false; }
    bool IsVirtualDisk() override { return false; }
    unsigned GetBytesPerSector() override { return 512; }
    bool HostsVirtualDisk() override { return false; }
    bool IsUnsupported() override { return false; }
    int GetDiskType() override { return type; }
    uint32_t signature = 0;
    GUID guid{};
    // Decides which identifier DiskIdText uses: the signature for 4, the GUID for 2.
    int type = 4;
};

// A partition described by its disk, file-system code, skip mark and system mark, the values that
// decide whether it is checked.
struct FakePartition : IManagerItem, IFileSystemPartition, IFileSystemPartitionExtendInfo, IPartitionBootInfo {
    using Interfaces =
        MomInterfaces<IManagerItem, IFileSystemPartition, IFileSystemPartitionExtendInfo, IPartitionBootInfo>;
    FakePartition(IManagerItem* disk, int code, bool skipped, bool system)
        : parent(disk), fileSystem(code), skip(skipped), isSystem(system) {}
    IManagerItem* GetParent() override { return parent; }
    IManager* GetManager() override { return nullptr; }
    const char* GetLabel() override { return nullptr; }
    int GetFileSystemType() override { return fileSystem; }
    bool IsUnrecognized() override { return false; }
    int64_t GetUsedSectors() override { return 0; }
    unsigned GetSectorsPerCluster() override { return 8; }
    bool IsLdmVolume() override { return false; }
    int64_t GetVolumeSize() override { return 0; }
    bool IsCheckSkipped() override { return skip; }
    unsigned GetStatusFlags() override { return 0; }
    int64_t GetMinimumSectors() override { return 0; }
    int64_t GetMaximumSize() override { return 0; }
    void GetVolumeGuid(GUID* out) override { *out = GUID{}; }
    bool IsSystem() override { return isSystem; }
    void SetSystem(bool value) override { isSystem = value; }
    bool IsBoot() override { return false; }
    void SetBoot(bool) override {}
    void SetArcFlag(int) override {}
    int GetArcFlag() override { return 0; }
    IManagerItem* parent;
    int fileSystem;
    bool skip;
    bool isSystem;
};

class ItemTextsTest : public HubTestTree {
protected:
    void TearDown() override {
        // The runner is static and may refer to a test's local variables, so it must not outlive
        // the test.
        CUIPublic::SetFileSystemCheckRunner(nullptr);
        HubTestTree::TearDown();
    }
};

TEST_F(ItemTextsTest, DiskIdentifiers) {
    Stack<FakeDisk> disk;
    Stack<FakePartition> partition(&disk, 4, false, false);
    disk.signature = 0x0012ABCD;
    // Lower-case hex without leading zeros: 0x0012ABCD becomes 12abcd.
    EXPECT_EQ(DiskIdText(&disk), "12abcd");
    // A partition answers with the identifier of its parent disk.
    EXPECT_EQ(DiskIdText(&partition), "12abcd");
    disk.signature = 0x80000001u;
    // With the top bit set, the value must still print as unsigned.
    EXPECT_EQ(DiskIdText(&disk), "80000001");
    disk.type = 2;
    disk.guid = GUID{1, 2, 3, {4, 5, 6, 7, 8, 9, 0x0A, 0x0B}};
    // No part is padded, so the eight bytes 4 to 0x0B give one digit each: 456789ab.
    EXPECT_EQ(DiskIdText(&disk), "1-2-3-456789ab");
    EXPECT_EQ(DiskIdText(nullptr), "");
}

TEST_F(ItemTextsTest, DiskMarks) {
    Write("res/UIConfig.ini", "[QuickPartition]\nmarkedDisk=\n");
    MakeHub();
    Stack<FakeDisk> a1, b2, c3;
    a1.signature = 0xa1;
    b2.signature = 0xb2;
    c3.signature = 0xc3;
    CBPIniParser* config = CUIPublic::GetConfigIni();
    // Reads the stored list on each call, so every check sees the configuration and not a copy.
    auto pending = [&] { return config->GetString("pendingMarkedDisk", "QuickPartition"); };

    // False adds the disk and true removes it. The first entry gets no separator in front.
    CUIPublic::UpdatePendingMarkedDisk(&c3, false);
    EXPECT_EQ(pending(), "c3");
    config->SetString("pendingMarkedDisk", "a1|b2|a1", "QuickPartition");
    CUIPublic::UpdatePendingMarkedDisk(&a1, true);
    // Removing takes out each occurrence of a1, not just the first, and leaves no stray bar.
    EXPECT_EQ(pending(), "b2");
    config->SetString("pendingMarkedDisk", "a1|b2|a1", "QuickPartition");
    CUIPublic::UpdatePendingMarkedDisk(&b2, true);
    // Taking out the middle entry joins its neighbours with a single bar and keeps the duplicates.
    EXPECT_EQ(pending(), "a1|a1");
    CUIPublic::ClearPendingMarkedDisks();
    EXPECT_EQ(pending(), "");

    CUIPublic::MarkDisk(&a1, false);
    CUIPublic::MarkDisk(&a1, false);
    // Marking the same disk twice stores it twice; duplicates are not filtered.
    EXPECT_EQ(config->GetString("markedDisk", "QuickPartition"), "a1|a1");
    EXPECT_TRUE(Read("res/UIConfig.ini").contains("markedDisk=a1|a1"));
}

TEST_F(ItemTextsTest, TheFileSystemCheckIsGivenFatAndNtfsPartitionsOnly) {
    MakeHub();
    Stack<FakeDisk> disk;
    Stack<FakePartition> ntfs(&disk, 4, false, false);
    Stack<FakePartition> ext4(&disk, 22, false, false);
    // The skip mark leaves out an ordinary partition but not a system one, so this one is passed
    // over and the next is checked.
    Stack<FakePartition> skippedData(&disk, 3, true, false);
    Stack<FakePartition> skippedSystem(&disk, 1, true, true);

    CUIPublic::FileSystemCheckRecords nothingToCheck{{&ext4, false}, {&skippedData, false}, {nullptr, false}};
    // With no candidate left the answer is true. A null item is passed over like an unsuitable
    // one.
    EXPECT_TRUE(CUIPublic::CheckFileSystems(nothingToCheck, nullptr));

    // No check window: nothing stands in the way, and no record is touched.
    CUIPublic::FileSystemCheckRecords records{{&ntfs, false}, {&ext4, false}, {&skippedSystem, false}};
    EXPECT_TRUE(CUIPublic::CheckFileSystems(records, nullptr));
    EXPECT_EQ(records, CUIPublic::FileSystemCheckRecords({{&ntfs, false}, {&ext4, false}, {&skippedSystem, false}}));

    // The window is given the candidates; their results land in the caller's own records,
    // the other records keep their flags, and only a checked partition's failure answers false.
    QString title;
    QList<IManagerItem*> shown;
    bool allGood = true;
    // The runner gets a list of its own holding the candidates, and reports by setting each
    // record's flag.
    CUIPublic::SetFileSystemCheckRunner([&](CUIPublic::FileSystemCheckRecords& list, QWidget*, const QString& t) {
        title = t;
        shown.clear();
        for (auto& record : list) {
            shown << record.first;
            record.second = allGood;
        }
    });
    records = {{&ntfs, false}, {&ext4, false}, {&skippedSystem, false}};
    // The unchecked ext4 record keeps its false and does not spoil the result.
    EXPECT_TRUE(CUIPublic::CheckFileSystems(records, nullptr));
    EXPECT_EQ(title, "Check volume");
    EXPECT_EQ(shown, QList<IManagerItem*>({&ntfs, &skippedSystem}));
    EXPECT_EQ(records, CUIPublic::FileSystemCheckRecords({{&ntfs, true}, {&ext4, false}, {&skippedSystem, true}}));
    allGood = false;
    // All flags start true, so the two that turn false were written by the check, and ext4 shows
    // its flag untouched.
    records = {{&ntfs, true}, {&ext4, true}, {&skippedSystem, true}};
    EXPECT_FALSE(CUIPublic::CheckFileSystems(records, nullptr));
    EXPECT_EQ(records, CUIPublic::FileSystemCheckRecords({{&ntfs, false}, {&ext4, true}, {&skippedSystem, false}}));
    // A window that drops a partition has not checked it.
    CUIPublic::SetFileSystemCheckRunner([](CUIPublic::FileSystemCheckRecords& list, QWidget*, const QString&) {
        list.removeLast();
        for (auto& record : list) record.second = true;
    });
    // The runner sets every record it kept to true, so the false comes from the dropped one alone.
    EXPECT_FALSE(CUIPublic::CheckFileSystems(records, nullptr));
}

TEST_F(ItemTextsTest, EachLanguageChangeAppendsOneFontRule) {
    Write("res/langind.ini", "[English]\nfont=Segoe UI\n[Evil]\nfont=x\";} QWidget{background:red\n");
    MakeHub();
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    // Keeps the style sheet for restoring at the end, as the application object is shared with
    // other tests.
    const QString before = app->styleSheet();
    CUIPublic::SetApplicationLanguage(app);
    const QString rule = QStringLiteral("*{font-size:14px;font-family:\"Segoe UI\";}");
    EXPECT_EQ(app->styleSheet(), before + rule);
    // A null argument stands for the running application. The second rule follows the first, so
    // rules add up and do not replace each other.
    CUIPublic::SetApplicationLanguage(nullptr);
    EXPECT_EQ(app->styleSheet(), before + rule + rule);
    // A font name that would break out of the rule is not used.
    SetRegString(HKEY_CURRENT_USER, "Software\\VARNOK\\KSV", "Language", "Evil");
    CUIPublic::SetApplicationLanguage(nullptr);
    EXPECT_FALSE(app->styleSheet().contains("background:red"));
    app->setStyleSheet(before);
}

}  // namespace
