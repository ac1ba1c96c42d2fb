/*
 * Puts a label into a frameless scroll area whose height follows the wrapped text up to a ceiling.
 * The layout hints build on one another: the minimum uses the preferred size, which takes its
 * height from the width calculation. The static helpers derive limits from a screen, so a caller
 * can use them before an area exists.
 */
#include "FactsArea.h"

#include <QGuiApplication>
#include <QScreen>
#include <QScrollBar>

#include <algorithm>

namespace {
constexpr int kLeastFactsHeight = 80;
constexpr int kFactsWidth = 560;

QRect Room(QWidget* owner) {
    QScreen* screen = owner ? owner->screen() : QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
}
}  // namespace

CFactsArea::CFactsArea(QLabel* facts, int most) : m_most(std::max(kLeastFactsHeight, most)) {
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setWidgetResizable(true);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setWidget(facts);
}

QSize CFactsArea::sizeHint() const {
    const int width =
        std::max(widget()->minimumWidth(), widget()->sizeHint().width()) + verticalScrollBar()->sizeHint().width();
    return {width, heightForWidth(width)};
}

QSize CFactsArea::minimumSizeHint() const { return {kLeastFactsHeight, std::min(sizeHint().height(), m_most)}; }

int CFactsArea::heightForWidth(int width) const {
    // The bar's width is always set aside, so the text keeps its wrapping when the bar appears.
    const int text = width - verticalScrollBar()->sizeHint().width();
    return std::min(widget()->heightForWidth(std::max(1, text)), m_most);
}

int CFactsArea::MostHeight(QWidget* owner, int around) { return Room(owner).height() - around; }

int CFactsArea::LeastWidth(QWidget* owner) { return std::min(kFactsWidth, Room(owner).width() / 2); }

QString CFactsArea::Breakable(const QString& path) {
    QString out;
    for (const QChar c : path) {
        out += c;
        if (c == QLatin1Char('/') || c == QLatin1Char('.') || c == QLatin1Char('-') || c == QLatin1Char('_'))
            out += QChar(0x200B);
    }
    return out;
}
