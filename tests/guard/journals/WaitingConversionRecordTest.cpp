// While the record of an interrupted conversion waits beside a disk for the start's answer, nothing
// is written to that disk: every operation that writes on it is refused in words naming the record
// when it is chosen (what only reads the disk stays offered), one queued before the record appeared
// is refused at Apply and stays queued, and no byte of the disk changes. The start asks about such
// a record itself, so it is no file to move aside; a damaged one is, named as damaged.
#include <unistd.h>

#include <fstream>
#include <functional>

#include "BlockingFiles.h"
#include "ConversionRecovery.h"
#include "FileSystemKit.h"
#include "operations/ImageFixture.h"
#include "support/MissingTool.h"

using namespace imagetest;

namespace {
constexpr int64_t kMiB = 1 << 20;
constexpr int kDiskMiB = 64;
constexpr int64_t kFatStart = 2048, kFatSectors = 40960;

std::string S(const QString& text) { return text.toStdString(); }
}  // namespace

class WaitingConversionRecord : public ImageFixture {
protected:
    void SetUp() override {
        ImageFixture::SetUp();
        const std::string missing = copytest::MissingTool();
        if (!missing.empty()) DW_MISSING_TOOL() << missing << " is missing";
        m_data = m_disks + "/data.img";
        ASSERT_TRUE(copytest::MakeImage(S(m_data), kDiskMiB * kMiB, "label: dos\nstart=2048, size=40960, type=6\n"));
        std::string why;
        ASSERT_TRUE(copytest::MakeFileSystem(S(m_data), kFatStart * 512, kFatSectors * 512, "fat16",
                                             copytest::SampleFiles(3, 2, 16 * 1024, true), "FAT", &why))
            << why;
        UseDisks({m_data});
    }

    // The record a conversion of disk 0 saves before its first write and adds to before two file
    // changes, left as a kill leaves it. *firstPartEnd: where the parts added begin.
    QString SaveRecord(std::streamoff* firstPartEnd = nullptr) {
        CConversionJournal journal;
        EXPECT_TRUE(journal.Attach(0));
        journal.Protect(0, 34);
        journal.NotePartition(kFatStart * 512, kFatSectors * 512);
        EXPECT_TRUE(journal.Save());
        if (firstPartEnd) *firstPartEnd = std::ifstream(journal.RecordPath(), std::ios::ate).tellg();
        EXPECT_TRUE(journal.ProtectContent({{kFatStart * 512, 64 * 1024}}));
        EXPECT_TRUE(journal.ProtectContent({{kFatStart * 512 + kMiB, 64 * 1024}}));
        return QString::fromStdString(journal.RecordPath());
    }

    std::string Hash() const { return copytest::Sha256(S(m_data), 0, kDiskMiB * kMiB); }

    static IManagerItem* Fat() {
        for (int i = 0; i < 4; ++i)
            if (IManagerItem* item = Entry(0, i))
                if (InterfaceCast<IPartitionEntry>(item)->GetStartSector() == kFatStart) return item;
        return nullptr;
    }
    static IManagerItem* FreeSpace() {
        for (int i = 0; i < 4; ++i)
            if (IManagerItem* item = Entry(0, i))
                if (InterfaceCast<IPartitionEntry>(item)->GetPartitionType() == 0) return item;
        return nullptr;
    }

    QString m_data;
};

