/*
 * Puts a conversion plan into translated sentences for the confirmation dialog, without changing
 * the plan. ConversionPlanWords chooses the lines by the target style and, for GPT, by how the EFI
 * system partition comes about; DroppedPartitionWords describes one partition that is left out.
 * Both build on the small helpers for names, sizes and places.
 */
#include "ConversionPlanWords.h"

#include <QCoreApplication>

#include "DeviceItems.h"
#include "HubFunctions.h"
#include "SizeFormat.h"

namespace panelhost {

namespace {

// The context is the controller's, not one of this file's own, so the texts here are looked up
// beside those of the dialog they appear in.
QString Tr(const char* text) { return QCoreApplication::translate("CConvertDiskStyleController", text); }

QString FileSystemWord(int code) { return FileSystemTypeName(static_cast<uint8_t>(code), true); }

// "Partition 2 "BOOT" (FAT32, 100 MB)" or "C: "Windows" (NTFS, 39.90 GB)".
QString PartitionWords(const DiskStylePlanPartition& p, int ordinal) {
    // The ordinal shows only when there is no drive letter. Callers pass the index in
    // plan.partitions plus 1, so it counts the planned partitions and not the ones on the disk
    // today.
    QString name = p.driveLetter ? Tr("%1:").arg(QChar(p.driveLetter)) : Tr("Partition %1").arg(ordinal);
    if (!p.label.empty()) name += QStringLiteral(" \"%1\"").arg(QString::fromStdString(p.label));
    return Tr("%1 (%2, %3)").arg(name, FileSystemWord(p.fileSystem), FormatSize(p.length));
}

// "\Recovery (73 MB)", "\notes.txt (1 KB)", "\EFI\ubuntu (at least 5 MB)".
QString EntryWords(const DiskStylePlanDroppedEntry& e) {
    // The name is expected without a leading backslash, which the format adds. With bytesAtLeast
    // set the size is a lower bound, and the text says so.
    const QString size = FormatSize(static_cast<int64_t>(e.bytes));
    return Tr("\\%1 (%2)").arg(QString::fromStdString(e.name), e.bytesAtLeast ? Tr("at least %1").arg(size) : size);
}

// "\bootmgr, \Boot\BCD and 3 more".
QString FewNames(const std::vector<std::string>& names) {
    QStringList shown;
    // Up to four names are shown in full, while five become three "and 2 more". The text thus
    // never ends in "and 1 more", which would take the room of the name itself.
    const size_t most = names.size() <= 4 ? names.size() : 3;
    for (size_t i = 0; i < most; ++i) shown << QString::fromStdString(names[i]);
    QString text = shown.join(QStringLiteral(", "));
    if (names.size() > most) return Tr("%1 and %2 more").arg(text).arg(names.size() - most);
    // Reached when no name was left out: three names give "a, b and c", one stands alone, and an
    // empty list gives an empty text.
    if (shown.size() > 1) {
        const QString last = shown.takeLast();
        text = Tr("%1 and %2").arg(shown.join(QStringLiteral(", ")), last);
    }
    return text;
}

QString FileCount(size_t count) { return count == 1 ? Tr("1 file") : Tr("%1 files").arg(count); }

// Where a partition made in free space lies: "just before C: ...", "after ...", "at the start of
// the disk".
QString PlaceWords(const DiskStylePlan& plan, size_t index) {
    // The order of the tests sets the wording: a following partition marked boot wins over the one
    // before, and only index 0 without such a follower reads as the start of the disk. The
    // partition at index - 1 has the number index, counted from 1.
    const DiskStylePlanPartition* next = index + 1 < plan.partitions.size() ? &plan.partitions[index + 1] : nullptr;
    if (next && next->boot) return Tr("just before the Windows partition");
    if (index > 0) return Tr("after %1").arg(PartitionWords(plan.partitions[index - 1], int(index)));
    return Tr("at the start of the disk");
}

}  // namespace

QString DroppedPartitionWords(const DiskStylePlanDropped& d) {
    // Whatever is not the EFI system partition is worded as the Microsoft reserved one, so a
    // further kind among the dropped partitions would need words of its own here.
    const QString kind =
        d.gptKind == devmodel::kGptEfiSystem ? Tr("The EFI system partition") : Tr("The Microsoft reserved partition");
    const QString name = d.label.empty() ? kind : Tr("%1 \"%2\"").arg(kind, QString::fromStdString(d.label));
    QStringList lost;
    for (const DiskStylePlanDroppedEntry& e : d.lost) lost << EntryWords(e);
    // Entries that the plan counted without naming them become one last item of the list, after
    // the named ones.
    if (d.unlistedCount > 0) {
        const QString size = FormatSize(static_cast<int64_t>(d.unlistedBytes));
        const QString bytes = d.unlistedAtLeast ? Tr("at least %1").arg(size) : size;
        lost << (d.unlistedCount == 1 ? Tr("one more file or folder (%1)").arg(bytes)
                                      : Tr("%1 more files and folders (%2)").arg(d.unlistedCount).arg(bytes));
    }
    // Joined like a spoken list: two items give "a and b", three give "a, b and c". It stays empty
    // when nothing is listed, and the cases below then leave it out.
    QString lostWords;
    if (lost.size() == 1)
        lostWords = lost.front();
    else if (lost.size() > 1)
        lostWords =
            Tr("%1 and %2").arg(QStringList(lost.mid(0, lost.size() - 1)).join(QStringLiteral(", ")), lost.back());
    const QString replaced =
        Tr("Windows' boot files, which the BIOS boot files written to the Windows partition "
           "replace");
    // The cases run from the most to the least detailed: replaced boot files with or without other
    // losses, then listed losses, then the bare holdsFiles flag with the used size if that is
    // known. "Holds no files" is reached only when all of these fail.
    QString content;
    if (d.holdsReplacedBootFiles && !lost.isEmpty())
        content =
            Tr("holds %1, and %2, which %3 lost").arg(replaced, lostWords, lost.size() == 1 ? Tr("is") : Tr("are"));
    else if (d.holdsReplacedBootFiles)
        content = Tr("holds only %1").arg(replaced);
    else if (!lost.isEmpty())
        content = Tr("holds %1, which %2 lost").arg(lostWords, lost.size() == 1 ? Tr("is") : Tr("are"));
    else if (d.holdsFiles)
        content = d.usedBytes > 0 ? Tr("holds files (%1 used)").arg(FormatSize(static_cast<int64_t>(d.usedBytes)))
                                  : Tr("holds files");
    else
        content = Tr("holds no files");
    // Left out for code 0 and for an unrecognized file system, so that the brackets then hold the
    // size alone.
    const QString fileSystem = d.fileSystem > 0 && d.fileSystem != devmodel::kFsNotRecognized
                                   ? FileSystemWord(d.fileSystem) + QStringLiteral(", ")
                                   : QString();
    return Tr("%1 (%2%3) %4").arg(name, fileSystem, FormatSize(d.length), content);
}

QStringList ConversionPlanWords(const DiskStylePlan& plan) {
    QStringList lines;
    if (plan.toGpt) {
        // Should several partitions be marked as EFI system partition, the last one counts. Its
        // index is kept for the number in the text and for PlaceWords.
        const DiskStylePlanPartition* esp = nullptr;
        size_t index = 0;
        for (size_t i = 0; i < plan.partitions.size(); ++i)
            if (plan.partitions[i].efiSystem) {
                esp = &plan.partitions[i];
                index = i;
            }
        const int ordinal = int(index) + 1;
        // Four cases follow, each ending in its own return: taken as it is with boot files
        // replaced, none or taken as it is with nothing replaced, newly created, and formatted.
        // The last has no test of its own and depends on the earlier ones having returned.
        if (esp && !esp->formatted && !esp->created && !esp->replaced.empty()) {
            // Taken as it is, over Windows' own boot files it already holds: say which.
            lines << Tr("The other partitions keep their place and their data.");
            lines << Tr("%1 keeps its place and becomes the EFI system partition: the UEFI boot files and a new "
                        "boot store are written to it, so that Windows starts on UEFI firmware.")
                         .arg(PartitionWords(*esp, ordinal));
            lines << Tr("They take the place of Windows' own boot files it holds (%1; %2); everything else it holds "
                        "stays as it is.")
                         .arg(FewNames(esp->replaced), FormatSize(int64_t(esp->replacedBytes)));
            return lines;
        }
        // Past this block esp is not null, which everything below for GPT relies on.
        if (!esp || (!esp->formatted && !esp->created)) {
            lines << Tr("Every partition keeps its place and its data.");
            if (esp)
                lines << Tr("%1 becomes the EFI system partition: the UEFI boot files and a new boot store are "
                            "written to it, so that Windows starts on UEFI firmware.")
                             .arg(PartitionWords(*esp, ordinal));
            return lines;
        }
        // Tested before the formatted case, so a partition marked both created and formatted is
        // described as new.
        if (esp->created) {
            lines << Tr("Every partition keeps its place and its data.");
            lines << Tr("UEFI firmware starts Windows from an EFI system partition, which this disk does not have: a "
                        "new FAT32 partition of %1 is made for it in the free space %2, and the UEFI boot files and "
                        "a new boot store are written to it.")
                         .arg(FormatSize(esp->length), PlaceWords(plan, index));
            return lines;
        }
        // This Windows' system partition is formatted: say so plainly, what goes and what stays.
        DiskStylePlanPartition former = *esp;
        // PartitionWords prints fileSystem, which in the plan is the one after the format. The
        // copy carries the former one, so that a partition that is NTFS today is named as NTFS
        // before the text says what it becomes.
        former.fileSystem = esp->formerFileSystem;
        lines << Tr("The other partitions keep their place and their data.");
        lines << Tr("%1, this Windows' system partition, is FORMATTED as FAT32 and becomes the EFI system partition, "
                    "because UEFI firmware reads only FAT.")
                     .arg(PartitionWords(former, ordinal));
        // Holds up to two phrases that complete "Formatting lets go only of"; with neither, the
        // whole sentence is dropped.
        QStringList gone;
        if (!esp->replaced.empty())
            gone << Tr("Windows' BIOS boot files, which the UEFI boot files replace (%1; %2)")
                        .arg(FewNames(esp->replaced), FormatSize(int64_t(esp->replacedBytes)));
        // Only the plural text has a place for the count. Its own arg fills %1, and the two shared
        // ones then take the lowest places left: %2 and %3 there, %1 and %2 in the text for a
        // single file.
        if (!esp->copies.empty())
            gone << (esp->copies.size() == 1
                         ? Tr("a file that is a copy of one staying on the Windows partition (%1; %2)")
                         : Tr("%1 files that are copies of files staying on the Windows partition (%2; %3)")
                               .arg(esp->copies.size()))
                        .arg(FewNames(esp->copies), FormatSize(int64_t(esp->copiesBytes)));
        if (!gone.isEmpty()) lines << Tr("Formatting lets go only of %1.").arg(gone.join(Tr(", and of ")));
        if (esp->copiedBack.empty())
            lines << Tr("It holds nothing else.");
        else
            lines << Tr("Everything else it holds is copied back onto it byte for byte: %1 (%2, %3).")
                         .arg(FewNames([&] {
                                  std::vector<std::string> names;
                                  // FewNames prints names as they are, so the leading backslash is
                                  // added here.
                                  for (const std::string& name : esp->copiedBack) names.push_back("\\" + name);
                                  return names;
                              }()),
                              FileCount(esp->copiedBackFiles), FormatSize(int64_t(esp->copiedBackBytes)));
        lines << Tr(
            "The UEFI boot files and a new boot store are then written to it, so that Windows starts on UEFI "
            "firmware.");
        return lines;
    }
    // From here on the target is MBR.
    lines << Tr("The other partitions keep their place and their data.");
    QStringList logical;
    // The number comes from the place among all planned partitions, not among the logical ones.
    for (size_t i = 0; i < plan.partitions.size(); ++i)
        if (plan.partitions[i].logical) logical << PartitionWords(plan.partitions[i], int(i) + 1);
    if (!logical.isEmpty())
        lines << Tr("An MBR disk holds four primary partitions; these become logical partitions in an extended "
                    "partition: %1.")
                     .arg(logical.join(QStringLiteral(", ")));
    if (plan.systemDisk)
        lines << Tr("The BIOS boot files are written to the Windows partition, which becomes the active partition.");
    return lines;
}

}  // namespace panelhost
