/*
 * Drives a wizard over a set of pages keyed by id, with one current page and a history of the
 * pages left through Next. GoNext, GoBack and Cancel ask the current page for a result code, and
 * SwitchToPage carries out a move. It activates the new page before it takes out the old one, so a
 * page that fails to start leaves the old one in place. CreateLayout has to run first, as it makes
 * the boxes and buttons the rest works on. Closing, cancelling and finishing all pass through
 * EndPages and then OnClosed.
 */
#include "dialogs/wizard/CWizardSheet.h"

#include <QAbstractButton>
#include <QSignalMapper>
#include <QSizePolicy>
#include <QSpacerItem>

#include <iterator>

#include "CBPBox.h"
#include "CBPWaitBtn.h"
#include "CUIPublic.h"
#include "dialogs/wizard/CWizardPage.h"

CWizardSheet::CWizardSheet() = default;

// The order matters: each page deletes its own content box, which thereby leaves m_pageBox before
// that box is deleted. Inner boxes go before m_mainBox for the same reason. The button row is
// deleted here only while it has no parent; otherwise the parent deletes it.
CWizardSheet::~CWizardSheet() {
    for (CWizardPage* page : m_pages) delete page;
    m_pages.clear();
    m_currentPage = nullptr;
    m_history.clear();
    delete m_signalMapper;
    for (QWidget*& button : m_buttons) {
        delete button;
        button = nullptr;
    }
    delete m_bannerBox;
    delete m_pageBox;
    delete m_mainBox;
    if (m_buttonBox && !m_buttonBox->parent()) delete m_buttonBox;
}

// ---- Window hooks: nothing here; the hosting window answers them ----

bool CWizardSheet::Close() {
    // A true answer passes the page's refusal on, with the current page and history untouched.
    if (m_currentPage && m_currentPage->OnClose()) return true;
    EndPages();
    OnClosed();
    return false;
}

void CWizardSheet::OnClosed() {}

void CWizardSheet::OnFinish(int) {}

void CWizardSheet::SuspendDevNotify(bool) {}

QWidget* CWizardSheet::GetWidget() { return nullptr; }

void CWizardSheet::SetTitleButtonEnabled(int, bool) {}

void CWizardSheet::SetTitleButtonVisible(int, bool) {}

void CWizardSheet::Cancel() {
    if (!m_currentPage) return;
    // Only the low 12 bits count as a refusal: 0x1001 leaves 1 and the wizard stays, while 0x1000
    // leaves 0 and it closes.
    if (m_currentPage->OnClickCancel() & CWizardPage::kResultMask) return;
    EndPages();
    OnClosed();
}

// Forgets where the wizard stands but deletes no page; the pages live on in m_pages until the
// destructor.
void CWizardSheet::EndPages() {
    m_currentPage = nullptr;
    m_history.clear();
}

// ---- Layout and buttons ----

void CWizardSheet::CreateLayout() {
    m_mainBox = new CBPBox(true, false, 0, false);
    m_mainBox->setObjectName(QStringLiteral("id_wizard_mainBox"));
    m_mainBox->setContentsMargins(0, 0, 0, 0);
    m_mainBox->SetSpacing(12);

    m_bannerBox = new CBPBox(false, false, 0, false);
    m_bannerBox->setObjectName(QStringLiteral("id_wizard_bannerBox"));
    m_bannerBox->SetDrawFrame(true);
    m_bannerBox->SetFrameClr(QColor(249, 249, 249));
    m_bannerBox->SetBgClr(QColor(249, 249, 249));
    m_mainBox->PackStart(m_bannerBox, false, false, 0);
    m_bannerBox->hide();

    m_pageBox = new CBPBox(true, false, 0, false);
    m_pageBox->setObjectName(QStringLiteral("id_wizard_pageBox"));
    m_pageBox->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    m_mainBox->PackStart(m_pageBox, true, true, 0);

    // Has to exist before CreateButtons, because CreateButton registers each button with it.
    m_signalMapper = new QSignalMapper();
    CreateButtons();
    if (QWidget* next = m_buttons[kNext]) next->setFocus();
}

void CWizardSheet::CreateButtons() {
    const QStringList frames = CUIPublic::GetLoadingFrames();
    m_buttons[kBack] = CreateButton(frames, tr("Back"));
    m_buttons[kNext] = CreateButton(frames, tr("Next"));
    m_buttons[kCancel] = CreateButton(frames, tr("Cancel"));
    PackButtonRow({m_buttons[kBack], m_buttons[kNext], m_buttons[kCancel]});
}

