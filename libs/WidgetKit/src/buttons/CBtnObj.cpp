// CBtnObj: the library's default look is the blue outline button of the program.
#include "CBtnObj.h"

#include "WidgetState.h"

namespace {
// Keeps the frame, background and text colours of a button, one for each widget state. The setters
// pass their lists through FourColours, so four entries are always stored, and then call
// colorsChanged. The getters read through At, which answers an out-of-range state with the normal
// colour.
QColor At(const QVector<QColor>& colours, int state) {
    return colours.value(state >= 0 && state < colours.size() ? state : 0);
}
}  // namespace

CBtnObj::CBtnObj()
    : m_frame{QColor(53, 137, 255), QColor(53, 137, 255), QColor(53, 137, 255), QColor(200, 200, 200)},
      m_background{QColor(255, 255, 255), QColor(235, 243, 255), QColor(216, 231, 255), QColor(245, 245, 245)},
      m_text{QColor(53, 137, 255), QColor(53, 137, 255), QColor(53, 137, 255), QColor(160, 160, 160)} {}

CBtnObj::~CBtnObj() = default;

void CBtnObj::setFrmColor(const QVector<QColor>& colours) {
    // The present colours act as the defaults: an empty list changes nothing, while a list of red
    // and blue becomes red, blue, blue, blue.
    m_frame = WidgetKit::FourColours(colours, m_frame);
    colorsChanged();
}

void CBtnObj::setBgColor(const QVector<QColor>& colours) {
    m_background = WidgetKit::FourColours(colours, m_background);
    colorsChanged();
}

void CBtnObj::setTextColor(const QVector<QColor>& colours) {
    m_text = WidgetKit::FourColours(colours, m_text);
    colorsChanged();
}

QColor CBtnObj::frmColor(int state) const { return At(m_frame, state); }
QColor CBtnObj::bgColor(int state) const { return At(m_background, state); }
QColor CBtnObj::textColor(int state) const { return At(m_text, state); }
