/*
 * Runs the animation as a chain in which the finished signal of one stage starts the next: disc
 * shrink, flight, ripple, ripple fade. The two widgets are kept in CUIPublic rather than in
 * members, so a stage looks up what it needs again and may find it gone. It then goes straight to
 * Finish, which is also where the full chain ends and the operation is handed over. Start can
 * refuse, and does so before creating a widget.
 */
#include "shell/animation/CAddOperationAnimation.h"

#include <QEasingCurve>
#include <QParallelAnimationGroup>
#include <QPointer>
#include <QPropertyAnimation>
#include <QRegularExpression>
#include <QTimer>
#include <QWidget>

#include "CUIPublic.h"
#include "Util.h"
#include "shell/animation/CTaskAnimatedItem.h"
#include "shell/animation/CTaskAnimatedPendingItem.h"
#include "shell/animation/FlightPath.h"

namespace {
constexpr int kFlightMs = 800;
constexpr int kFadeMs = 500;
constexpr int kEndSize = 10;
}  // namespace

CAddOperationAnimation::CAddOperationAnimation(QObject* parent) : QObject(parent) {}

CAddOperationAnimation::~CAddOperationAnimation() {
    // Gone with the tool bar (the end of the run): the widgets go, nothing more is queued.
    if (CUIPublic::GetAnimationItem() || CUIPublic::GetPendingItem()) CUIPublic::SetAnimationWidgets(nullptr, nullptr);
}

void CAddOperationAnimation::Install() {
    // The starter stays installed in CUIPublic and can outlive this object; the guarded pointer
    // then reads null and the call answers false.
    QPointer<CAddOperationAnimation> self(this);
    CUIPublic::SetAddOperationAnimationStarter([self] { return self && self->Start(); });
}

QRect CAddOperationAnimation::StartRect() {
    QString value;
    Util::readIni(QStringLiteral("popwnd_geometry"), QStringLiteral("geometry"), value,
                  Util::getResFullPath(QStringLiteral("../res/UIConfig.ini")));
    return ParseRect(value);
}

QRect CAddOperationAnimation::ParseRect(const QString& text) {
    // "x, y, width, height" as the pop-up windows keep it, or the settings' "@Rect(x y width height)".
    static const QRegularExpression pattern(
        QStringLiteral(R"(^(?:@Rect\()?\s*(-?\d+)[,\s]+(-?\d+)[,\s]+(\d+)[,\s]+(\d+)\s*\)?$)"));
    const QRegularExpressionMatch match = pattern.match(text.trimmed());
    const QRect rect = match.hasMatch() ? QRect(match.captured(1).toInt(), match.captured(2).toInt(),
                                                match.captured(3).toInt(), match.captured(4).toInt())
                                        : QRect();
    // A zero width or height matches the pattern but makes an invalid QRect, so "10, 20, 0, 150"
    // also ends in the default.
    return rect.isValid() ? rect : QRect(681, 395, 500, 200);
}

bool CAddOperationAnimation::Start() {
    if (!CUIPublic::GetAnimationHost()) return false;
    auto* disc = new CTaskAnimatedItem;
    CUIPublic::SetAnimationWidgets(disc, CUIPublic::GetPendingItem());
    connect(disc, &CTaskAnimatedItem::sigAniFinished, this, &CAddOperationAnimation::slotAniResizeFinished);
    // The geometry comes before Start, which derives the disc and its step from the widget's size.
    disc->setGeometry(StartRect());
    disc->Start();
    return true;
}

