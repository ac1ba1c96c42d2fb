/*
 * Asks which partition to merge with and which folder takes the second partition's files, and
 * accepts only a merge that passes its checks. Choosing a partner runs Describe, which works out
 * the pair's order, stores the grow refusal and the size of the files, and fills in the texts.
 * Check, set as the dialog's validator, relies on those stored values, so Describe has to run
 * after each change of partner. Run hands back the chosen partner.
 */
#include "CMergeDialog.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>

#include "ConvertStaging.h"
#include "FatGrowRule.h"
#include "FileSystemResize.h"
#include "MergeFiles.h"
#include "ItemFacts.h"
#include "MergeRules.h"
#include "SizeFormat.h"
#include "TargetText.h"

namespace panelhost {

namespace {
// A folder name every file system of a merge takes.
bool IsFolderName(const QString& name) {
    // The name also has to suit the strictest file system, hence no trailing dot or space and a
    // length well below 255.
    if (name.isEmpty() || name.size() > 200 || name == QLatin1String(".") || name == QLatin1String("..") ||
        name.endsWith(QLatin1Char(' ')) || name.endsWith(QLatin1Char('.')))
        return false;
    for (const QChar c : name)
        if (c.unicode() < 0x20 || QStringLiteral("/\\:*?\"<>|").contains(c)) return false;
    return true;
}

// An item that is not a partition counts as sector 0 here and in EndOf.
int64_t StartOf(IManagerItem* item) {
    auto* entry = Facet<IPartitionEntry>(item);
    return entry ? entry->GetStartSector() : 0;
}
int64_t EndOf(IManagerItem* item) {
    auto* entry = Facet<IPartitionEntry>(item);
    return entry ? entry->GetStartSector() + entry->GetSectorCount() : 0;
}
}  // namespace

// An empty result means the first partition may grow. File systems other than FAT get no objection
// here.
QString CMergeDialog::GrowRefusal(IManagerItem* first, IManagerItem* second) {
    const int fileSystem = FileSystemOf(first);
    if (fileSystem != devmodel::kFsFat16 && fileSystem != devmodel::kFsFat32) return QString();
    const int64_t sector = SectorSizeOf(first);
    // Runs from the first partition's start to the second's end, so a gap between them counts too.
    // With 512-byte sectors, a start at 2048 and an end at 616448 give 614400 sectors, or 300 MiB.
    const uint64_t merged = uint64_t(EndOf(second) - StartOf(first)) * uint64_t(sector);
    auto* extend = Facet<IFileSystemPartitionExtendInfo>(first);
    const QString rule =
        FatGrowRule::WhyNot(fileSystem, extend ? uint64_t(extend->GetSectorsPerCluster()) * sector : 0, merged);
    if (!rule.isEmpty()) return rule;
    // Asked over the merged length: the file system is only read.
    const moveresize::ResizeLimits limits =
        moveresize::QueryResizeLimits({DiskNumberOf(first), uint64_t(StartOf(first) * sector), merged, fileSystem});
    if (!limits.resizable) return limits.reason;
    if (merged < limits.minimumBytes)
        return tr("This FAT file system can only be resized to %1 or more here; the merged partition would have %2.")
            .arg(FormatSize(int64_t(limits.minimumBytes)), FormatSize(int64_t(merged)));
    // A maximum of 0 sets no upper limit.
    if (limits.maximumBytes && merged > limits.maximumBytes)
        return tr("At its cluster size this FAT file system can grow to %1; the merged partition would have %2.")
            .arg(FormatSize(int64_t(limits.maximumBytes)), FormatSize(int64_t(merged)));
    return QString();
}

// Disk number and start sector, such as "0:2048"; empty for an item that is not a partition.
QString CMergeDialog::KeyOf(IManagerItem* partition) {
    auto* entry = Facet<IPartitionEntry>(partition);
    return entry ? QStringLiteral("%1:%2").arg(DiskNumberOf(partition)).arg(entry->GetStartSector()) : QString();
}

CMergeDialog::CMergeDialog(QWidget* parent, IManagerItem* partition, std::vector<IManagerItem*> partners)
    : COperationDialog(parent, "MergeDialog", tr("Merge"), partition),
      m_partition(partition),
      m_partners(std::move(partners)) {
    AddTargetLine(partition);
    m_with = new QComboBox(this);
    m_with->setObjectName(QStringLiteral("mergeWith"));
    // Items go in in the order of m_partners, because Partner uses the box's index to pick from
    // that list.
    for (IManagerItem* partner : m_partners) m_with->addItem(TargetDescription(partner), KeyOf(partner));
    m_folder = new QLineEdit(this);
    m_folder->setObjectName(QStringLiteral("mergeFolder"));
    AddRow(tr("Merge with:"), m_with);
    AddRow(tr("Folder for its files:"), m_folder);
    m_what = AddText(QString());
    AddText(
        tr("The partitions become one. Nothing is deleted: the files of the second partition are kept in "
           "the folder."));
    SetMainButton(CBPPopWnd::Ok, tr("Merge"));
    // Connected only after the box is filled: adding the first item already changes the index, and
    // Describe needs the folder field and the text made above. The direct call then covers the
    // first choice.
    connect(m_with, qOverload<int>(&QComboBox::currentIndexChanged), this, [this] { Describe(); });
    Describe();
    SetValidator([this] { return Check(); });
}

// Null when nothing is selected, as with an empty partner list.
IManagerItem* CMergeDialog::Partner() const {
    const int index = m_with->currentIndex();
    return index >= 0 && size_t(index) < m_partners.size() ? m_partners[size_t(index)] : nullptr;
}

QString CMergeDialog::Folder() const { return m_folder->text().trimmed(); }

void CMergeDialog::Describe() {
    IManagerItem* partner = Partner();
    if (!partner) return;
    IManagerItem* first = FirstOfPair(m_partition, partner);
    IManagerItem* second = SecondOfPair(m_partition, partner);
    // Asking for the limits reads the file system, so the answer is kept for Check instead of
    // being fetched at each validation.
    m_growRefusal = GrowRefusal(first, second);
    m_secondBytes = MergeFileBytes(second);
    const QString label = LabelOf(second).trimmed();
    // Each change of partner replaces the folder name, including one the user typed. A label that
    // is no valid folder name gives way to the default.
    m_folder->setText(IsFolderName(label) ? label : tr("Merged partition"));
    m_what->setText(
        tr("%1 keeps its place and file system and grows over %2. The files of %2 (%3) are copied "
           "into the folder; %1 has %4 free.")
            .arg(TargetName(first), TargetName(second), FormatSize(m_secondBytes), FormatSize(FreeBytesOf(first))));
}

// Returns the first objection, or an empty text when the merge can go ahead.
QString CMergeDialog::Check() const {
    IManagerItem* partner = Partner();
    if (!partner) return tr("Choose the partition to merge with.");
    if (!IsFolderName(Folder()))
        return tr("The folder's name cannot hold / \\ : * ? \" < > |, end with a dot or a space, or be empty.");
    IManagerItem* first = FirstOfPair(m_partition, partner);
    IManagerItem* second = SecondOfPair(m_partition, partner);
    if (!m_growRefusal.isEmpty()) return m_growRefusal;
    // The files are copied while the first partition still has its old size, so they must fit its
    // present free space.
    if (MergeRoomNeeded(m_secondBytes) > FreeBytesOf(first))
        return tr("The files of %1 (%2) do not fit the free space of %3 (%4).")
            .arg(TargetName(second), FormatSize(m_secondBytes), TargetName(first), FormatSize(FreeBytesOf(first)));
    const ConvertStaging staging = StagingFor(DiskNumberOf(first), UsedBytesOf(second), QStringLiteral(".merge"), 0);
    if (!staging.Enough())
        return tr("Not enough free space beside the disk image for the write record: %1 are needed, %2 are free.")
            .arg(FormatSize(staging.needed), FormatSize(staging.available));
    return QString();
}

// Null when the dialog was not accepted; otherwise one of the pointers passed to the constructor.
IManagerItem* CMergeDialog::Run() { return COperationDialog::Run() ? Partner() : nullptr; }

}  // namespace panelhost
