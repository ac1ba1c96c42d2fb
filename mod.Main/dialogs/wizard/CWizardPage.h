// CWizardPage: the base of every wizard page (the program's own and those of the clone and
// recovery wizard libraries). A page owns its content box, which the sheet packs into its page
// box while the page is on show, and decides where Next and Back lead by what its click
// handlers answer. The members and the virtual operations keep the order the wizard libraries
// build against: add new virtual operations only after UserHook2, in derived pages.
// GUI thread only. Decided here:
//  - SetFocusButton gives the keyboard focus to the button the sheet's GetButton finds for the
//    mask (none: nothing);
//  - a page deletes its content box with itself (wherever the box is packed at the time).
#pragma once

#include <QObject>
#include <QString>

#include <cstdint>

class CBPBox;
class CWizardSheet;
class QWidget;

class CWizardPage : public QObject {
    Q_OBJECT
public:
    // Result codes: the low 12 bits non-zero mean failure (Initialize, ReShow, Layout) or a
    // refusal to leave the page (OnClickCancel).
    static constexpr unsigned kResultMask = 0xFFF;
    // OnClickNext: stay on the page, or end the wizard.
    static constexpr unsigned kStay = static_cast<unsigned>(-1);
    static constexpr unsigned kFinish = static_cast<unsigned>(-16);

    CWizardPage(uint32_t pageId, CWizardSheet* sheet);
    ~CWizardPage() override;

    virtual void Show();
    virtual void Hide();
    virtual unsigned Initialize(unsigned argument);
    virtual unsigned ReShow(unsigned argument);
    virtual unsigned Layout(unsigned argument) = 0;
    virtual bool IsLastPage();
    virtual QWidget* GetBanner();
    // True refuses to close the window.
    virtual bool OnClose();
    virtual void UserHook1(int value);
    // The id of the page to go to, kStay (or the page's own id) to stay, kFinish to end.
    virtual unsigned OnClickNext() = 0;
    // kStay or the page's own id to stay; anything else goes back.
    virtual unsigned OnclickPrev() = 0;
    virtual unsigned OnClickCancel() = 0;
    virtual void UserHook2();

    uint32_t GetPageId() const { return m_pageId; }
    CBPBox* GetWidget() const { return m_contentBox; }
    bool IsInitialized() const { return m_initialized; }
    // Initialises the page on its first activation (Initialize, then Layout), re-shows it
    // (ReShow) on later ones; the result code of the last step.
    unsigned Activate(unsigned argument);
    void ShowButtons(int mask, bool show);
    void EnableButtons(int mask, bool enable);
    void SetButtonText(int mask, const QString& text);
    void SetFocusButton(int mask);
    int GetIndex() const;

protected:
    CWizardSheet* Sheet() const { return m_sheet; }

private:
    uint32_t m_pageId;
    bool m_initialized = false;
    QString m_text;
    CBPBox* m_contentBox;
    CWizardSheet* m_sheet;
};
