// CDiskAutoAdjustTipWnd: the small pop-up tip on a nearly full partition in the disk list
// or the disk map, saying that its free space is very low and offering "One-click Adjust"
// for its disk. It is the widget library's tip window anchored on its parent (the list's
// capacity cell or the map's partition box): it shows while the mouse is over the anchor,
// above it, and stays while the mouse moves on to it so that its link can be clicked. It
// belongs to the anchor and goes with it. Every showing sends one usage event. GUI thread.
#pragma once

#include "CBPTipWnd.h"
#include "PartInfo.h"

class CDiskAutoAdjustTipWnd : public CBPTipWnd {
    Q_OBJECT
public:
    // orientation: where the tip stands beside its parent (both users pass 2, above); fromList:
    // the tip belongs to the disk list (true) or the disk map (false).
    CDiskAutoAdjustTipWnd(int orientation, const PartInfo& entry, QWidget* parent, bool fromList);

signals:
    void sigOneClickAdjusted();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void InitLayout(const PartInfo& entry);

    bool m_fromList = false;
};
