#include "shell/startup/splash/SplashRun.h"

#include <QFont>
#include <QFontMetrics>
#include <QWidget>

#include <memory>
#include <new>

#include "CSyncExecuterT0.h"
#include "CUIPublic.h"
#include "LogWriter.h"
#include "shell/startup/splash/CInitilize.h"
#include "shell/startup/splash/CSplashWin.h"

namespace {
std::unique_ptr<CInitilize> g_initializer;
}

void ShowSplashDlg() {
    CLogWriter::Log("ShowSplashDlg enter.");
    g_initializer.reset(new (std::nothrow) CInitilize);
    if (!g_initializer) return;
    // A disk whose MBR/GPT conversion was interrupted gets its former table back first when
    // the user wants it, so that the first model shows the disk as it then is.
    CUIPublic::OfferInterruptedConversions(nullptr);
    // Likewise a partition whose in-place change (a format, a label) was interrupted.
    CUIPublic::OfferInterruptedWrites(nullptr);
    // A clone or system migration that was interrupted is finished first when the user wants it.
    CUIPublic::OfferInterruptedCopies(nullptr);
    CSplashWin splash(nullptr, Qt::WindowFlags());
    splash.show();
    RunSyncExecuter(&splash, QString(), nullptr, g_initializer.get(), &CInitilize::Init);
    // Settings and the disk table have been read by now: name any file left unread.
    splash.hide();
    // A journal or record the start could not take up keeps its disk's changes refused: named
    // here with the offer to move it aside.
    CUIPublic::OfferBlockedDisks(nullptr);
    CUIPublic::ShowRefusedFiles(nullptr);
    CLogWriter::Log("ShowSplashDlg leave.");
}

CInitilize* GetStartupInitializer() { return g_initializer.get(); }

quint64 RunSyncExecuter(CBPSyncObj* wait, const QString& text, QObject* parent, CInitilize* worker,
                        unsigned long (CInitilize::*member)()) {
    using Executer = CSyncExecuterT0<QWidget, CInitilize, unsigned long (CInitilize::*)()>;
    auto* executer = new (std::nothrow) Executer(wait, text, qobject_cast<QWidget*>(parent), worker, member);
    if (!executer) return 255;
    const quint64 result = executer->execute();
    if (executer->isNeedDelete()) delete executer;
    return result;
}

int GetTextPixelWidth(const QString& text, const QString& family, int pixelSize) {
    QFont font(family);
    font.setPixelSize(pixelSize);
    return QFontMetrics(font).horizontalAdvance(text);
}
