// The notice naming the settings and table files the program left unread (a FIFO, a device
// or a folder in a file's place, or a file past its size cap), and the disks of the table left
// unused because their image is another disk's file.
#include <RefusedFiles.h>

#include "CUIPublic.h"
#include "SizeFormat.h"

bool CUIPublic::ShowRefusedFiles(QWidget* parent) {
    if (!Instance()) return false;
    const std::vector<dw::RefusedFile> refused = dw::TakeRefusedFiles();
    if (refused.empty()) return false;
    QStringList lines;
    for (const dw::RefusedFile& file : refused) {
        const QString path = QString::fromStdString(file.path);
        switch (file.reason) {
        case dw::RefusalReason::NotRegularFile:
            lines << tr("%1: not a regular file").arg(path);
            break;
        case dw::RefusalReason::TooLarge:
            lines << tr("%1: larger than %2").arg(path, FormatSize(int64_t(file.limit), 0));
            break;
        case dw::RefusalReason::SameFileAsDisk:
            lines << tr("%1: disk %2 is the same file as disk %3; disk %2 is not used")
                         .arg(path)
                         .arg(file.disk)
                         .arg(file.sameAsDisk);
            break;
        default:
            lines << tr("%1: cannot be read").arg(path);
            break;
        }
    }
    ShowMessage(2,
                tr("%1 did not read these files and goes on without what they hold:\n%2")
                    .arg(GetProductName(false), lines.join(QLatin1Char('\n'))),
                parent, QString(), 4, QString());
    return true;
}
