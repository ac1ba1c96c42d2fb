// CAddOperationAnimation: the hub's add-operation animation. When an operation is added
// with the animation flag, the hub calls the starter this class installs instead of queueing
// at once: a blue disc shrinks to the logo over the place where the dialog stood, flies along
// a parabola to the apply button (the hub's animation host) while shrinking and fading, and a
// ripple spreads over the button and fades; only then is the operation handed to the queue
// (CUIPublic::doAddOperation). The two widgets are held by the hub while they exist.
//
// Owned by the pending-operation tool bar, which is where the host lives; GUI thread.
// Decided here: without a host the animation does not start (the hub then queues at once),
// and when the host disappears or a stage cannot go on, the operation is queued at once and
// the widgets are dropped, so an added operation is never lost and no modal disc stays.
// Finished animation objects delete themselves.
#pragma once

#include <QObject>
#include <QRect>

class CAddOperationAnimation : public QObject {
    Q_OBJECT
public:
    explicit CAddOperationAnimation(QObject* parent);
    ~CAddOperationAnimation() override;

    // Installs this chain as the hub's starter (the last installed one answers).
    void Install();
    // Stage 1; false when it cannot start (no host, or the disc could not be made).
    bool Start();

    // Where the disc starts: "popwnd_geometry"/"geometry" of "../res/UIConfig.ini".
    static QRect StartRect();
    // "x, y, width, height" (or "@Rect(x y width height)"); (681, 395, 500 x 200) when the
    // text is missing or holds no valid rectangle.
    static QRect ParseRect(const QString& text);

public slots:
    void slotAniResizeFinished();
    void slotAniTransparentFinished();
    void slotPendingItemResizeFinish();
    void slotPendingOpacFinished();

private:
    // Queues the operation now and drops whatever widget is left.
    void Finish();
    // Hides the widgets now and has the hub delete them once control is back in the loop.
    void DropLater(QWidget* disc, QWidget* ripple);
};
