// CNewDiskFloatWnd: the floating notice of newly found empty disks at the top-left corner
// of the right-hand operation panel, which creates, places and deletes it (and keeps the
// room it takes free of the panel's own contents). A white card with a blue drop shadow on
// the widget library's shadow frame: the count and a close image button above, Details and
// the disk picture below. It only reports its two buttons; what they do is the panel's.
// GUI thread.
#pragma once

#include <QString>

#include "CBPShadowWinFrm.h"

class CBPBox;
class CBPLabel;
class CBPPushBtn;

class CNewDiskFloatWnd : public CBPShadowWinFrm {
    Q_OBJECT
public:
    explicit CNewDiskFloatWnd(QWidget* parent);

    // Builds the notice; false when there is nothing to show (no new empty disk). The owner
    // deletes the notice on false and moves and shows it on true.
    bool InitLayout();
    void Retranslate();
    // The count of new empty disks in rich text (number blue, words dark); empty when none.
    QString GetNewDiskText();

signals:
    void sigUserClickClose(int id);    // the close button's id, 255
    void sigDetailBtnClicked(int id);  // the Details button's id, -1

private:
    CBPBox* CreateHeader();
    CBPBox* CreateButtonRow();

    CBPPushBtn* m_detailButton = nullptr;
    CBPLabel* m_textLabel = nullptr;
};
