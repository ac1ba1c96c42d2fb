// CDiskOperationFrame: the home page of the main window: the disk panel at the left, a
// narrow strip tiled with "../res/fill_bg.png", and the right-hand operation panel. It
// turns the disk panel's operation requests into CUIPublic::AddOperation with the
// device-change monitor paused around the call, and hands each click to the right-hand
// panel. The main window owns it; it borrows the model last given to SetManager. GUI
// thread only.
#pragma once

#include <QPixmap>
#include <QString>
#include <QWidget>

class CMainDiskPanel;
class CRightDiskOperPanel;
struct IManager;
struct IManagerItem;

class CDiskOperationFrame : public QWidget {
    Q_OBJECT
public:
    explicit CDiskOperationFrame(QWidget* parent = nullptr);

    // Refills the views from the model, then the right-hand panel's floating notices.
    void SetManager(IManager* model);
    // The model's select-item callback: does nothing and answers false.
    bool OnSelectItem(IManagerItem* item);
    // After a language change: the right-hand panel and its notices, then the views.
    void Retranslate();
    void UpdateNewDiskHint(bool show);
    void RefreshNewDiskNotice();

    CMainDiskPanel* GetDiskPanel() const { return m_diskPanel; }
    CRightDiskOperPanel* GetRightPanel() const { return m_rightPanel; }
    QWidget* GetFiller() const { return m_filler; }

public slots:
    void slotDiskPartOperation(QString strOperName);
    void slotDiskPartItemClicked(bool bFromDiskTree);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void InitLayout();

    CMainDiskPanel* m_diskPanel = nullptr;
    CRightDiskOperPanel* m_rightPanel = nullptr;
    IManager* m_model = nullptr;
    QPixmap m_fillImage;
    QWidget* m_filler = nullptr;
};
