// A partition cloned into free space keeps its source's partition type (the MBR type byte, the
// GPT type GUID, and across styles the type that says the same: Linux stays Linux), as sfdisk
// reads it after Apply; the copy's new ext UUID is an RFC 4122 version-4 UUID.
#include "FileSystemKit.h"
#include "operations/ImageFixture.h"
#include "support/MissingTool.h"

using namespace imagetest;

namespace {
constexpr int64_t kMiB = 1 << 20;
constexpr char kLinuxGuid[] = "0FC63DAF-8483-4772-8E79-3D69D8477DE4";

struct TypeCase {
    const char* name;
    const char* sourceScript;  // one partition at 1 MiB of 40 MiB
    const char* kind;          // its file system
    const char* targetTable;   // the empty target disk's table
    const char* expectedType;  // sfdisk's type of the copy
};

class CloneKeepsType : public ImageFixture, public ::testing::WithParamInterface<TypeCase> {
protected:
    void SetUp() override {
        ImageFixture::SetUp();
        const std::string missing = copytest::MissingTool();
        if (!missing.empty()) DW_MISSING_TOOL() << missing << " is missing";
    }
};

// The key the clone dialog gives an item in its lists: "<disk>:<first sector>".
QString KeyOf(IManagerItem* item) {
    auto* entry = InterfaceCast<IPartitionEntry>(item);
    auto* disk = InterfaceCast<IDiskEntry>(item->GetParent());
    return QStringLiteral("%1:%2").arg(disk->GetDiskNumber()).arg(entry->GetStartSector());
}

// Whether the text is a version-4, variant-10 UUID ("xxxxxxxx-xxxx-4xxx-[89ab]xxx-xxxxxxxxxxxx").
bool IsVersion4(const std::string& uuid) {
    return uuid.size() == 36 && uuid[14] == '4' && std::string("89abAB").find(uuid[19]) != std::string::npos;
}
}  // namespace

TEST_P(CloneKeepsType, CopyHasItsSourcesTypeAndAVersion4Uuid) {
    const TypeCase c = GetParam();
    const QString source = MakeImage(QStringLiteral("source.img"), 64, c.sourceScript);
    const QString target = MakeImage(QStringLiteral("target.img"), 64, c.targetTable);
    std::string why;
    ASSERT_TRUE(copytest::MakeFileSystem(source.toStdString(), kMiB, 40 * kMiB, c.kind,
                                         copytest::SampleFiles(3, 3, 64 * 1024, std::string(c.kind) != "ntfs"), "SRC",
                                         &why))
        << why;
    UseDisks({source, target});
    IManagerItem* from = Entry(0, 0);
    IManagerItem* space = Entry(1, 0);
    ASSERT_TRUE(from && space);
    AnswerWith({{"cloneKind", "partition"}, {"cloneSource", KeyOf(from)}, {"cloneTarget", KeyOf(space)}});
    ASSERT_EQ(AddOperation("02_CCloneController", from), 0);
    AnswerWith({});
    EXPECT_EQ(AddOperation("CApplyChangesController", nullptr), -8);
    const PanelHost::ApplyReport report = PanelHost::LastApplyReport();
    ASSERT_EQ(report.result, 0);
    EXPECT_TRUE(report.differences.isEmpty()) << report.differences.toStdString();

    const QJsonArray copies = SfdiskPartitions(target);
    ASSERT_EQ(copies.size(), 1);
    EXPECT_EQ(copies[0].toObject().value("type").toString().toUpper().toStdString(),
              QString::fromLatin1(c.expectedType).toUpper().toStdString());
    if (std::string(c.kind) == "ext4") {
        const int64_t offset = copies[0].toObject().value("start").toVariant().toLongLong() * 512;
        const std::string uuid = copytest::Probe(target.toStdString(), offset).at("UUID");
        EXPECT_TRUE(IsVersion4(uuid)) << uuid;
        EXPECT_NE(uuid, copytest::Probe(source.toStdString(), kMiB).at("UUID"));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Styles, CloneKeepsType,
    ::testing::Values(
        TypeCase{"linuxGptToGpt", "label: gpt\nstart=2048, size=81920, type=0FC63DAF-8483-4772-8E79-3D69D8477DE4\n",
                 "ext4", "label: gpt\n", kLinuxGuid},
        TypeCase{"linuxMbrToGpt", "label: dos\nstart=2048, size=81920, type=83\n", "ext4", "label: gpt\n", kLinuxGuid},
        TypeCase{"linuxGptToMbr", "label: gpt\nstart=2048, size=81920, type=0FC63DAF-8483-4772-8E79-3D69D8477DE4\n",
                 "ext4", "label: dos\n", "83"},
        TypeCase{"fat32ChsTypeMbrToMbr", "label: dos\nstart=2048, size=81920, type=b\n", "fat32", "label: dos\n", "b"},
        TypeCase{"hiddenNtfsMbrToMbr", "label: dos\nstart=2048, size=81920, type=17\n", "ntfs", "label: dos\n", "17"}),
    [](const ::testing::TestParamInfo<TypeCase>& info) { return info.param.name; });
