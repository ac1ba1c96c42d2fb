// The faults of the operations that write, through the controllers, the queue and the apply on
// images made by the real tools: labels that look like options, a plan the disk does not match,
// file systems offered for sizes their tools refuse, GPT entries that lost their names, and
// progress that stayed at nothing until the end.
#include <QLabel>

#include <vector>

#include "../operations/ImageFixture.h"
#include "../support/MissingTool.h"
#include "platform/WriteRecord.h"
#include "writer/InPlaceErrors.h"

using namespace imagetest;

namespace {
constexpr int64_t kMiB = 1 << 20;

// The fields sgdisk -i shows for one partition.
std::map<QString, QString> GptEntry(const QString& image, int number) {
    const ToolResult r = RunTool(QStringLiteral("sgdisk"), {QStringLiteral("-i"), QString::number(number), image});
    std::map<QString, QString> fields;
    for (const QString& line : r.output.split('\n', Qt::SkipEmptyParts)) {
        const int colon = line.indexOf(':');
        if (colon > 0) fields[line.left(colon).trimmed()] = line.mid(colon + 1).trimmed();
    }
    return fields;
}

std::vector<int64_t> g_progress;
int RecordProgress(MomProgressRecord* record, void*) {
    if (record && record->stage == kStageTaskProgress) g_progress.push_back(record->value);
    return 0;
}
}  // namespace

class OperationFaults : public ImageFixture {
protected:
    void SetUp() override {
        ImageFixture::SetUp();
        for (const char* tool : {"sfdisk", "sgdisk", "blkid", "mkfs.fat", "mkntfs", "mkfs.ext4"})
            if (RunTool(QStringLiteral("which"), {QString::fromLatin1(tool)}).exitCode != 0 &&
                RunTool(QStringLiteral("test"), {QStringLiteral("-x"), QStringLiteral("/usr/sbin/") + tool}).exitCode !=
                    0)
                DW_MISSING_TOOL() << tool << " is missing";
    }

    // A 128 MiB MBR image with one 64 MiB partition at 1 MiB holding the file system.
    QString MakeDiskWith(const QString& name, const QString& kind, const QString& label) {
        const QString image = MakeImage(name, 128, "label: dos\nstart=2048, size=131072, type=7\n");
        QStringList args;
        if (kind == "ntfs") {
            const QString part = m_dir.path() + "/part.img";
            EXPECT_EQ(RunTool("truncate", {"-s", QString::number(64 * kMiB), part}).exitCode, 0);
            EXPECT_EQ(RunTool("mkntfs", {"-F", "-Q", "-q", "-p", "2048", "-L", label, part}).exitCode, 0);
            EXPECT_EQ(
                RunTool("dd", {"if=" + part, "of=" + image, "bs=1M", "seek=1", "conv=notrunc,sparse", "status=none"})
                    .exitCode,
                0);
            QFile::remove(part);
        } else if (kind == "ext4") {
            EXPECT_EQ(RunTool("mkfs.ext4", {"-q", "-F", "-L", label, "-E", "offset=1048576", image, "65536k"}).exitCode,
                      0);
        } else {
            EXPECT_EQ(RunTool("mkfs.fat", {"-F", "32", "-n", label, "--offset", "2048", image, "65536"}).exitCode, 0);
        }
        return image;
    }

    PanelHost::ApplyReport Apply() {
        AnswerWith({});
        AddOperation("CApplyChangesController", nullptr);
        return PanelHost::LastApplyReport();
    }
};

// Labels that the label tools would read as options are labels: after the apply blkid reads
// them (FAT in upper case, as Windows keeps it), the NTFS serial is what it was, and the plan
// matched.
TEST_F(OperationFaults, LabelsThatLookLikeOptionsStayLabels) {
    const struct {
        const char* kind;
        const char* label;
        const char* found;
    } cases[] = {
        {"fat32", "-r", "-R"}, {"ntfs", "--new-serial", "--new-serial"}, {"ext4", "-r", "-r"}, {"ntfs", "-f", "-f"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.kind) + " " + c.label);
        const QString image = MakeDiskWith(QStringLiteral("label-%1.img").arg(c.kind), c.kind, "OLD");
        const QString serial = Probe(image, kMiB)["UUID"];
        UseDisks({image});
        AnswerWith({{"label", QString::fromUtf8(c.label)}});
        ASSERT_EQ(AddOperation("20_CPartitionLabelController", Entry(0, 0)), 0);
        const PanelHost::ApplyReport report = Apply();
        EXPECT_EQ(report.result, 0) << report.reason.toStdString();
        auto found = Probe(image, kMiB);
        EXPECT_EQ(found["LABEL"].toStdString(), c.found);
        EXPECT_EQ(found["UUID"], serial);
        CDiskPartInfo now;
        GetDiskPartInfo(now, Disk(0), false);
        EXPECT_EQ(now.partitions[0].label.toStdString(), c.found);
    }
}

