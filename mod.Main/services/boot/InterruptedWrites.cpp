// CUIPublic::OfferInterruptedWrites: at start, the write records that in-place changes
// (formats, labels ...) left beside their disks when they were interrupted.
#include <ConversionRecovery.h>
#include <platform/WriteRecord.h>
#include <sys/stat.h>

#include "CMsgBox.h"
#include "CUIPublic.h"
#include "LogWriter.h"
#include "texts/SizeFormat.h"

namespace {
// Whether a move's journal lies beside the record's disk ("<disk>.move-journal" beside
// "<disk>.write-undo"). No change of a disk begins while a journal or record lies beside it,
// except the grow that ends a merge: its journal is written once the merge's own change is
// complete, and the merge's record goes right after. Both found together are that merge, done.
bool MoveJournalBeside(const platform::InterruptedWrite& write) {
    static const std::string kRecord = ".write-undo";
    const std::string& record = write.recordPath;
    if (record.size() <= kRecord.size() || record.compare(record.size() - kRecord.size(), kRecord.size(), kRecord) != 0)
        return false;
    struct stat st {};
    const std::string journal = record.substr(0, record.size() - kRecord.size()) + ".move-journal";
    return ::lstat(journal.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}
}  // namespace

int CUIPublic::OfferInterruptedWrites(QWidget* parent) {
    CUIPublic* hub = Instance();
    if (!hub) return 0;
    int restored = 0;
    for (const platform::InterruptedWrite& write : platform::FindInterruptedWrites()) {
        // A conversion's record still waits beside the disk (its question had no answer): the
        // write record is a file change of that conversion, settled with it.
        if (ConversionRecordStateOf(write.diskNumber) == ConversionRecordState::kWaiting) {
            CLogWriter::Log("OfferInterruptedWrites: disk %d's conversion record waits; asked again with it",
                            write.diskNumber);
            continue;
        }
        // A change that wrote nothing, or wrote all it meant to, needs no answer.
        if (write.state != platform::InterruptedWrite::kPartial) {
            CLogWriter::Log("OfferInterruptedWrites: \"%s\" on disk %d %s; its record goes",
                            write.info.operation.c_str(), write.diskNumber,
                            write.state == platform::InterruptedWrite::kComplete ? "was complete" : "wrote nothing");
            platform::DiscardInterruptedWrite(write);
            continue;
        }
        if (MoveJournalBeside(write)) {
            CLogWriter::Log(
                "OfferInterruptedWrites: \"%s\" on disk %d was complete, its grow's journal lies beside "
                "the disk; its record goes and the grow is finished",
                write.info.operation.c_str(), write.diskNumber);
            platform::DiscardInterruptedWrite(write);
            continue;
        }
        const QString question =
            tr("\"%1\" on the partition at %2 of disk %3 was interrupted, and the partition may be unusable. Put back "
               "what the partition held before?")
                .arg(QString::fromStdString(write.info.operation), FormatSize(int64_t(write.info.partitionOffset)))
                .arg(write.diskNumber);
        CMsgBox box(parent ? parent : hub->m_mainWindow);
        const int answer = box.message(1, question, QString(), CMsgBox::Yes | CMsgBox::No);
        if (answer == CMsgBox::No && !box.IsUserClickClose()) {
            CLogWriter::Log("OfferInterruptedWrites: disk %d kept as it is", write.diskNumber);
            platform::DiscardInterruptedWrite(write);
            continue;
        }
        if (answer != CMsgBox::Yes) {
            // Closed without an answer: the record stays, and the next start asks again.
            CLogWriter::Log("OfferInterruptedWrites: no answer for disk %d; asked again at the next start",
                            write.diskNumber);
            break;
        }
        if (platform::RestoreInterruptedWrite(write))
            ++restored;
        else
            ShowMessage(3, tr("What the partition held before could not be put back on disk %1.").arg(write.diskNumber),
                        parent);
    }
    return restored;
}
