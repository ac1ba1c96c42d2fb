// CRightDiskOperPanel: the right-hand column of the home page. For the selected disk,
// partition or unallocated area it shows a used-space chart and one button per operation
// whose controller applies to the item (five and a "More" menu when seven or more apply);
// a button runs its controller through CUIPublic::AddOperation. It also owns the two
// floating notices at its top-left corner (the low-space alert and the new-disk notice).
//
// Owned by the home-page frame, which hands it the selected item on every selection and
// the model on every refresh. The current item points into the model the frame handed
// over last and is valid until the next SetCurrentItem. GUI thread only.
// Rebuilt content and notices are retired with hide + deleteLater, never deleted while
// one of their own signals may still be on the stack (a controller's dialog runs a nested
// event loop that can deliver a refresh).
#pragma once

#include <QList>
#include <QPointer>
#include <QVector>
#include <QWidget>

#include "CDiskPartInfo.h"

class CNewDiskFloatWnd;
class CSmartSpaceFloatWnd;
class CBPMenuItem;
class CBPPushBtn;
class QVBoxLayout;
struct IManager;
struct IManagerItem;

class CRightDiskOperPanel : public QWidget {
    Q_OBJECT
public:
    CRightDiskOperPanel();
    ~CRightDiskOperPanel() override;

    // Shows the item (chosen in the list when fromList, else in the map); null empties it.
    void SetCurrentItem(IManagerItem* item, bool fromList);
    // The same with the source stored last (after a language change).
    void SetCurrentItem(IManagerItem* item);
    void RetranslateFloatWindows();
    // false removes the new-disk notice; true leaves it to the next InitFloatWindows.
    void UpdateNewDiskHint(bool show);
    // The new-disk notice made again for the disks that are new now (after the guide showed some).
    void RefreshNewDiskNotice();
    // Rebuilds both notices for a model.
    void InitFloatWindows(IManager* model);

    // The low-space disks of a model, each reduced to its nearly full partitions with a
    // known file system, in model order; only disks that pass the low-space rule.
    static QVector<CDiskPartInfo> CollectLowSpaceDisks(IManager* model);

    // What the panel shows, for tests and the style sheet.
    QList<QWidget*> Buttons() const { return m_buttons; }
    CSmartSpaceFloatWnd* SmartAlert() const { return m_smartAlert; }
    CNewDiskFloatWnd* NewDiskNotice() const { return m_newDiskNotice; }

signals:
    void sigOneAdjustBtnClick(IManagerItem* disk);

public slots:
    void slotBtnClicked(int index);
    void slotBtnMenuClicked(CBPMenuItem* entry);
    void slotUserClosedSmartAlert();
    void slotOneAdjustBtnClicked(IManagerItem* disk);
    void slotUserCloseNewDiskHint(int id);
    void slotNewDiskDetailClicked(int id);

private:
    void InitLayout(bool first);
    QWidget* CreateInfoBox();
    void SumDynamicGroupSpace(int64_t& total, int64_t& used);
    QWidget* CreateOperationColumn();
    // The library's push buttons, in the panel's colours; the "More" button carries the rest
    // as its menu.
    CBPPushBtn* CreateOperationButton(const QString& icon, const QString& text, int index);
    CBPPushBtn* CreateMoreButton(const QStringList& labels, const QStringList& icons, const QStringList& indexes);
    void SendLowSpaceSummary(const QVector<CDiskPartInfo>& disks);
    void StartOperation(int index, bool fromButton);
    // The new-disk notice made afresh at height y, when there are new empty disks to count.
    void ShowNewDiskNotice(int y);
    void RetireNewDiskNotice();
    void RetireSmartAlert();
    // Moves the panel's contents below the notices shown at its top, so that they cover
    // nothing (the usage ring stood under the new-disk notice).
    void KeepClearOfNotices();

    bool m_fromList = true;
    IManagerItem* m_currentItem = nullptr;
    QVBoxLayout* m_layout = nullptr;
    QWidget* m_mainBox = nullptr;
    QVBoxLayout* m_mainBoxLayout = nullptr;
    QList<QWidget*> m_buttons;
    int m_buttonWidth = 0;
    bool m_alertClosed = false;
    CSmartSpaceFloatWnd* m_smartAlert = nullptr;
    CNewDiskFloatWnd* m_newDiskNotice = nullptr;
    bool m_summarySent = false;
};
