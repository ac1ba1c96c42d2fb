#include "dialogs/about/CAboutDlg.h"

#include <string>

#include "CUIPublic.h"
#include "ModalSeam.h"
#include "shell/common/UrlOpener.h"

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle(tr("About"));
    resize(600, 450);
}

int CAboutDlg::exec() {
    return WidgetKit::RunModal(this, windowTitle(), [this] { return QDialog::exec(); });
}

void CAboutDlg::OnLinkButtonClicked(int) {
    std::string url;
    CUIPublic::GetUrlOrDefault("ID_LINK_HOME", "", url);
    if (!url.empty()) shell::OpenUrl(QString::fromStdString(url));
}
