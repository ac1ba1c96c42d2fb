// CBPPopWnd: the library's modal pop-up window (a CBPWinFrm) with a row of standard buttons.
// Button ids are bits of AppendBtn's set: 2048 "Yes", 4096 "No", 4 "OK", 16 "Continue",
// 256 "Cancel", placed right-aligned in that order; 4 (and 2048) is the main button, drawn
// filled. A pressed button reaches the virtual proceedBtnClicked(id); true (the default) ends
// the run with the id as result, false keeps the window open. Decided here:
//  - Init(showLogo) prepares the window (minimum size 400 x 200) and shows or hides the
//    product logo in the title band;
//  - Run(helpLink) runs it modally (exec); a non-empty link shows the title bar's help
//    button; GetResult() is the id of the button that ended the run, 0 after a close by the
//    user (IsUserClickClose() true) or an UnRun without a result;
//  - UnRun(result) ends a run in progress with that result; outside a run it does nothing;
//  - a test's answer that is one of the window's button ids presses that button
//    (proceedBtnClicked runs); kCloseWindow closes it as the user would; any other answer
//    is the result as given.
// GUI thread only.
#pragma once

#include <QMap>

#include "CBPWinFrm.h"

class CBPPushBtn;

class WIDGETKIT_EXPORT CBPPopWnd : public CBPWinFrm {
    Q_OBJECT
public:
    enum Button { Ok = 4, Continue = 16, Cancel = 256, Yes = 2048, No = 4096 };

    explicit CBPPopWnd(QWidget* parent = nullptr);

    void Init(bool showLogo = true);
    void AppendBtn(int buttons);
    CBPPushBtn* GetBtn(int id) const { return m_buttons.value(id); }
    void ResetBtnText(int id, const QString& text);
    int Run(const QString& helpLink = QString());
    void UnRun(int result = 0);
    int GetResult() const { return result(); }
    // Presses a button as a click does; true when the run ended.
    bool ClickBtn(int id);
    // The ids of the appended buttons in the set.
    int GetButtons() const;

protected:
    virtual bool proceedBtnClicked(int id);
    bool AnswerRun(int answer) override;

private:
    QMap<int, CBPPushBtn*> m_buttons;
};
