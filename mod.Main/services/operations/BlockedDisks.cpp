// CUIPublic::OfferBlockedDisks: at start, the journals and records beside a disk that keep its
// changes refused, each named with its disk and the reason, with the offer to move it aside: it
// is renamed beside itself ("<file>.set-aside", "<file>.set-aside-2" ...), never deleted and
// never renamed over anything, so that what it holds can still be looked at.
#include <fcntl.h>
#include <stdio.h>

#include <cerrno>
#include <string>

#include "CMsgBox.h"
#include "CUIPublic.h"
#include "LogWriter.h"

namespace {
CUIPublic::BlockingFilesFinder g_finder;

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

int CUIPublic::OfferBlockedDisks(QWidget* parent) {
    CUIPublic* hub = Instance();
    if (!hub || !g_finder) return 0;
    int moved = 0;
    for (const BlockingFile& file : g_finder()) {
        CLogWriter::Log("OfferBlockedDisks: %s blocks disk %d: %s", file.path.toUtf8().constData(), file.diskNumber,
                        file.reason.toUtf8().constData());
        const QString question =
            tr("Disk %1 cannot be moved, resized, formatted or cloned while this file lies beside it:\n%2\n"
               "The program does not use it: %3.\n\nMove it aside? It is renamed to %2.set-aside and nothing "
               "is deleted.")
                .arg(file.diskNumber)
                .arg(file.path, file.reason);
        CMsgBox box(parent ? parent : hub->m_mainWindow);
        const int answer = box.message(1, question, QString(), CMsgBox::Yes | CMsgBox::No);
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
