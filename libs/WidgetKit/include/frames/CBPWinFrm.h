// CBPWinFrm: the library's frameless dialog frame: a title band (logo, title, title-bar
// buttons), the main box for the content and a bottom box for a button row, inside a 1 px
// border. Dragging the title band moves the window (the window system's move where it offers
// one, else by following the mouse). Decided here:
//  - title-bar buttons: 1 help (shown by CBPPopWnd::Run with a help link; a click emits
//    sigHelpClicked with the link and opens it through WidgetKit::OpenLink), 8 close (shown unless ShowTitleBtn(8,
//    false)); other ids are ignored;
//  - the close button always closes; SetDisableEscAndF4Flag(true) stops only Esc and the
//    window system's close request (Alt+F4). A close by the user ends the run with
//    CloseResult() (0 here) and IsUserClickClose() true;
//  - bottom box: 60 px high with 24 px side margins; SetBottomHeight(0) hides it;
//  - main box: margins 24, 16, 24, 16 until SetMainBoxBorder says otherwise.
// exec() runs the window modally through the modal seam: an answer kCloseWindow closes it as
// the user would, kRunNormally runs it, and any other answer is taken by AnswerRun (here: the
// run's result). GUI thread only.
#pragma once

#include <QDialog>
#include <QMap>
#include <QPointer>

#include "WidgetKitExport.h"

class CBPBox;
class CBPImageButton;
class QLabel;
class CBPImage;

class WIDGETKIT_EXPORT CBPWinFrm : public QDialog {
    Q_OBJECT
public:
    explicit CBPWinFrm(QWidget* parent = nullptr);

    void SetWindowTitle(const QString& title);
    void AppendContent(QWidget* widget, bool expand = true, bool fill = true, int padding = 0);
    void SetBottomHeight(int height);
    void SetMainBoxBorder(int left, int top, int right, int bottom);
    void ShowTitleBtn(int id, bool show);
    bool IsTitleBtnShown(int id) const;
    void SetDisableEscAndF4Flag(bool disable);
    bool IsEscAndF4Disabled() const { return m_escDisabled; }
    // Shows or hides the product logo at the left of the title band (shown by default).
    void ShowLogo(bool show);
    // Shows or hides the whole title band.
    void ShowTitleBar(bool show);

    int exec() override;
    bool IsUserClickClose() const { return m_userClose; }
    // Closes the window as the user does with the title bar's close button.
    void CloseByUser();

    CBPBox* GetMainBox() const { return m_mainBox; }
    CBPBox* GetBottomBox() const { return m_bottomBox; }
    CBPImageButton* GetTitleBtn(int id) const { return m_titleButtons.value(id); }
    void SetHelpLink(const QString& link);
    QString GetHelpLink() const { return m_helpLink; }

    static constexpr int kTitleHeight = 40;

signals:
    void sigHelpClicked(const QString& link);

protected:
    // The result of a close by the user.
    virtual int CloseResult() const { return 0; }
    // Takes a test's answer to a run (other than kCloseWindow and kRunNormally); true ends
    // the run. The frame takes any answer as the run's result.
    virtual bool AnswerRun(int answer);
    // The text handed to the modal seam with the window (its title here).
    virtual QString SeamText() const { return windowTitle(); }

    void reject() override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void OnTitleButton(int id);

    QWidget* m_titleBar;
    CBPImage* m_logo;
    QLabel* m_title;
    CBPBox* m_mainBox;
    CBPBox* m_bottomBox;
    QMap<int, CBPImageButton*> m_titleButtons;
    QString m_helpLink;
    bool m_escDisabled = false;
    bool m_userClose = false;
    bool m_closingByUser = false;
};
