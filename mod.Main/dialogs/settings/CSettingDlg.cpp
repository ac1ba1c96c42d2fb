#include "dialogs/settings/CSettingDlg.h"

#include "ModalSeam.h"
#include "dialogs/stats/UsageEvents.h"

CSettingDlg::CSettingDlg(QWidget* parent) : QDialog(parent) {
    resize(600, 420);
    setWindowTitle(tr("Settings"));
    setObjectName(QStringLiteral("id_SettingWnd"));
}

int CSettingDlg::Run(const QString&) {
    return WidgetKit::RunModal(this, windowTitle(), [this] { return exec(); });
}

bool CSettingDlg::proceedBtnClicked(int button) {
    if (button != 4) SendStatInfo(QStringLiteral("Setting"), QStringLiteral("Click_Cancel"));
    return true;
}
