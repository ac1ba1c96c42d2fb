/*
 * Fills a pop-up in two stages: the constructor lays out an empty content box, and a later Set...
 * call packs a logo and a text column into it. Both Set... calls go through BuildColumn for the
 * heading and AddLink for the link button, whose own text is the address a click opens.
 * ShowNewVersionDlg then runs the filled window and sends the closing usage event.
 */
#include "dialogs/update/CNewVersionDlg.h"

#include "CBPBox.h"
#include "CBPImage.h"
#include "CBPLabel.h"
#include "CBPLinkerButton.h"
#include "CUIPublic.h"
#include "Util.h"
#include "dialogs/stats/UsageEvents.h"
#include "shell/common/LabelStyle.h"
#include "shell/common/UrlOpener.h"

namespace {
const QString kWindow = QStringLiteral("Update");

// Headings and bodies can carry text from outside the program, so the format is fixed:
// "<b>2.0</b>" appears literally instead of turning bold.
CBPLabel* MakeLabel(const QString& text) {
    auto* label = new CBPLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}
}  // namespace

CNewVersionDlg::CNewVersionDlg(QWidget* parent) : CBPPopWnd(parent) { InitUI(); }

void CNewVersionDlg::InitUI() {
    Init();
    setMinimumSize(550, 320);
    AppendBtn(CBPPopWnd::Ok);
    SetWindowTitle(tr("Check for Updates"));
    m_contentBox = new CBPBox(false, false, 0, false);
    m_contentBox->setObjectName(QStringLiteral("id_NewVersionContent"));
    m_contentBox->SetSpacing(16);
    AppendContent(m_contentBox, true, true, 0);
}

// Nothing is cleared first: a second call would pack another logo and column beside the first and
// point m_heading at the new label.
CBPBox* CNewVersionDlg::BuildColumn(const QString& logo, const QString& heading) {
    m_contentBox->PackStart(new CBPImage(Util::getResFullPath(logo)), false, false, 0, Qt::AlignTop);
    auto* column = new CBPBox(true);
    m_contentBox->PackStart(column, false, false, 0);
    m_heading = MakeLabel(heading);
    m_heading->setObjectName(QStringLiteral("id_NewVersionHeading"));
    MakeLabelStyleSheet(m_heading, QString(), QStringLiteral("16px"), QStringLiteral("bold"), QString());
    column->PackStart(m_heading);
    column->AddSpacing(16);
    return column;
}

void CNewVersionDlg::AddLink(CBPBox* column, const QString& link) {
    m_linkButton = new CBPLinkerButton(link, 0, 255, nullptr);
    m_linkButton->setObjectName(QStringLiteral("id_NewVersionLink"));
    m_linkButton->setTextFormat(Qt::PlainText);
    column->PackStart(m_linkButton);
    column->AddSpacerItem(false);
    // The signal is overloaded, and qOverload<>() picks the form without arguments that matches
    // the slot.
    connect(m_linkButton, qOverload<>(&CBPLinkerButton::sigLinkerClick), this, &CNewVersionDlg::slotLinkActivated);
}

void CNewVersionDlg::SetNewVersionInfo(const QString& currentVersion, const QString& newestVersion,
                                       const QString& link) {
    if (!m_contentBox) return;
    const QString product = CUIPublic::GetProductName(false);
    CBPBox* column =
        BuildColumn(QStringLiteral("../res/logo_chkupdate.png"), tr("New version of %1 is available!").arg(product));
    // The three-argument arg() replaces the markers in one pass, so a "%1" inside a version string
    // is not substituted again. The newest version is %2 and the current one %3, the reverse of
    // the parameter order.
    m_body =
        MakeLabel(tr("%1 %2 is available. The current version is %3.").arg(product, newestVersion, currentVersion));
    m_body->setObjectName(QStringLiteral("id_NewVersionBody"));
    column->PackStart(m_body);
    column->AddSpacing(4);
    AddLink(column, link);
    SendStatInfo(kWindow, QStringLiteral("Trigger_Checkupdate"));
}

// This outcome has no body text, so m_body stays null and Body() answers null.
void CNewVersionDlg::SetLatestVersionInfo(const QString& message, const QString& link) {
    if (!m_contentBox) return;
    AddLink(BuildColumn(QStringLiteral("../res/start-logo.png"), message), link);
}

void CNewVersionDlg::slotLinkActivated() {
    SendStatInfo(kWindow, QStringLiteral("Click_Link"));
    if (m_linkButton && !m_linkButton->text().isEmpty()) shell::OpenUrl(m_linkButton->text());
}

void ShowNewVersionDlg(CBPPopWnd* window) {
    if (!window) return;
    window->raise();
    QString helpLink;
    if (IsOemTag("Pelix", false)) {
        const std::string link = CUIPublic::GetUrl(QStringLiteral("ID_LINK_HELP_MAIN"));
        if (!link.empty()) helpLink = StdStringToQString(link);
    }
    window->Run(helpLink);
    SendStatInfo(kWindow, QStringLiteral("Click_OK"));
}

QString StdStringToQString(const std::string& text) {
    // c_str() ends the text at the first zero byte, whatever the length of the std::string.
    return text.empty() ? QString() : QStringLiteral("%1").arg(QString::fromUtf8(text.c_str()));
}

std::string QStringToUtf8String(const QString& text) { return text.toUtf8().toStdString(); }
