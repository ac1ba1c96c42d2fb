// CCloneProgressPage: the clone library's progress page. It runs the clone task of the records
// it is given (a disk clone when the disk record names both disks, else a partition clone):
// the copy starts when the page is first laid out and resumes where the task's record says it
// stopped. While it copies the window cannot be closed (OnClose refuses, the title bar's close
// button is disabled) and Cancel asks the copy to stop; a stopped copy keeps its resume point in
// the saved task. A finished copy drops the saved task and offers Finish. The records belong to
// the caller and must outlive the page. GUI thread; the copy runs on CCloneCopyThread.
#pragma once

#include <QPointer>
#include <QString>

#include <cstdint>

#include "CloneTask.h"
#include "dialogs/wizard/CWizardPage.h"

class CBPGradientProgressBar;
class CCloneCopyThread;
class QLabel;

class CCloneProgressPage : public CWizardPage {
    Q_OBJECT
public:
    enum class State { Idle, Copying, Stopping, Done, Stopped, Failed };

    CCloneProgressPage(uint32_t pageId, TagCopyDiskParam* diskTask, TagCopyPartitionParam* partitionTask,
                       CWizardSheet* sheet);
    ~CCloneProgressPage() override;

    // Fails (0x1001) without a task whose items are both there.
    unsigned Initialize(unsigned argument) override;
    unsigned ReShow(unsigned argument) override;
    // Builds the page and starts the copy; fails (0x1002) when the copy cannot start.
    unsigned Layout(unsigned argument) override;
    bool IsLastPage() override;
    bool OnClose() override;
    unsigned OnClickNext() override;
    unsigned OnclickPrev() override;
    unsigned OnClickCancel() override;
    virtual bool IsMigrateOS();

    State GetState() const { return m_state; }
    QString GetStatusText() const;
    double GetProgress() const;

signals:
    // The copy ended (done, stopped or failed).
    void sigCopyEnded();

private slots:
    void slotProgress(qint64 copied, qint64 total);
    void slotCopyFinished();

private:
    bool IsDiskCopy() const;
    void SetState(State state);
    // Bytes per sector of the task (512 when the record does not say).
    int64_t SectorBytes() const;

    TagCopyDiskParam* m_diskTask;
    TagCopyPartitionParam* m_partitionTask;
    State m_state = State::Idle;
    CCloneCopyThread* m_worker = nullptr;
    QLabel* m_title = nullptr;
    QLabel* m_status = nullptr;
    CBPGradientProgressBar* m_bar = nullptr;
    int64_t m_copied = 0;
    int64_t m_total = 0;
};
