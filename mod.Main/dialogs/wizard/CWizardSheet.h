// CWizardSheet: a sequence of wizard pages with Back, Next and Cancel buttons. The sheet holds
// the pages by id (and deletes them), the page on show, the history of the pages left by Next,
// the button row and the boxes the pages are packed into; the hosting window places the main
// box and the button box. Its window hooks (Close ... SetTitleButtonVisible) are answered by
// the window that hosts it (CMainWizardSheet). The members and the virtual operations keep the
// order the wizard libraries build against. GUI thread only.
// Buttons are addressed by index (2 Back, 3 Next, 4 Cancel; 1 is a spare slot left empty, 0 is
// never used) and masks have bit i set for button i.
// Decided here:
//  - a page that fails to activate leaves the sheet on the page that is shown (it gets
//    ReShow(1)): Next takes back the history entry it added, Back puts back the one it took,
//    and a direct ShowPage leaves the history as it was;
//  - a button counts as visible when it is not hidden (also before its window is shown);
//  - the button box is deleted with the sheet unless a window has taken it in.
#pragma once

#include <QCoreApplication>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

class CBPBox;
class CWizardPage;
class QSignalMapper;
class QWidget;

class CWizardSheet {
    Q_DECLARE_TR_FUNCTIONS(CWizardSheet)

public:
    enum ButtonIndex { kSpare = 1, kBack = 2, kNext = 3, kCancel = 4 };
    static constexpr int kMaskBack = 1 << kBack;
    static constexpr int kMaskNext = 1 << kNext;
    static constexpr int kMaskCancel = 1 << kCancel;
    static constexpr int kMaskBackNext = kMaskBack | kMaskNext;   // 12
    static constexpr int kMaskAll = kMaskBackNext | kMaskCancel;  // 28

    CWizardSheet();
    virtual ~CWizardSheet();

    // True: the sheet stays open (the page on show refused).
    virtual bool Close();
    virtual void OnClosed();
    virtual void OnFinish(int code);
    virtual void SuspendDevNotify(bool suspend);
    // The window hosting the sheet.
    virtual QWidget* GetWidget();
    virtual void SetTitleButtonEnabled(int button, bool enabled);
    virtual void SetTitleButtonVisible(int button, bool visible);
    virtual void Cancel();
    virtual void CreateButtons();

    void CreateLayout();
    QWidget* CreateButton(const QStringList& frames, const QString& text);
    void AddPage(CWizardPage* page);
    CWizardPage* FindPage(int id) const;
    int GetPageIndex(int id) const;
    bool ShowPage(int id, bool show);
    bool HidePage(int id);
    void SetBanner(QWidget* widget);
    void GoNext();
    void GoBack();
    void GoBackToStart();
    void ShowButtons(int mask, bool show);
    void SetVisibleButtons(int mask);
    void EnableButtons(int mask, bool enable);
    int GetVisibleButtons() const;
    QWidget* GetButton(int mask) const;
    void SetButtonText(int mask, const QString& text);
    CWizardPage* GetCurrentPage() const { return m_currentPage; }
    void SetBannerMargins(int left, int top, int right, int bottom);

    CBPBox* GetBannerBox() const { return m_bannerBox; }
    CBPBox* GetButtonBox() const { return m_buttonBox; }
    CBPBox* GetMainBox() const { return m_mainBox; }
    CBPBox* GetPageBox() const { return m_pageBox; }
    QSignalMapper* GetSignalMapper() const { return m_signalMapper; }
    const QList<CWizardPage*>& GetHistory() const { return m_history; }

    CWizardSheet(const CWizardSheet&) = delete;
    CWizardSheet& operator=(const CWizardSheet&) = delete;

protected:
    // Packs a row of buttons (stored at their indices) into a new horizontal button box,
    // right-aligned behind a stretch.
    void PackButtonRow(const QList<QWidget*>& buttons);
    // Drops the page on show and the history (the wizard ends).
    void EndPages();

    QSignalMapper* m_signalMapper = nullptr;
    CBPBox* m_bannerBox = nullptr;
    CBPBox* m_buttonBox = nullptr;
    CBPBox* m_mainBox = nullptr;
    CBPBox* m_pageBox = nullptr;
    QWidget* m_buttons[5] = {};
    QMap<int, CWizardPage*> m_pages;
    CWizardPage* m_currentPage = nullptr;
    QList<CWizardPage*> m_history;
    int m_reserved = -1;

private:
    // ShowPage's work: true when the page is now on show; failed tells an activation that
    // failed (the sheet stays on the page that is shown) from a page already on show.
    bool SwitchToPage(int id, bool show, bool* failed);
};
