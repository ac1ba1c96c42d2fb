// CApplyProgressWnd: what the user sees while the pending operations are applied: which
// operation runs (i of n) with a bar, and at the end the result: all applied, or which
// operation failed on which target and that the operations after it were not run, or that the
// disks did not read back as planned (kStageLayoutDiffers). The bar gives each operation an
// equal stretch and fills it as the operation reports its own progress (kStageTaskProgress).
//
// Made by the pending-operation tool bar around the apply controller and deleted when the
// user closes it. The queue runs on the apply controller's worker thread: the hub hands its
// progress stages to this window's sink on that thread, which only records them under a lock
// (it reads the running operation's name and target while that operation is alive); a timer
// on the GUI thread shows them. Nothing is shown when nothing ran (the user declined or the
// apply was refused). Application-modal while shown: nothing else is queued during a run.
#pragma once

#include <QDialog>
#include <QString>

#include <memory>

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;
struct IManagerItem;

class CApplyProgressWnd : public QDialog {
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

private:
    void ShowProgress();

    std::shared_ptr<Progress> m_progress;
    IManagerItem* m_failedBefore = nullptr;
    QLabel* m_text = nullptr;
    QProgressBar* m_bar = nullptr;
    QPushButton* m_close = nullptr;
    QTimer* m_timer = nullptr;
};
