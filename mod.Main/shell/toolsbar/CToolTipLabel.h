// CToolTipLabel: a label that keeps its full text, can shorten it to the room it has, and
// shows its own tool tip (any text, in its own colours) instead of Qt's. Owned by its Qt
// parent (a companion-tool menu entry); GUI thread.
// Decided here: the tool-tip text is shown as plain text (escaped), so a tool name from the
// configuration cannot bring markup into it.
#pragma once

#include <QLabel>
#include <QString>

class CToolTipLabel : public QLabel {
    Q_OBJECT
public:
    explicit CToolTipLabel(QWidget* parent = nullptr);
    CToolTipLabel(const QString& text, QWidget* parent = nullptr);

    // The text, colour and background of the tool tip; an empty text shows none.
    void SetToolTipStyle(const QString& text, const QString& colour, const QString& background);
    QString ToolTipText() const { return m_tipText; }
    QString ToolTipColour() const { return m_tipColour; }
    QString ToolTipBackground() const { return m_tipBackground; }
    QString FullText() const { return m_fullText; }
    // Shows the full text shortened with "..." at the right to `width` pixels; when it had to
    // be shortened the tool tip becomes the full text, black on white.
    void ElideToWidth(int width);
    // The rich text the tool tip shows.
    QString ToolTipHtml() const;

protected:
    bool event(QEvent* event) override;

private:
    QString m_tipText;
    QString m_tipColour;
    QString m_tipBackground;
    QString m_fullText;
};
