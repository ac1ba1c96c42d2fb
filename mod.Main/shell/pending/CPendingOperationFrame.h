// CPendingOperationFrame: the left part of the main window's top bar: reload the disk
// information (discarding the queue first), undo, redo and apply. It counts the waiting
// operations on the apply button, lists them in a tip window there, and keeps each button
// enabled only while it can act. Undo, redo, discard and apply are operation controllers
// started through CUIPublic::AddOperation. Owned by the main window's top bar; GUI thread.
// The apply button is the hub's animation host: newly queued operations fly toward it.
#pragma once

#include <QWidget>

struct IManager;
struct IManagerItem;
struct IOperationManager;
class CBPImageButton;
class CBPToolButton;
namespace DevNotifyProc {
class CDevNotifyManager;
}

class CPendingOperationFrame : public QWidget {
    Q_OBJECT
public:
    explicit CPendingOperationFrame(QWidget* parent = nullptr);
    ~CPendingOperationFrame() override;

    // A new current model: the button states follow its selected item.
    void SetManager(IManager* model);
    // The device-change monitor paused around reload and apply (not owned; may be null).
    void SetDevNotifyManager(DevNotifyProc::CDevNotifyManager* monitor);
    void UpdateButtonStates(IManagerItem* item = nullptr);
    void ShowPendingTip(IOperationManager* manager);
    // Rebuilds the model from the disks, first discarding the queue when asked; answers the
    // discard controller's skip flag when that stopped the reload, else 0.
    int ReloadDiskInfo(bool discard);
    void Retranslate();

    // The list of waiting operations on the apply button; null while none waits.
    QWidget* PendingTip() const { return m_tipWindow; }

public slots:
    void slotBtnClick(int btnId);
    void slotShowNewDiskGuid();

private:
    // The monitor handed in, else the process-wide one (it remembers the disks as read).
    DevNotifyProc::CDevNotifyManager* Monitor() const;
    // Before apply: true, after telling the user, when a disk that a queued operation
    // targets was removed, replaced or changed since the disks were read.
    bool RefuseChangedDisks(QWidget* parent);
    void RetireTip();
    CBPImageButton* CreateImageButton(const QString& image, int id, const QString& name);
    CBPToolButton* CreateToolButton(const QString& image, const QString& text, int id, const QString& name);
    // The apply button's fixed width: its image, the gaps, and the longer of its two texts.
    static int CalcApplyButtonWidth(int imageWidth);

    CBPImageButton* m_refreshButton = nullptr;
    CBPToolButton* m_undoButton = nullptr;
    CBPToolButton* m_redoButton = nullptr;
    CBPToolButton* m_applyButton = nullptr;
    QWidget* m_tipWindow = nullptr;
    DevNotifyProc::CDevNotifyManager* m_monitor = nullptr;
};
