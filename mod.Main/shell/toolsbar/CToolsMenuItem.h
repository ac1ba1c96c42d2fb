// CToolsMenuItem: one entry of the companion-tool menu: the tool's logo, its name (shortened
// to the room left, the full name in a tool tip) and a status on the right ("waiting", a
// percentage, or the success or failure image), with an arrow-shaped bar painted across the
// entry while the progress is between 1 and 99. Built by the tools bar and owned by its
// menu; GUI thread. The main window drives the status from the downloader's messages.
// Decided here: a success reported with no success image set shows the failure image and
// tool tip (there is nothing else to show).
#pragma once

#include <QPolygon>
#include <QString>
#include <QWidget>

class QLabel;
class CToolTipLabel;

class CToolsMenuItem : public QWidget {
    Q_OBJECT
public:
    CToolsMenuItem(const QString& logoPath, const QString& displayName, QWidget* parent = nullptr);

    void SetStatusImages(const QString& successImage, const QString& failureImage);
    // Shows `text` as the name (the full name kept for shortening is unchanged).
    void SetName(const QString& text);
    // 0 to 100: the status shows "<value>%" and the bar follows; any other value is ignored.
    void SetProgress(int value);
    // The status shows `text`; with resetProgress the progress is 0 and the status has no tool tip.
    void Reset(const QString& text, bool resetProgress);
    // The final status: the success image, or the failure image with `text` as its tool tip.
    void SetFinished(bool failed, const QString& text);
    // Shows a text, or the image at a path, as the status, and shortens the name to the rest.
    void ShowStatus(const QString& content, bool isImage);

    int Progress() const { return m_progress; }
    bool IsHovered() const { return m_hovered; }
    QLabel* LogoLabel() const { return m_logo; }
    CToolTipLabel* NameLabel() const { return m_name; }
    CToolTipLabel* StatusLabel() const { return m_status; }
    // The status image shown last (empty while the status is a text).
    QString StatusImage() const { return m_statusImage; }

    // The bar's outline for an entry rectangle and a progress; empty unless 1 <= progress <= 99.
    static QPolygon ProgressArrow(const QRect& rect, int progress);

protected:
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void InitLayout(const QString& logoPath, const QString& displayName);
    void DrawProgressArrow(QPainter& painter);

    QLabel* m_logo = nullptr;
    CToolTipLabel* m_name = nullptr;
    CToolTipLabel* m_status = nullptr;
    QString m_successImage;
    QString m_failureImage;
    QString m_statusImage;
    bool m_hovered = false;
    int m_progress = 0;
};
