// CBtnObj: the state colours of a library button (frame, background, text), four of each in
// the state order normal, hover, pressed, disabled. A vector of fewer than four repeats its
// last colour for the states it leaves out; an empty vector keeps the current colours.
// CBPPushBtn carries one; the button repaints when its colours change.
#pragma once

#include <QColor>
#include <QVector>

#include "WidgetKitExport.h"

class WIDGETKIT_EXPORT CBtnObj {
public:
    CBtnObj();
    virtual ~CBtnObj();

    void setFrmColor(const QVector<QColor>& colours);
    void setBgColor(const QVector<QColor>& colours);
    void setTextColor(const QVector<QColor>& colours);

    // The colour of a state (0 to 3); a state outside the range reads as 0.
    QColor frmColor(int state) const;
    QColor bgColor(int state) const;
    QColor textColor(int state) const;

protected:
    // Called after any colour changed.
    virtual void colorsChanged() {}

private:
    QVector<QColor> m_frame;
    QVector<QColor> m_background;
    QVector<QColor> m_text;
};