// A written partition that does not hold what the plan says fails its operation with the
// reason in words, the operations after it do not run, and a label change is put back; a plan
// the views changed after more was queued fails the apply when the disk reads back; what a
// plan cannot know (used space) fails nothing.
TEST_F(OperationFaults, PlanDisagreeingWithTheDiskFails) {
    enum What { kLabel, kWipe, kLastPlan, kUsedSpace };
    const struct {
        What what;
        int partitionsAfter;  // the create queued after it ran, or not
    } cases[] = {{kLabel, 1}, {kWipe, 1}, {kLastPlan, 2}, {kUsedSpace, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.what));
        const QString image = MakeDiskWith(QStringLiteral("plan-%1.img").arg(int(c.what)), "fat32", "OLD");
        UseDisks({image});
        const QByteArray before = RunTool("sha256sum", {image}).output.left(64).toLatin1();
        if (c.what == kWipe) {
            AnswerWith({});
            ASSERT_EQ(AddOperation("11_CWipePartitionController", Entry(0, 0)), 0);
        } else {
            AnswerWith({{"label", "NEW"}});
            ASSERT_EQ(AddOperation("20_CPartitionLabelController", Entry(0, 0)), 0);
        }
        // The plan of the first operation, as its own model holds it.
        std::vector<IPendingOperation*> queued;
        Manager()->GetOperations(queued, 0);
        ASSERT_EQ(queued.size(), 1u);
        IManagerItem* own = queued[0]->GetAffectedItem();
        AnswerWith({{"sizeMiB", 40}, {"fileSystem", int(devmodel::kFsFat32)}, {"label", "AFTER"}, {"letter", 0}});
        ASSERT_EQ(AddOperation("07_CCreateController", Entry(0, 1)), 0);
        // Another label, a file system where the wipe leaves none (the list says "Other" for a
        // partition whose file system it cannot name), the views' copy, more used space.
        if (c.what == kLabel) InterfaceCast<IFileSystemPartitionEditor>(own)->SetLabel("OTHER");
        if (c.what == kWipe) InterfaceCast<IFileSystemPartitionEditor>(own)->SetFileSystemType(devmodel::kFsUnknown);
        if (c.what == kLastPlan) InterfaceCast<IFileSystemPartitionEditor>(Entry(0, 0))->SetLabel("OTHER");
        if (c.what == kUsedSpace)
            InterfaceCast<IFileSystemPartitionExtendInfoEditor>(Entry(0, 0))->SetUsedSectors(1000);

        const PanelHost::ApplyReport report = Apply();
        EXPECT_EQ(SfdiskPartitions(image).size(), c.partitionsAfter);
        if (c.what == kUsedSpace) {
            EXPECT_EQ(report.result, 0) << report.reason.toStdString();
            continue;
        }
        EXPECT_EQ(report.result, inplace::failure::kFailVerify);
        EXPECT_TRUE(report.reason.contains("planned")) << report.reason.toStdString();
        if (c.what == kLabel) {
            EXPECT_EQ(RunTool("sha256sum", {image}).output.left(64).toLatin1(), before) << "the label was put back";
            EXPECT_TRUE(platform::FindInterruptedWrites().empty());
        }
    }
}