// Chosen as the hub chooses them (the operation panel and the menus): each operation that writes
// on the disk is refused in words that name the record, nothing queued; what only reads it opens.
TEST_F(WaitingConversionRecord, EveryOperationThatWritesTheDiskIsRefusedWhenChosen) {
    const QString record = SaveRecord();
    ASSERT_EQ(ConversionRecordStateOf(0), ConversionRecordState::kWaiting);
    struct Case {
        const char* controller;
        std::function<IManagerItem*()> item;
        bool refused;
    };
    const Case cases[] = {
        {"07_CCreateController", FreeSpace, true},
        {"05_CDeletePartitionController", Fat, true},
        {"04_CFormatPartitionController", Fat, true},
        {"20_CPartitionLabelController", Fat, true},
        {"24_CSetActiveController", Fat, true},
        {"11_CWipePartitionController", Fat, true},
        {"010_CMoveResizeController", Fat, true},
        {"08_CConvMBR2GPTController", [] { return Disk(0); }, true},
        {"02_CCloneController", Fat, true},  // refused by its dialog, which chooses the disks
        {"31_CPartitionPropertiesController", Fat, false},
        {"32_CDiskPropertiesController", [] { return Disk(0); }, false},
    };
    const std::string before = Hash();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.controller);
        IManagerItem* item = c.item();
        ASSERT_NE(item, nullptr);
        ASSERT_TRUE(Controller(c.controller)->IsApplicable(item)) << "offered on the fixture";
        Current()->SetSelectedItem(item);
        QString said;
        WidgetKit::SetModalAnswerer([&](QWidget* window, const QString& text) {
            if (auto* kind = window->findChild<QComboBox*>("cloneKind"))
                kind->setCurrentIndex(kind->findData("partition"));
            said += text + '\n' + ShownReason(window) + '\n';
            return 0;
        });
        const int result = CUIPublic::AddOperation(QString::fromLatin1(c.controller), nullptr, false, false);
        if (c.refused) {
            EXPECT_EQ(result, -8);
            EXPECT_TRUE(said.contains("Nothing can be written to disk 0") && said.contains(record)) << S(said);
        } else {
            EXPECT_FALSE(said.contains(record)) << S(said);
        }
        EXPECT_EQ(Manager()->GetCount(), 0);
    }
    // The move, resize, format and clone checks of the library refuse it too; the start's notice of
    // blocking files leaves it to the start's own question.
    EXPECT_TRUE(panelhost::BlockedDiskRefusal(0).contains(record));
    EXPECT_TRUE(panelhost::FindBlockingFiles().empty());
    EXPECT_EQ(Hash(), before);
}

// Queued while no record lay beside the disk, then a conversion's record appears (a conversion of
// another run that stopped): the apply is refused, naming it, the queue stays and nothing is written.
TEST_F(WaitingConversionRecord, AnOperationQueuedBeforeTheRecordAppearedIsRefusedAtApply) {
    AnswerWith({});
    ASSERT_EQ(AddOperation("04_CFormatPartitionController", Fat()), 0);
    ASSERT_EQ(AddOperation("05_CDeletePartitionController", Fat()), 0);
    const int queued = Manager()->GetCount();
    const std::string before = Hash();
    const QString record = SaveRecord();
    AnswerWith({});
    AddOperation("CApplyChangesController", nullptr);
    const PanelHost::ApplyReport report = PanelHost::LastApplyReport();
    EXPECT_NE(report.result, 0);
    EXPECT_TRUE(report.reason.contains(record)) << S(report.reason);
    EXPECT_EQ(Manager()->GetCount(), queued) << "the queue stays";
    EXPECT_EQ(Hash(), before) << "nothing written";
}

// A record damaged in a part with another after it is not taken up: named as blocking the disk,
// "damaged", with the offer to move it aside; no write refusal waits on it.
TEST_F(WaitingConversionRecord, ADamagedRecordIsNamedAsDamaged) {
    std::streamoff firstPartEnd = 0;
    const QString record = SaveRecord(&firstPartEnd);
    // A byte of the parts added, well before the last of them.
    std::fstream file(S(record), std::ios::in | std::ios::out | std::ios::binary);
    file.seekg(firstPartEnd + 100);
    const char was = char(file.get());
    file.seekp(firstPartEnd + 100);
    file.put(char(was ^ 0x10));
    file.close();
    EXPECT_EQ(ConversionRecordStateOf(0), ConversionRecordState::kDamaged);
    const std::vector<panelhost::BlockingFile> blocking = panelhost::FindBlockingFiles();
    ASSERT_EQ(blocking.size(), 1u);
    EXPECT_EQ(QString::fromStdString(blocking[0].path), record);
    EXPECT_TRUE(blocking[0].reason.contains("damaged")) << S(blocking[0].reason);
    EXPECT_TRUE(panelhost::WaitingRecordRefusal(0).isEmpty());
}