QWidget* CWizardSheet::CreateButton(const QStringList& frames, const QString& text) {
    auto* button = new CBPWaitBtn(frames, text, QString(), nullptr, true);
    if (m_signalMapper) m_signalMapper->setMapping(button, button);
    button->setObjectName(QStringLiteral("id_wizardBtn_") + text);
    return button;
}

void CWizardSheet::PackButtonRow(const QList<QWidget*>& buttons) {
    // One missing button cancels the whole row and leaves m_buttonBox as it was, so users of the
    // row check it for null.
    for (QWidget* button : buttons)
        if (!button) return;
    m_buttonBox = new CBPBox(false, false, 0, false);
    m_buttonBox->setObjectName(QStringLiteral("id_wizard_buttonBox"));
    m_buttonBox->SetSpacing(10);
    // The expanding spacer takes the spare width and pushes the buttons to the right.
    m_buttonBox->AddSpacerItem(new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
    for (QWidget* button : buttons) m_buttonBox->PackStart(button, false, false, 0, Qt::AlignRight | Qt::AlignBottom);
}

// ---- Pages ----

void CWizardSheet::AddPage(CWizardPage* page) {
    if (!page) return;
    // The sheet owns the page from here on. Ids must be unique, since a second insert under the
    // same id replaces the stored pointer.
    m_pages.insert(static_cast<int>(page->GetPageId()), page);
}

CWizardPage* CWizardSheet::FindPage(int id) const { return m_pages.value(id, nullptr); }

int CWizardSheet::GetPageIndex(int id) const {
    if (!m_pages.contains(id)) return -1;
    // The index is the place in the iteration order of m_pages, not in the order of visits.
    return static_cast<int>(std::distance(m_pages.constBegin(), m_pages.constFind(id)));
}

bool CWizardSheet::ShowPage(int id, bool show) {
    bool failed = false;
    return SwitchToPage(id, show, &failed);
}

// A false answer has two meanings that `failed` tells apart: left alone, the page is already
// current; set to true, the page is unknown or its activation failed. GoNext and GoBack need this
// to decide whether to restore the history.
bool CWizardSheet::SwitchToPage(int id, bool show, bool* failed) {
    CWizardPage* page = FindPage(id);
    if (page && page == m_currentPage) return false;
    if (!page || (page->Activate(0) & CWizardPage::kResultMask)) {
        *failed = true;
        if (m_currentPage) {
            // Stay on the page that is shown; put its content back if it was taken out.
            if (m_pageBox && !m_pageBox->GetChildren().contains(m_currentPage->GetWidget())) {
                m_pageBox->PackStart(m_currentPage->GetWidget(), true, true, 0);
                m_currentPage->Show();
            }
            // The argument 1 sets this return after a failed switch apart from a normal visit,
            // where Activate(0) passes 0 on to ReShow.
            m_currentPage->ReShow(1);
        }
        return false;
    }
    SetBanner(page->GetBanner());
    if (m_currentPage) HidePage(static_cast<int>(m_currentPage->GetPageId()));
    m_currentPage = page;
    // Has to follow Activate, which shows all the buttons and focuses Next. On the last page Next
    // is hidden, so the focus moves to Cancel.
    if (page->IsLastPage()) {
        ShowButtons(kMaskBackNext, false);
        if (QWidget* cancel = m_buttons[kCancel]) cancel->setFocus();
    }
    if (m_pageBox) m_pageBox->PackStart(page->GetWidget(), true, true, 0);
    if (show) page->Show();
    return true;
}

bool CWizardSheet::HidePage(int id) {
    CWizardPage* page = FindPage(id);
    if (!page) return false;
    page->Hide();
    // The page keeps its content box for a later visit, so the box is only taken out of the
    // layout.
    if (m_pageBox) m_pageBox->RemoveChild(page->GetWidget(), false);
    return false;
}

void CWizardSheet::SetBanner(QWidget* widget) {
    if (!m_bannerBox) return;
    // The old banner leaves first, so at most one is packed; a page without a banner hides the
    // strip.
    m_bannerBox->RemoveChildren(false, false);
    if (!widget) {
        m_bannerBox->hide();
        return;
    }
    m_bannerBox->PackStart(widget, false, false, 0);
    m_bannerBox->show();
}

// ---- Navigation ----

void CWizardSheet::GoNext() {
    if (!m_currentPage) return;
    const unsigned result = m_currentPage->OnClickNext();
    // OnFinish runs while the finishing page is still current; EndPages clears it before OnClosed.
    if (result == CWizardPage::kFinish) {
        OnFinish(4);
        EndPages();
        OnClosed();
        return;
    }
    if (result == CWizardPage::kStay || result == m_currentPage->GetPageId()) return;
    // An unknown id is dropped before the history is touched.
    if (!FindPage(static_cast<int>(result))) return;
    // Recorded before the switch, which overwrites m_currentPage. With history A and current page
    // B, a move to C makes the history A, B; if C fails to start, B is removed again.
    m_history.append(m_currentPage);
    bool failed = false;
    if (!SwitchToPage(static_cast<int>(result), true, &failed) && failed) m_history.removeLast();
}

void CWizardSheet::GoBack() {
    if (m_history.isEmpty() || !m_currentPage) return;
    // The answer only decides between staying and leaving. The target comes from the history, even
    // when the page answers some other id.
    const unsigned result = m_currentPage->OnclickPrev();
    if (result == CWizardPage::kStay || result == m_currentPage->GetPageId()) return;
    CWizardPage* previous = m_history.takeLast();
    if (!previous) return;
    bool failed = false;
    if (!SwitchToPage(static_cast<int>(previous->GetPageId()), true, &failed) && failed) m_history.append(previous);
}

void CWizardSheet::GoBackToStart() {
    if (m_history.isEmpty() || !m_currentPage) return;
    const unsigned result = m_currentPage->OnclickPrev();
    if (result == CWizardPage::kStay || result == m_currentPage->GetPageId()) return;
    // The page is taken out but stays m_currentPage, so SwitchToPage can put it back if the first
    // page fails to start.
    HidePage(static_cast<int>(m_currentPage->GetPageId()));
    // With history A, B, C and current page D, C and then B get their OnclickPrev call so that
    // they can undo their step. Their answers are ignored, and A is left as the page to show.
    while (m_history.size() > 1) {
        CWizardPage* page = m_history.takeLast();
        if (!page) continue;
        page->OnclickPrev();
        HidePage(static_cast<int>(page->GetPageId()));
    }
    CWizardPage* first = m_history.takeFirst();
    m_history.clear();
    if (first) ShowPage(static_cast<int>(first->GetPageId()), true);
}

// ---- Buttons ----

void CWizardSheet::ShowButtons(int mask, bool show) {
    // Bit i of a mask stands for slot i: 4 is Back, 8 is Next and 16 is Cancel, so 12 reaches Back
    // and Next. Slots outside the mask keep their state.
    for (int i = 1; i <= 4; ++i)
        if (m_buttons[i] && (mask & (1 << i))) m_buttons[i]->setVisible(show);
}

void CWizardSheet::SetVisibleButtons(int mask) {
    // Unlike ShowButtons, this sets every existing button in slots 1 to 4 and hides those missing
    // from the mask.
    for (int i = 1; i <= 4; ++i)
        if (m_buttons[i]) m_buttons[i]->setVisible((mask & (1 << i)) != 0);
}

void CWizardSheet::EnableButtons(int mask, bool enable) {
    for (int i = 1; i <= 4; ++i)
        if (m_buttons[i] && (mask & (1 << i))) m_buttons[i]->setEnabled(enable);
}

int CWizardSheet::GetVisibleButtons() const {
    int mask = 0;
    // isHidden() reports the button's own state; isVisible() would be false for all of them while
    // the window is not yet on screen.
    for (int i = 1; i <= 4; ++i)
        if (m_buttons[i] && !m_buttons[i]->isHidden()) mask |= 1 << i;
    return mask;
}

QWidget* CWizardSheet::GetButton(int mask) const {
    // With several bits set, the lowest slot that holds a button wins.
    for (int i = 1; i <= 4; ++i)
        if (m_buttons[i] && (mask & (1 << i))) return m_buttons[i];
    return nullptr;
}

void CWizardSheet::SetButtonText(int mask, const QString& text) {
    QWidget* button = GetButton(mask);
    // The sheet's own buttons are wait buttons, while a derived sheet may use plain ones. A mask
    // with several bits changes one button's text, because GetButton answers a single button.
    if (auto* waiting = qobject_cast<CBPWaitBtn*>(button)) {
        waiting->setWaitingText(text, QString());
    } else if (auto* plain = qobject_cast<QAbstractButton*>(button)) {
        plain->setText(text);
    }
}

void CWizardSheet::SetBannerMargins(int left, int top, int right, int bottom) {
    if (m_bannerBox) m_bannerBox->setContentsMargins(left, top, right, bottom);
}
