/*
 * Lays out an About window once, in the constructor, from top to bottom: product row, spacer,
 * line, information grid. CreateInfoGrid makes m_grid before the two row methods fill it, and both
 * do nothing without a grid or a configuration. Configured texts come through InfoValue, and
 * NamedLabel gives each label an object name by which it can be found. A click on the link button
 * comes back to OnLinkButtonClicked.
 */
#include "dialogs/about/CAboutDlg.h"

#include <QDate>
#include <QGridLayout>
#include <QBoxLayout>

#include <string>

#include "CBPBox.h"
#include "CBPImage.h"
#include "CBPIniParser.h"
#include "CBPLabel.h"
#include "CBPLine.h"
#include "CBPLinkerButton.h"
#include "CUIPublic.h"
#include "Util.h"
#include "shell/common/LabelStyle.h"
#include "shell/common/UrlOpener.h"

namespace {
// Without a configuration the result is a null QString, so the version row can be built without a
// check of its own.
QString InfoValue(const char* key) {
    CBPIniParser* config = CUIPublic::GetConfigIni();
    return config ? config->GetString(QString::fromLatin1(key), QStringLiteral("Info")) : QString();
}

QString HomeLink() {
    std::string url;
    CUIPublic::GetUrlOrDefault("ID_LINK_HOME", "", url);
    return QString::fromStdString(url);
}

CBPLabel* NamedLabel(const QString& text, const char* name) {
    auto* label = new CBPLabel(text);
    label->setObjectName(QString::fromLatin1(name));
    return label;
}
}  // namespace

CAboutDlg::CAboutDlg(QWidget* parent) : CBPPopWnd(parent) { InitUI(); }

// Plain replacement fills each occurrence and leaves a text without markers as it is, where
// QString::arg would warn about a missing one. With the year 2024, "%1 2010-%2 Name" becomes the
// sign followed by " 2010-2024 Name".
QString CAboutDlg::CopyrightNotice(const QString& value, int year) {
    return QString(value)
        .replace(QStringLiteral("%1"), QString(QChar(0x00A9)))
        .replace(QStringLiteral("%2"), QString::number(year));
}

void CAboutDlg::InitUI() {
    Init();
    SetWindowTitle(tr("About"));
    ShowTitleBtn(8, true);
    resize(600, 450);
    SetBottomHeight(0);
    SetMainBoxBorder(1, 1, 1, 1);
    m_contentBox = new CBPBox(true);
    AppendContent(m_contentBox, true, true, 0);
    m_contentBox->PackStart(CreateProductRow(), false, false, 0);
    m_contentBox->AddSpacerItem(true);
    m_contentBox->PackStart(new CBPLine(true, 1, QColor(211, 220, 230)), false, false, 0);
    m_contentBox->PackStart(CreateInfoGrid(), false, false, 0);
}

CBPBox* CAboutDlg::CreateProductRow() {
    auto* row = new CBPBox(true);
    row->SetBorderWidth(0, 40, 0, 16);
    row->PackStart(new CBPImage(Util::getResFullPath(QStringLiteral("../res/start-logo.png"))), false, false, 0,
                   Qt::AlignHCenter);
    row->AddSpacing(10);
    CBPLabel* name = NamedLabel(CUIPublic::GetProductName(false), "id_AboutProduct");
    MakeLabelStyleSheet(name, QStringLiteral("#000000"), QStringLiteral("22px"), QStringLiteral("Bold"), QString());
    row->PackStart(name, false, false, 0, Qt::AlignHCenter);
    row->AddSpacing(10);
    // Both markers need an argument, or a literal %2 would stay visible in the label.
    row->PackStart(NamedLabel(tr("Version: %1 %2").arg(InfoValue("ShortReleaseVer"), QString()), "id_AboutVersion"),
                   false, false, 0, Qt::AlignHCenter);
    row->AddSpacing(30);
    return row;
}

CBPBox* CAboutDlg::CreateInfoGrid() {
    auto* block = new CBPBox(true);
    block->SetBorderWidth(24, 16, 24, 24);
    m_grid = new QGridLayout;
    m_grid->setHorizontalSpacing(20);
    m_grid->setVerticalSpacing(10);
    // Nesting the grid in the block's own layout gives it an owner; the row methods then reach it
    // through m_grid.
    block->GetLayout()->addLayout(m_grid);
    CreateHomeLinkRow();
    CreateCompanyRow();
    return block;
}

void CAboutDlg::CreateHomeLinkRow() {
    if (!m_grid || !CUIPublic::GetConfigIni()) return;
    m_grid->addWidget(new CBPImage(Util::getResFullPath(QStringLiteral("../res/varnok.png"))), 0, 0);
    auto* cell = new CBPBox(true);
    auto* link = new CBPLinkerButton(HomeLink(), 0, 255);
    link->setObjectName(QStringLiteral("id_AboutHomeLink"));
    cell->PackStart(link, false, false, 0, Qt::AlignLeft);
    cell->AddSpacing(5);
    cell->PackStart(
        NamedLabel(CopyrightNotice(InfoValue("CopyRight"), QDate::currentDate().year()), "id_AboutCopyright"), false,
        false, 0, Qt::AlignLeft);
    // Link and notice share one cell, so the row keeps the two columns, image and text, that the
    // company row uses too.
    m_grid->addWidget(cell, 0, 1);
    connect(link, qOverload<int>(&CBPLinkerButton::sigLinkerClick), this, &CAboutDlg::OnLinkButtonClicked);
}

void CAboutDlg::CreateCompanyRow() {
    if (!m_grid || !CUIPublic::GetConfigIni()) return;
    m_grid->addWidget(new CBPImage(Util::getResFullPath(QStringLiteral("../res/Tarn.png"))), 1, 0);
    CBPLabel* company = NamedLabel(InfoValue("TARN"), "id_AboutCompany");
    // Wrapping lets a long configured text grow in height inside its column instead of widening
    // the grid.
    company->setWordWrap(true);
    m_grid->addWidget(company, 1, 1);
}

// The address is looked up again at the click rather than kept from the layout, so button and
// click go through the same lookup and default.
void CAboutDlg::OnLinkButtonClicked(int) { shell::OpenUrl(HomeLink()); }
