/*
 * Runs an update check behind a wait window and turns its numeric code into a window or a message.
 * CheckForUpdates owns the checker and the three text buffers and lends them to
 * RunUpdateCheckWithWaitDialog, which has an executer call the member on the checker. Code 0 fills
 * the new-version window from the buffers; other codes reach ShowUpdateCheckResult if the check
 * was manual.
 */
#include "dialogs/update/UpdateCheck.h"

#include <QCoreApplication>
#include <QWidget>

#include <memory>
#include <string>

#include "CSyncExecuterT3.h"
#include "CUIPublic.h"
#include "IUpdateCheck.h"
#include "dialogs/update/CAutoUpdateInit.h"
#include "dialogs/update/CNewVersionDlg.h"

namespace {
QString Tr(const char* text) { return QCoreApplication::translate("CheckForUpdates", text); }
}  // namespace

long RunUpdateCheckWithWaitDialog(CBPSyncObj* sync, const QString& waitText, QWidget* parent, CAutoUpdateInit* target,
                                  CheckUpdateMember member, char* current, char* newVersion, char* link) {
    using Executer = CSyncExecuterT3<QWidget, CAutoUpdateInit, CheckUpdateMember, char*, char*, char*>;
    // The nothrow form gives null when memory runs out, which becomes a code of its own instead of
    // an exception.
    auto* executer = new (std::nothrow) Executer(sync, waitText, parent, target, member, current, newVersion, link);
    if (!executer) return CAutoUpdateInit::kNoExecuter;
    const long code = static_cast<long>(executer->execute());
    // The executer itself says whether the caller has to free it, so the code is read before this
    // point.
    if (executer->isNeedDelete()) delete executer;
    return code;
}

void ShowUpdateCheckResult(QWidget* parent, int code) {
    if (code == updatecheck::kLatest) {
        std::string link;
        CUIPublic::GetUrlOrDefault("ID_LINK_HOME", "", link);
        CNewVersionDlg window(parent);
        window.SetLatestVersionInfo(Tr("The current version is the latest!"), StdStringToQString(link));
        ShowNewVersionDlg(&window);
        return;
    }
    // Codes without a text of their own share the general failure message.
    const QString text = code == updatecheck::kUnreachable
                             ? Tr("Failed to check for updates, please check your network connection.")
                             : Tr("Failed to check update.");
    CUIPublic::ShowMessage(2, text, parent, QString(), 4, QString());
}

bool CheckForUpdates(QWidget* parent, bool manual) {
    if (CUIPublic::ReadRegDword("AutoUpdate", "StartChk", 0) == 0 && !manual) return false;
    std::unique_ptr<CAutoUpdateInit> check(new (std::nothrow) CAutoUpdateInit(parent));
    char current[CAutoUpdateInit::kBufferSize] = {};
    char newest[CAutoUpdateInit::kBufferSize] = {};
    char link[CAutoUpdateInit::kBufferSize] = {};
    // Without a checker no call is made and this start value goes on as the check's result.
    long code = CAutoUpdateInit::kNoInstance;
    if (check)
        code = RunUpdateCheckWithWaitDialog(nullptr, Tr("Checking update..."), parent, check.get(),
                                            &CAutoUpdateInit::CheckUpdate, current, newest, link);
    if (code == 0) {
        CNewVersionDlg window(parent);
        window.SetNewVersionInfo(QString::fromUtf8(current), QString::fromUtf8(newest), QString::fromUtf8(link));
        ShowNewVersionDlg(&window);
        return true;
    }
    if (manual) ShowUpdateCheckResult(parent, static_cast<int>(code));
    return false;
}
