// CWinPEWizardSheet: the clone-resume window of the rescue system. When the clone library has a
// saved clone task, the main-window runner shows this sheet in place of the main window; its one
// page is the clone library's progress page (id 0x10000305), which runs the task. Only Cancel
// shows until the page lays itself out. Cancel and the title bar's close end the window (and
// the run) when the page lets them, with the "CloneProgress" "Click_Close" usage event.
// The task records belong to the runner and outlive the window. GUI thread only.
// Decided here: the window layout is built once, by the main wizard sheet's constructor; this
// sheet only hides the buttons other than Cancel (building it again would start a second
// device-change timer and connect the model updates twice).
#pragma once

#include "CloneTask.h"
#include "dialogs/wizard/CMainWizardSheet.h"

class CWinPEWizardSheet : public CMainWizardSheet {
    Q_OBJECT
public:
    static constexpr unsigned kClonePageId = 0x10000305;

    CWinPEWizardSheet();
    ~CWinPEWizardSheet() override;

    void SetCloneTask(TagCopyDiskParam* diskTask, TagCopyPartitionParam* partitionTask);

    void CloseWindow(bool confirm) override;
    void RefreshWindow() override;
    void CreateLayout() override;
    void CreatePages() override;
    void Cancel() override;

private:
    TagCopyDiskParam* m_diskTask = nullptr;
    TagCopyPartitionParam* m_partitionTask = nullptr;
};
