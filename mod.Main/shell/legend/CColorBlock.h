// CColorBlock: one 12 x 12 swatch of the colour legend, either an 8 px gradient bar with a
// 4 px strip of the kind's light fill beside it, or a cut of an image (unallocated space).
// Owned by its legend item; GUI thread only.
#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

class CColorBlock : public QWidget {
    Q_OBJECT
public:
    CColorBlock(const QColor& start, const QColor& end, const QColor& background, QWidget* parent = nullptr);
    explicit CColorBlock(const QString& imagePath, QWidget* parent = nullptr);

    QString GetImagePath() const { return m_imagePath; }
    QColor GetStartColor() const { return m_start; }
    QColor GetEndColor() const { return m_end; }
    QColor GetBackgroundColor() const { return m_background; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_imagePath;
    QColor m_start;
    QColor m_end;
    QColor m_background;
};
