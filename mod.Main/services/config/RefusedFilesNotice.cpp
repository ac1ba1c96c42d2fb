// The notice naming the settings and table files the program left unread (a FIFO, a device
// or a folder in a file's place, or a file past its size cap), and the disks of the table left
// unused because their image is another disk's file or their row repeats a disk's number. The
// list scrolls within the screen; past kMostLines files it names how many more there are (the
// log names each), so that a table of thousands of refused rows still shows its notice at once.
#include <RefusedFiles.h>

#include <QLabel>
#include <QVBoxLayout>

#include "CMsgBox.h"
#include "CUIPublic.h"
#include "FactsArea.h"
#include "SizeFormat.h"

namespace {
constexpr int kMostLines = 200;
// Room the box takes on screen besides the list: the title band, the line above the list, the
// button and the margins.
constexpr int kAroundList = 220;

// The notice: its text whole for the modal seam.
class RefusedFilesBox : public CMsgBox {
public:
    RefusedFilesBox(QWidget* parent, const QString& whole) : CMsgBox(parent), m_whole(whole) {}

protected:
    QString SeamText() const override { return m_whole; }

private:
    QString m_whole;
};
}  // namespace

bool CUIPublic::ShowRefusedFiles(QWidget* parent) {
    CUIPublic* hub = Instance();
    if (!hub) return false;
    const std::vector<dw::RefusedFile> refused = dw::TakeRefusedFiles();
    if (refused.empty()) return false;
    QStringList lines;
    for (const dw::RefusedFile& file : refused) {
        if (lines.size() == kMostLines) {
            lines << tr("... and %1 more; the program's log names each of them.").arg(int(refused.size()) - kMostLines);
            break;
        }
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
        case dw::RefusalReason::SameDiskNumber:
            lines
                << tr("%1: [Disk%2] is listed more than once; only its first section is used").arg(path).arg(file.disk);
            break;
        default:
            lines << tr("%1: cannot be read").arg(path);
            break;
        }
    }
    const QString intro =
        tr("%1 did not read these files and goes on without what they hold:").arg(GetProductName(false));
    const QString list = lines.join(QLatin1Char('\n'));

    QWidget* owner = parent ? parent : hub->m_mainWindow;
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    auto* introLabel = new QLabel(intro);
    introLabel->setObjectName(QStringLiteral("refused_intro"));
    introLabel->setTextFormat(Qt::PlainText);
    introLabel->setWordWrap(true);
    column->addWidget(introLabel);
    auto* listLabel = new QLabel(CFactsArea::Breakable(list));
    listLabel->setObjectName(QStringLiteral("refused_list"));
    listLabel->setTextFormat(Qt::PlainText);
    listLabel->setWordWrap(true);
    listLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    listLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto* area = new CFactsArea(listLabel, CFactsArea::MostHeight(owner, kAroundList));
    area->setObjectName(QStringLiteral("refused_scroll"));
    area->setMinimumWidth(CFactsArea::LeastWidth(owner));
    column->addWidget(area);
    column->addStretch(1);

    RefusedFilesBox box(owner, intro + QLatin1Char('\n') + list);
    box.messageNoRun(2, content, QString(), CMsgBox::Ok, Qt::Alignment());
    box.Run();
    return true;
}
