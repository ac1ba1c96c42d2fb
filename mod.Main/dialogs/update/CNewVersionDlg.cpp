#include "dialogs/update/CNewVersionDlg.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "CUIPublic.h"
#include "ModalSeam.h"
#include "dialogs/stats/UsageEvents.h"
#include "shell/common/UrlOpener.h"

CNewVersionDlg::CNewVersionDlg(QWidget* parent) : QDialog(parent) { InitUI(); }

void CNewVersionDlg::InitUI() {
    setMinimumSize(550, 320);
    setWindowTitle(tr("Check for Updates"));
    m_content = new QVBoxLayout(this);
}

void CNewVersionDlg::SetNewVersionInfo(const QString& currentVersion, const QString& newestVersion,
                                       const QString& link) {
    if (!m_content) return;
    const QString product = CUIPublic::GetProductName(false);
    m_heading = new QLabel(tr("New version of %1 is available!").arg(product), this);
    m_heading->setTextFormat(Qt::PlainText);
    m_body = new QLabel(
        tr("%1 %2 is available. The current version is %3.").arg(product, newestVersion, currentVersion), this);
    m_body->setTextFormat(Qt::PlainText);
    m_linkButton = new QPushButton(link, this);
    m_content->addWidget(m_heading);
    m_content->addWidget(m_body);
    m_content->addWidget(m_linkButton);
    connect(m_linkButton, &QPushButton::clicked, this, &CNewVersionDlg::slotLinkActivated);
    SendStatInfo(QStringLiteral("Update"), QStringLiteral("Trigger_Checkupdate"));
}

void CNewVersionDlg::SetLatestVersionInfo(const QString& message, const QString& link) {
    if (!m_content) return;
    m_heading = new QLabel(message, this);
    m_heading->setTextFormat(Qt::PlainText);
    m_linkButton = new QPushButton(link, this);
    m_content->addWidget(m_heading);
    m_content->addWidget(m_linkButton);
    connect(m_linkButton, &QPushButton::clicked, this, &CNewVersionDlg::slotLinkActivated);
}

int CNewVersionDlg::Run(const QString&) {
    return WidgetKit::RunModal(this, windowTitle(), [this] { return exec(); });
}

void CNewVersionDlg::slotLinkActivated() {
    SendStatInfo(QStringLiteral("Update"), QStringLiteral("Click_Link"));
    if (m_linkButton && !m_linkButton->text().isEmpty()) shell::OpenUrl(m_linkButton->text());
}

void ShowNewVersionDlg(CNewVersionDlg* window) {
    if (!window) return;
    window->raise();
    window->Run(QString());
    SendStatInfo(QStringLiteral("Update"), QStringLiteral("Click_OK"));
}

QString StdStringToQString(const std::string& text) {
    return text.empty() ? QString() : QStringLiteral("%1").arg(QString::fromUtf8(text.c_str()));
}

std::string QStringToUtf8String(const QString& text) { return text.toUtf8().toStdString(); }