// The create and format dialogs offer only file systems whose tools accept the size, and keep
// OK disabled with the reason while the size does not suit the chosen one.
TEST_F(OperationFaults, DialogsOfferOnlyWhatFitsTheSize) {
    // 20 MiB of free space after an 11 MiB partition, and an 8 GiB partition.
    const QString small = MakeImage("small.img", 32, "label: dos\nstart=2048, size=22528, type=c\n");
    const QString large = MakeImage("large.img", 8300, "label: dos\nstart=2048, size=16777216, type=7\n");
    UseDisks({small, large});
    struct Seen {
        QStringList offered;
        QString reason;
    };
    auto look = [](const char* controller, IManagerItem* item, std::map<QString, QVariant> fields) {
        Seen seen;
        WidgetKit::SetModalAnswerer([&](QWidget* window, const QString&) {
            if (auto* box = window->findChild<QComboBox*>("fileSystem"))
                for (int i = 0; i < box->count(); ++i) seen.offered << box->itemText(i);
            for (const auto& [name, value] : fields) {
                if (auto* spin = window->findChild<QSpinBox*>(name)) spin->setValue(value.toInt());
                if (auto* box = window->findChild<QComboBox*>(name)) box->setCurrentIndex(box->findData(value));
            }
            if (auto* line = window->findChild<QLabel*>("id_opdlg_reason")) seen.reason = line->text();
            return 0;
        });
        EXPECT_EQ(AddOperation(controller, item), -8);
        WidgetKit::SetModalAnswerer({});
        return seen;
    };
    const Seen create = look("07_CCreateController", Entry(0, 1), {{"fileSystem", int(devmodel::kFsFat16)}});
    EXPECT_EQ(create.offered, QStringList({"NTFS", "EXT4", "FAT16", "Unformatted"})) << "no FAT32 in 20 MB";
    EXPECT_TRUE(create.reason.isEmpty());
    const Seen format = look("04_CFormatPartitionController", Entry(1, 0), {});
    EXPECT_EQ(format.offered, QStringList({"NTFS", "FAT32", "EXT4"})) << "no FAT16 on 8 GB";
    const Seen tooSmall =
        look("07_CCreateController", Entry(0, 1), {{"fileSystem", int(devmodel::kFsFat16)}, {"sizeMiB", 10}});
    EXPECT_EQ(tooSmall.reason.toStdString(), "FAT16 needs a partition of at least 16 MB.");
}

// A plain Create on a GPT disk made by sgdisk keeps the other entries' names, attributes and
// unique GUIDs, and the disk's GUID.
TEST_F(OperationFaults, GptEntriesKeepNamesAttributesAndGuids) {
    const QString image = MakeImage("names.img", 128, "label: gpt\n");
    ASSERT_EQ(RunTool("sgdisk",
                      {"-n", "1:2048:+16M", "-t", "1:ef00", "-c", "1:EFI system partition", "-A", "1:set:0", "-n",
                       "2:0:+32M", "-t", "2:0700", "-c", "2:Daten \u00e4", "-A", "2:set:62", "-A", "2:set:63", image})
                  .exitCode,
              0);
    const auto first = GptEntry(image, 1), second = GptEntry(image, 2);
    const QString disk =
        RunTool("sgdisk", {"-p", image}).output.section("Disk identifier (GUID):", 1).section('\n', 0, 0);
    UseDisks({image});
    AnswerWith({{"sizeMiB", 40}, {"fileSystem", int(devmodel::kFsFat32)}, {"label", ""}, {"letter", 0}});
    ASSERT_EQ(AddOperation("07_CCreateController", Entry(0, 2)), 0);
    EXPECT_EQ(Apply().result, 0);
    for (const auto& [number, before] : {std::pair<int, std::map<QString, QString>>{1, first}, {2, second}}) {
        const auto after = GptEntry(image, number);
        for (const char* field : {"Partition name", "Attribute flags", "Partition unique GUID", "First sector"})
            EXPECT_EQ(after.at(field), before.at(field)) << number << " " << field;
    }
    EXPECT_EQ(RunTool("sgdisk", {"-p", image}).output.section("Disk identifier (GUID):", 1).section('\n', 0, 0), disk);
    EXPECT_EQ(RunTool("sgdisk", {"-v", image}).exitCode, 0);
}

// A format and a label change report their progress from their steps as they run.
TEST_F(OperationFaults, ProgressComesFromTheSteps) {
    for (const char* controller : {"04_CFormatPartitionController", "20_CPartitionLabelController"}) {
        SCOPED_TRACE(controller);
        UseDisks({MakeDiskWith(QStringLiteral("progress-%1.img").arg(controller[0]), "ntfs", "OLD")});
        AnswerWith({{"fileSystem", int(devmodel::kFsNtfs)}, {"label", "NEW"}});
        ASSERT_EQ(AddOperation(controller, Entry(0, 0)), 0);
        g_progress.clear();
        EXPECT_EQ(Manager()->ExecuteOperations(&RecordProgress, nullptr), 0);
        ASSERT_GE(g_progress.size(), 4u);
        EXPECT_TRUE(std::is_sorted(g_progress.begin(), g_progress.end()));
        EXPECT_EQ(g_progress.back(), 1000);
        EXPECT_GT(std::count_if(g_progress.begin(), g_progress.end(), [](int64_t v) { return v > 0 && v < 1000; }), 1);
    }
}