void CAddOperationAnimation::slotAniResizeFinished() {
    QWidget* disc = CUIPublic::GetAnimationItem();
    QWidget* host = CUIPublic::GetAnimationHost();
    if (!disc || !host) {
        Finish();
        return;
    }
    const QRect logo = disc->geometry();
    // The 10 px end square is centred horizontally on the host, with its top at the host's top: a
    // 110 px wide host gives an x offset of 50.
    const QPoint end = host->mapToGlobal(QPoint(0, 0)) + QPoint((host->width() - kEndSize) / 2, 0);
    const FlightPath path(logo.topLeft(), end);

    auto* flight = new QPropertyAnimation(disc, "geometry");
    flight->setDuration(kFlightMs);
    flight->setKeyValueAt(0, logo);
    // The path's frames sit at 0.1 to 0.8, so the last leg has the remaining 0.2 of the time: 160
    // ms against 80 ms for each earlier one.
    for (const FlightPath::KeyFrame& frame : path.KeyFrames(logo.topLeft(), end))
        flight->setKeyValueAt(frame.step, frame.rect);
    flight->setKeyValueAt(1, QRect(end, logo.size()));
    auto* size = new QPropertyAnimation(disc, "size");
    size->setDuration(kFlightMs);
    size->setStartValue(logo.size());
    size->setEndValue(QSize(kEndSize, kEndSize));
    auto* fade = new QPropertyAnimation(disc, "windowOpacity");
    fade->setDuration(kFlightMs);
    fade->setStartValue(1.0);
    fade->setEndValue(0.3);
    fade->setEasingCurve(QEasingCurve::InQuad);

    auto* group = new QParallelAnimationGroup(this);
    // The flight's rectangles keep the 50 px logo size. The size animation is added after it so
    // that the shrinking size is applied last in an update.
    group->addAnimation(flight);
    group->addAnimation(size);
    group->addAnimation(fade);
    connect(group, &QParallelAnimationGroup::finished, this, &CAddOperationAnimation::slotAniTransparentFinished);
    group->start(QAbstractAnimation::DeleteWhenStopped);
}

void CAddOperationAnimation::slotAniTransparentFinished() {
    QWidget* host = CUIPublic::GetAnimationHost();
    if (!host) {
        Finish();
        return;
    }
    const QPoint corner = host->mapToGlobal(QPoint(0, 0));
    auto* ripple = new CTaskAnimatedPendingItem;
    connect(ripple, &CTaskAnimatedPendingItem::sigAniFinished, this,
            &CAddOperationAnimation::slotPendingItemResizeFinish);
    ripple->setGeometry(corner.x() - 1, corner.y() - 1, host->width() + 2, host->height() + 2);
    ripple->Start();
    QWidget* disc = CUIPublic::GetAnimationItem();
    // The old disc stays registered next to the ripple until DropLater's timer runs; the null
    // second argument there leaves the ripple visible and held.
    CUIPublic::SetAnimationWidgets(disc, ripple);
    DropLater(disc, nullptr);
}

void CAddOperationAnimation::slotPendingItemResizeFinish() {
    QWidget* ripple = CUIPublic::GetPendingItem();
    if (!ripple) {
        Finish();
        return;
    }
    auto* fade = new QPropertyAnimation(ripple, "windowOpacity", this);
    fade->setDuration(kFadeMs);
    fade->setStartValue(1.0);
    fade->setEndValue(0.0);
    fade->setEasingCurve(QEasingCurve::InQuad);
    connect(fade, &QPropertyAnimation::finished, this, &CAddOperationAnimation::slotPendingOpacFinished);
    fade->start(QAbstractAnimation::DeleteWhenStopped);
}

void CAddOperationAnimation::slotPendingOpacFinished() { Finish(); }

void CAddOperationAnimation::Finish() {
    // Hiding takes effect at once, so the modal windows are off the screen before doAddOperation
    // runs, although their release waits.
    DropLater(CUIPublic::GetAnimationItem(), CUIPublic::GetPendingItem());
    CUIPublic::doAddOperation();
}

void CAddOperationAnimation::DropLater(QWidget* disc, QWidget* ripple) {
    for (QWidget* widget : {disc, ripple})
        if (widget) widget->hide();
    // The hub deletes what it lets go of; that waits until control is back in the event loop,
    // since this may run inside a signal of the widget itself or of an animation of it.
    QTimer::singleShot(0, this, [disc, ripple] {
        // The hub is asked again when the timer fires, since its widgets may have changed
        // meanwhile. The captured pointers are only compared here, not dereferenced, and a widget
        // that took a slot since then is kept.
        QWidget* item = CUIPublic::GetAnimationItem();
        QWidget* pending = CUIPublic::GetPendingItem();
        CUIPublic::SetAnimationWidgets(disc && item == disc ? nullptr : item,
                                       ripple && pending == ripple ? nullptr : pending);
    });
}
