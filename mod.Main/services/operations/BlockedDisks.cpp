// CUIPublic::OfferBlockedDisks: at start, the journals and records beside a disk that keep its
// changes refused, each named with its disk and the reason, with the offer to move it aside: it
// is renamed beside itself ("<file>.set-aside", "<file>.set-aside-2" ...), never deleted and
// never renamed over anything, so that what it holds can still be looked at. Each question fits
// the screen: a long path or reason scrolls, the question Yes answers stays in view below it.
#include <fcntl.h>
#include <stdio.h>

#include <QFileInfo>
#include <QLabel>
#include <QVBoxLayout>

#include <algorithm>
#include <cerrno>
#include <string>

#include "CMsgBox.h"
#include "CUIPublic.h"
#include "DiskItemWalk.h"
#include "FactsArea.h"
#include "LogWriter.h"

namespace {
CUIPublic::BlockingFilesFinder g_finder;
CUIPublic::DiskWriteRefusal g_writeRefusal;

// Room the question's window takes on screen besides the file and its reason: the title band,
// the question, the buttons and the margins.
constexpr int kAroundFacts = 260;

// The question about one file: its text whole for the modal seam.
class BlockingQuestion : public CMsgBox {
public:
    BlockingQuestion(QWidget* parent, const QString& whole) : CMsgBox(parent), m_whole(whole) {}

protected:
    QString SeamText() const override { return m_whole; }

private:
    QString m_whole;
};

// The new path, or empty when the file could not be renamed.
QString MoveAside(const QString& path) {
    const std::string from = path.toStdString();
    for (int n = 1; n < 100; ++n) {
        const std::string aside = from + ".set-aside" + (n > 1 ? "-" + std::to_string(n) : std::string());
        if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) {
            CLogWriter::Log("OfferBlockedDisks: %s was moved aside to %s", from.c_str(), aside.c_str());
            return QString::fromStdString(aside);
        }
        if (errno != EEXIST) break;
    }
    CLogWriter::Log("OfferBlockedDisks: %s could not be moved aside (errno %d)", from.c_str(), errno);
    return QString();
}
}  // namespace

void CUIPublic::SetBlockingFilesFinder(BlockingFilesFinder finder) { g_finder = std::move(finder); }

void CUIPublic::SetDiskWriteRefusal(DiskWriteRefusal refusal) { g_writeRefusal = std::move(refusal); }

QString CUIPublic::DiskWriteRefusalOf(int diskNumber) {
    return g_writeRefusal && diskNumber >= 0 ? g_writeRefusal(diskNumber) : QString();
}

QString CUIPublic::DiskWriteRefusalOfSelection() {
    if (!g_writeRefusal) return QString();
    IDiskEntry* disk = hubdisks::As<IDiskEntry>(hubdisks::DiskOf(GetSelectedItem()));
    return disk ? DiskWriteRefusalOf(disk->GetDiskNumber()) : QString();
}

int CUIPublic::OfferBlockedDisks(QWidget* parent) {
    CUIPublic* hub = Instance();
    if (!hub || !g_finder) return 0;
    int moved = 0;
    for (const BlockingFile& file : g_finder()) {
        CLogWriter::Log("OfferBlockedDisks: %s blocks disk %d: %s", file.path.toUtf8().constData(), file.diskNumber,
                        file.reason.toUtf8().constData());
        const QString facts =
            tr("Disk %1 cannot be moved, resized, formatted or cloned while this file lies beside it:\n%2\n"
               "The program does not use it: %3.")
                .arg(file.diskNumber)
                .arg(file.path, file.reason);
        const QString question = tr("Move it aside? It is renamed to %1.set-aside and nothing is deleted.")
                                     .arg(QFileInfo(file.path).fileName());
        QWidget* owner = parent ? parent : hub->m_mainWindow;

        auto* content = new QWidget;
        auto* column = new QVBoxLayout(content);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(12);
        auto* factsLabel = new QLabel(CFactsArea::Breakable(facts));
        factsLabel->setObjectName(QStringLiteral("blocking_facts"));
        factsLabel->setTextFormat(Qt::PlainText);
        factsLabel->setWordWrap(true);
        factsLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        factsLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
        auto* area = new CFactsArea(factsLabel, CFactsArea::MostHeight(owner, kAroundFacts));
        area->setObjectName(QStringLiteral("blocking_scroll"));
        // The width is the area's, never the label's own: a label wider than the area would be
        // cut at its right edge.
        area->setMinimumWidth(CFactsArea::LeastWidth(owner));
        column->addWidget(area);
        auto* questionLabel = new QLabel(question);
        questionLabel->setObjectName(QStringLiteral("blocking_question"));
        questionLabel->setTextFormat(Qt::PlainText);
        questionLabel->setWordWrap(true);
        questionLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        column->addWidget(questionLabel);
        column->addStretch(1);

        BlockingQuestion box(owner, facts + QStringLiteral("\n\n") + question);
        // The content fills the box's width (no alignment), so that the text wraps at it.
        box.messageNoRun(1, content, tr("File Beside Disk %1").arg(file.diskNumber), CMsgBox::Yes | CMsgBox::No,
                         Qt::Alignment());
        const int answer = box.Run();
        if (answer != CMsgBox::Yes) {
            CLogWriter::Log("OfferBlockedDisks: %s stays", file.path.toUtf8().constData());
            if (answer != CMsgBox::No || box.IsUserClickClose()) break;  // no answer: asked again next start
            continue;
        }
        if (!MoveAside(file.path).isEmpty())
            ++moved;
        else
            ShowMessage(3, tr("%1 could not be moved aside.").arg(file.path), parent);
    }
    return moved;
}
