/*
 * Joins a main window and a wizard sheet: the constructor builds the sheet's boxes and packs them
 * into the window, and a signal mapper leads button clicks to the sheet's navigation. The sheet's
 * hooks are forwarded to the window's operations by qualified name. Pages are created only in
 * ShowWindow, which puts the start page in place before the window appears. A small table keyed by
 * page id supplies the names for usage events and the help link.
 */
#include "dialogs/wizard/CMainWizardSheet.h"

#include <QPushButton>
#include <QSignalMapper>
#include <QSizePolicy>

#include <string>

#include "CBPBox.h"
#include "CUIPublic.h"
#include "dialogs/stats/UsageEvents.h"
#include "dialogs/wizard/CWizardPage.h"
#include "shell/common/UrlOpener.h"

namespace {

struct PageNames {
    unsigned id;
    const char* window;
    const char* helpKey;
};

// The two clone progress ids share both names, so neither usage events nor help tell them apart.
constexpr PageNames kPageNames[] = {
    {0x10000101, "Home", "KLT_WizardSheet_PartitionRecovery_Disk"},
    {0x10000102, "ScanResult", "KLT_WizardSheet_PartitionRecovery_Scan"},
    {0x10000103, "RecoverProgress", "KLT_WizardSheet_PartitionRecovery_Progress"},
    {0x10000304, "CloneProgress", "KSV_WizardSheet_Clone_Progress"},
    {0x10000305, "CloneProgress", "KSV_WizardSheet_Clone_Progress"},
};

// Answers null for an id outside the table; both lookups below turn that into an empty string.
const PageNames* FindPageNames(unsigned id) {
    for (const PageNames& names : kPageNames)
        if (names.id == id) return &names;
    return nullptr;
}

}  // namespace

// While a constructor runs, virtual calls stop at this class: overrides of CreateLayout or
// CreateButtons in a derived sheet are not reached from here. m_recovery is set before the body
// because CreateButton reads it for the object names.
CMainWizardSheet::CMainWizardSheet(bool recovery) : CMainWin(0), CWizardSheet(), m_recovery(recovery) {
    CMainWizardSheet::CreateLayout();
}

CMainWizardSheet::~CMainWizardSheet() = default;

// ---- Layout ----

void CMainWizardSheet::CreateLayout() {
    CreateSheetLayout();
    // The base layout makes the signal mapper and calls back into CreateButtons, so the buttons
    // and their row exist for the steps below.
    CWizardSheet::CreateLayout();
    if (!m_mainBox) return;
    AddContentWidget(m_mainBox, true, true, 0);
    if (!m_buttonBox) return;
    // Centred in the bar's height only: the row spans the bar, its stretch puts the buttons right.
    AddHeaderWidget(m_buttonBox, true, 1, Qt::AlignVCenter);
    if (m_signalMapper) connect(m_signalMapper, &QSignalMapper::mappedWidget, this, &CMainWizardSheet::slotBtnClicked);
    // The cast gives null for an empty slot, which is skipped. A release calls map(), and the
    // mapper emits mappedWidget with the button that CreateButton registered.
    for (int i = kSpare; i <= kCancel; ++i)
        if (auto* button = qobject_cast<QPushButton*>(m_buttons[i]))
            connect(button, &QPushButton::released, m_signalMapper, qOverload<>(&QSignalMapper::map));
}

void CMainWizardSheet::CreateButtons() {
    m_buttons[kBack] = CreateButton(tr("Back"), kBack);
    m_buttons[kNext] = CreateButton(tr("Next"), kNext);
    m_buttons[kCancel] = CreateButton(tr("Cancel"), kCancel);
    PackButtonRow({m_buttons[kBack], m_buttons[kNext], m_buttons[kCancel]});
}

