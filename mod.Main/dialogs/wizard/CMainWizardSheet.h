// CMainWizardSheet: a wizard sheet in a frameless main window (CMainWin in mode 0): the sheet's
// main box fills the window's content box and its button row the 60-pixel bar below; Back,
// Next and Cancel are plain push buttons whose clicks drive the sheet and are re-emitted as
// sigBtnClicked(2, 3 or 4) for the pages. The sheet's window hooks are answered with the
// window's own operations; closing the wizard ends the event loop (CMainWin::CloseWindow with
// false). Two variants: the partition manager's and the recovery product's (other button
// object names). The window owns the sheet's boxes and buttons; the sheet part deletes its
// pages. GUI thread only.
// Decided here:
//  - CloseWindow (the title bar's close), RefreshWindow, OnFinish and Cancel do nothing here;
//    a derived sheet gives them a meaning;
//  - main-menu ids 0, 1 and 3 of the wizard window do nothing (OnSheetMenuAction is kept);
//  - the help link of the page on show opens through the program's URL opener.
#pragma once

#include <QString>

#include "dialogs/wizard/CWizardSheet.h"
#include "shell/mainwin/CMainWin.h"

class QPushButton;

class CMainWizardSheet : public CMainWin, public CWizardSheet {
    Q_OBJECT
public:
    explicit CMainWizardSheet(bool recovery);
    ~CMainWizardSheet() override;

    // Window side.
    void CloseWindow(bool confirm) override;
    void RefreshWindow() override;
    bool ShowWindow() override;
    void ShowHelp() override;
    virtual void CreateLayout();
    virtual void CreatePages();

    // Sheet side.
    void OnClosed() override;
    void OnFinish(int code) override;
    void SuspendDevNotify(bool suspend) override;
    QWidget* GetWidget() override;
    void SetTitleButtonEnabled(int button, bool enabled) override;
    void SetTitleButtonVisible(int button, bool visible) override;
    void Cancel() override;
    void CreateButtons() override;

    QPushButton* CreateButton(const QString& text, int index);
    // The help key of the page on show, empty without one.
    QString GetPageHelpKey() const;
    // The usage-event window name of a page id, empty for pages without one.
    static QString PageWindowName(unsigned pageId);
    static QString PageHelpKey(unsigned pageId);

    bool IsRecovery() const { return m_recovery; }
    int GetStartPageId() const { return m_startPageId; }

signals:
    void sigBtnClicked(int iBtnId);

public slots:
    void slotBtnClicked(QWidget* pObj);

protected:
    int m_startPageId = 0;

private:
    bool m_recovery;
};

// Two helpers kept for the wizard libraries.
void SetWizardObjectName(QObject* object, const QString& name);
void SetWizardWindowTitle(QWidget* widget, const QString& title);
