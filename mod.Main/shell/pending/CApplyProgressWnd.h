// CApplyProgressWnd: what the user sees while the pending operations are applied: which
// operation runs (i of n) with a bar, and at the end the result: all applied, or which
// operation failed on which target and that the operations after it were not run, or that the
// disks did not read back as planned (kStageLayoutDiffers). The bar gives each operation an
// equal stretch and fills it as the operation reports its own progress (kStageTaskProgress).
//
// After a failure it also says why: the rule that failed and what the operation found, as the
// apply controller reports them (CUIPublic::kApplyFailureStage).
//
// A pop-up of the widget library (CBPPopWnd) titled "Apply", centred over its parent's window;
// made by the pending-operation tool bar around the apply controller and deleted when the
// user closes it with its Close button, the title's close button or Esc, all of which stay
// unavailable until the result shows. The queue runs on the apply controller's worker thread:
// the hub hands its progress stages to this window's sink on that thread, which only records
// them under a lock (it reads the running operation's name and target while that operation is
// alive); a timer on the GUI thread shows them. Nothing is shown when nothing ran (the user
// declined or the apply was refused). Application-modal while shown: nothing else is queued
// during a run. The window's height follows its text, so a result of several lines shows whole.
#pragma once

#include <QString>

#include <memory>

#include "CBPPopWnd.h"

class QLabel;
class QProgressBar;
class QTimer;
struct IManagerItem;

class CApplyProgressWnd : public CBPPopWnd {
    Q_OBJECT
public:
    explicit CApplyProgressWnd(QWidget* parent);
    ~CApplyProgressWnd() override;

    // Starts following the hub's apply progress.
    void Begin();
    // The apply controller has returned: shows the result and stays until the user closes it;
    // false (and the window goes) when nothing ran.
    bool Finish();

    QString ResultText() const;

    struct Progress;

protected:
    bool proceedBtnClicked(int id) override;

private:
    void ShowProgress();
    // Fits the height to the text at the window's width and centres it over its parent.
    void FitAndPlace();

    std::shared_ptr<Progress> m_progress;
    IManagerItem* m_failedBefore = nullptr;
    QLabel* m_text = nullptr;
    QProgressBar* m_bar = nullptr;
    QTimer* m_timer = nullptr;
    bool m_finished = false;
};