// The object name uses the fixed English word for the slot, not the translated text, so it stays
// the same in every language. In the recovery variant slot 3 gives "id_klt_wizardBtn_Next"; an
// index outside 2 to 4 leaves the bare prefix.
QPushButton* CMainWizardSheet::CreateButton(const QString& text, int index) {
    auto* button = new QPushButton(text);
    if (m_signalMapper) m_signalMapper->setMapping(button, button);
    static const char* const kNames[] = {nullptr, nullptr, "Back", "Next", "Cancel"};
    QString name = m_recovery ? QStringLiteral("id_klt_wizardBtn_") : QStringLiteral("id_ksv_wizardBtn_");
    if (index >= kBack && index <= kCancel) name += QLatin1String(kNames[index]);
    button->setObjectName(name);
    return button;
}

void CMainWizardSheet::CreatePages() {}

// ---- Window side ----

void CMainWizardSheet::CloseWindow(bool) {}

void CMainWizardSheet::RefreshWindow() {}

bool CMainWizardSheet::ShowWindow() {
    SuspendDevNotify(true);
    // Called here and not in the constructor, so a derived sheet's override is reached. It has to
    // add the page named by m_startPageId, or ShowPage fails and the window is not shown.
    CreatePages();
    if (!ShowPage(m_startPageId, true)) return false;
    return CMainWin::ShowWindow();
}

void CMainWizardSheet::ShowHelp() {
    std::string address;
    CUIPublic::GetUrlOrDefault("ID_LINK_HELP_MAIN", std::string(), address);
    if (address.empty()) return;
    QString link = QString::fromStdString(address);
    const QString key = GetPageHelpKey();
    if (!key.isEmpty()) link += QStringLiteral("?=") + key;
    shell::OpenUrl(link);
}

QString CMainWizardSheet::GetPageHelpKey() const {
    return m_currentPage ? PageHelpKey(m_currentPage->GetPageId()) : QString();
}

QString CMainWizardSheet::PageWindowName(unsigned pageId) {
    const PageNames* names = FindPageNames(pageId);
    return names ? QString::fromLatin1(names->window) : QString();
}

QString CMainWizardSheet::PageHelpKey(unsigned pageId) {
    const PageNames* names = FindPageNames(pageId);
    return names ? QString::fromLatin1(names->helpKey) : QString();
}

// ---- Sheet side ----

void CMainWizardSheet::OnClosed() {
    if (m_currentPage) SendStatInfo(PageWindowName(m_currentPage->GetPageId()), QStringLiteral("Click_Close"));
    // The qualified call is needed because this class's own CloseWindow override is empty.
    CMainWin::CloseWindow(false);
}

void CMainWizardSheet::OnFinish(int) {}

// Without the qualifier this function would call itself without end; the same holds for the title
// button functions below.
void CMainWizardSheet::SuspendDevNotify(bool suspend) { CMainWin::SuspendDevNotify(suspend); }

QWidget* CMainWizardSheet::GetWidget() { return this; }

void CMainWizardSheet::SetTitleButtonEnabled(int button, bool enabled) {
    CMainWin::SetTitleButtonEnabled(button, enabled);
}

void CMainWizardSheet::SetTitleButtonVisible(int button, bool visible) {
    CMainWin::SetTitleButtonVisible(button, visible);
}

void CMainWizardSheet::Cancel() {}

// The sheet acts before the signal goes out, so after a successful switch a receiver already finds
// the new page current. The signal is also sent when the page refuses to move.
void CMainWizardSheet::slotBtnClicked(QWidget* pObj) {
    if (!qobject_cast<QPushButton*>(pObj)) return;
    if (pObj == m_buttons[kBack]) {
        GoBack();
        emit sigBtnClicked(kBack);
    } else if (pObj == m_buttons[kNext]) {
        GoNext();
        emit sigBtnClicked(kNext);
    } else if (pObj == m_buttons[kCancel]) {
        Cancel();
        emit sigBtnClicked(kCancel);
    }
}

// ---- Helpers ----

void SetWizardObjectName(QObject* object, const QString& name) {
    if (object) object->setObjectName(name);
}

void SetWizardWindowTitle(QWidget* widget, const QString& title) {
    if (widget) widget->setWindowTitle(title);
}
