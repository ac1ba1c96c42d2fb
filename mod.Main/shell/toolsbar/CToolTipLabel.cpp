/*
 * Answers tool-tip requests itself from stored text and colours, and cuts its caption to a width.
 * The uncut caption is set only by the constructor that takes text. ElideToWidth measures against
 * it, and a cut also replaces the stored tip, which event() turns into rich text on request.
 */
#include "shell/toolsbar/CToolTipLabel.h"

#include <QEvent>
#include <QHelpEvent>
#include <QToolTip>

CToolTipLabel::CToolTipLabel(QWidget* parent) : QLabel(parent) {}

CToolTipLabel::CToolTipLabel(const QString& text, QWidget* parent) : QLabel(text, parent), m_fullText(text) {}

void CToolTipLabel::SetToolTipStyle(const QString& text, const QString& colour, const QString& background) {
    m_tipText = text;
    m_tipColour = colour;
    m_tipBackground = background;
}

void CToolTipLabel::ElideToWidth(int width) {
    const QString elided = fontMetrics().elidedText(m_fullText, Qt::ElideRight, width);
    if (elided == m_fullText) return;
    setText(elided);
    SetToolTipStyle(m_fullText, QStringLiteral("rgb(0,0,0)"), QStringLiteral("rgb(255,255,255)"));
}

QString CToolTipLabel::ToolTipHtml() const {
    // Escaping comes before the line breaks are inserted, otherwise the break tags would be
    // escaped too.
    return QStringLiteral("<p style=\"color:%1;background:%2;\">%3</p>")
        .arg(m_tipColour, m_tipBackground,
             m_tipText.toHtmlEscaped().replace(QLatin1Char('\n'), QStringLiteral("<br/>")));
}

bool CToolTipLabel::event(QEvent* event) {
    if (event->type() != QEvent::ToolTip) return QLabel::event(event);
    // Returning true in both cases keeps QLabel from handling the request as well.
    if (m_tipText.isEmpty()) {
        QToolTip::hideText();
        event->ignore();
    } else {
        QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), ToolTipHtml(), this);
    }
    return true;
}
