// CBaseWin: the caption's layout, painting, mouse handling and the window-system requests.
#include "shell/basewin/CBaseWin.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QCursor>
#include <QFontMetrics>
#include <QIcon>
#include <QLabel>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QWindow>

#include <algorithm>
#include <mutex>

#include "CUIPublic.h"
#include "FontFallback.h"
#include "LinkOpener.h"
#include "HubFunctions.h"
#include "ResImage.h"
#include "Translucency.h"
#include "Util.h"
#include "platform/WinHost.h"
#include "shell/basewin/DisplayScale.h"
#include "shell/common/UrlOpener.h"

namespace {

constexpr int kButtonGap = 8;
constexpr QRgb kBorder = qRgb(34, 133, 212);
constexpr QRgb kCaptionKsv = qRgb(78, 133, 236);

// These ids key the state, visibility, sprite and rectangle maps. HitTest adds 7 for the logo and
// 8 for the online area, which have no sprite.
const struct {
    int id;
    const char* sprite;
} kTitleSprites[] = {{1, "../res/title_menu.png"},
                     {2, "../res/title_help.png"},
                     {3, "../res/title_minimize.png"},
                     {4, "../res/title_maximize.png"},
                     {5, "../res/title_close.png"}};

std::mutex g_quitLock;
std::function<void(int)> g_quitHandler;

void Quit(int code) {
    std::function<void(int)> handler;
    {
        // The handler is copied under the lock and called after its release, so a handler may
        // itself call SetQuitHandlerForTests without deadlocking on the mutex.
        std::lock_guard<std::mutex> guard(g_quitLock);
        handler = g_quitHandler;
    }
    if (handler)
        handler(code);
    else
        QCoreApplication::exit(code);
}

}  // namespace

void CBaseWin::SetQuitHandlerForTests(std::function<void(int)> handler) {
    std::lock_guard<std::mutex> guard(g_quitLock);
    // An empty function brings back QCoreApplication::exit.
    g_quitHandler = std::move(handler);
}

CBaseWin::CBaseWin(QWidget* parent) : QMainWindow(parent) {
    WidgetKit::InstallFontFallbacks();
    WidgetKit::SetLinkOpener(&shell::OpenUrl);  // the library's links open through the program's opener
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint | Qt::Window);
    // Remembered because paintEvent picks the frame margin by it: a transparent shadow or an
    // opaque rim. The attribute has to be set before the native window exists.
    m_translucent = WidgetKit::CanDrawTranslucentWindows();
    if (m_translucent) setAttribute(Qt::WA_TranslucentBackground);
    // Without tracking, moves arrive only while a button is held, and neither hover states nor
    // resize cursors would update.
    setMouseTracking(true);
    m_restoreImage = WidgetKit::LoadResPixmap(Util::getResFullPath(QStringLiteral("../res/title_restorewindow.png")));
    m_logoPath = Util::getResFullPath(QStringLiteral("../res/title_logo.png"));
    m_title = CUIPublic::GetProductName(true);
    setWindowTitle(m_title);
    setWindowIcon(QIcon(Util::getResFullPath(QStringLiteral("../res/192_192_32.ico"))));
    InitTitleButtonStates();
    UpdateFrameMargins();
}

CBaseWin::~CBaseWin() = default;

int CBaseWin::GetFrameWidth() const { return GetSystemMetrics(SM_CXFRAME); }

int CBaseWin::GetCaptionHeight() const { return GetSystemMetrics(SM_CXFRAME) + GetSystemMetrics(SM_CYCAPTION); }

int CBaseWin::ActiveFrame() const { return IsMaximized() ? 0 : GetFrameWidth(); }

bool CBaseWin::IsMaximized() const { return isMaximized(); }

void CBaseWin::UpdateFrameMargins() {
    const int f = ActiveFrame();
    setContentsMargins(f, GetCaptionHeight(), f, f);
}

void CBaseWin::SetTitle(const QString& title) {
    m_title = title;
    setWindowTitle(title);
    LoadTitleButtonSprites();
    update();
}

void CBaseWin::SetLogoPath(const QString& path) { m_logoPath = path; }

void CBaseWin::SetTitleButtonEnabled(int id, bool enabled) {
    // State 3 means disabled: ResetTitleButtonStates leaves it alone and HandleTitleMouse swallows
    // mouse input on it, so it lasts until the button is enabled here again.
    m_states[id] = enabled ? 0 : 3;
    RepaintCaption();
}

void CBaseWin::SetTitleButtonVisible(int id, bool visible) {
    m_visible[id] = visible;
    RepaintCaption();
}

void CBaseWin::RepaintCaption() {
    // The rectangles are refreshed at once, so GetTitleButtonRect is current before the next
    // paint. The extra row is needed below because the caption fill starts at row 1 and is a full
    // caption high.
    m_buttonRects = LayoutCaption().buttons;
    update(QRect(0, 0, width(), GetCaptionHeight() + 1));
}

QRect CBaseWin::GetTitleButtonRect(int id) const {
    if (id < 1 || id > 5 || !m_buttonRects.contains(id)) return QRect();
    QRect rect = m_buttonRects.value(id);
    // setLeft moves the left edge alone, so with a 4 px frame a button at x 700, 30 wide, is
    // returned as x 696, 34 wide. Painting and hit testing use the unwidened rectangle.
    rect.setLeft(rect.left() - GetFrameWidth());
    return rect;
}

bool CBaseWin::IsCursorInCaption() const {
    const QPoint client = mapFromGlobal(QCursor::pos()) - QPoint(contentsMargins().left(), GetCaptionHeight());
    // The caption height taken off above is added back, which makes y a window coordinate. In a
    // normal window the top resize strip does not count as caption.
    const int y = client.y() + GetCaptionHeight();
    const int top = IsMaximized() ? 0 : GetFrameWidth();
    const int clientWidth = width() - contentsMargins().left() - contentsMargins().right();
    return client.x() >= 0 && client.x() <= clientWidth && y >= top && y <= GetCaptionHeight();
}

// Sprites and states ---------------------------------------------------------------------

void CBaseWin::LoadTitleButtonSprites() {
    m_sprites.clear();
    for (const auto& entry : kTitleSprites)
        m_sprites.insert(entry.id, CShearPixmap(Util::getResFullPath(QString::fromLatin1(entry.sprite)), 4));
}

void CBaseWin::InitTitleButtonStates() {
    LoadTitleButtonSprites();
    for (const auto& entry : kTitleSprites) {
        m_states[entry.id] = 0;
        m_visible[entry.id] = true;
    }
}

void CBaseWin::ResetTitleButtonStates() {
    for (auto it = m_states.begin(); it != m_states.end(); ++it)
        if (it.value() != 3) it.value() = 0;
}

QPixmap CBaseWin::GetButtonPixmap(int id, int state) const {
    if (!m_sprites.contains(id)) return QPixmap();
    const CShearPixmap& sprite = m_sprites[id];
    if (id == 4 && IsMaximized()) {
        // The restore image is cut with the frame rectangle of the maximize sprite, so the two
        // sheets must share the same frame layout.
        const QRect frame = sprite.GetPixmapRect(state);
        return frame.isEmpty() || m_restoreImage.isNull() ? QPixmap() : m_restoreImage.copy(frame);
    }
    return sprite.GetPixmap(state);
}

QPixmap CBaseWin::ScaleButtonPixmap(const QPixmap& image) const {
    if (image.isNull()) return image;
    const int factor = GetDisplayScaleFactor();
    QPixmap scaled = factor == 1 ? image
                                 : image.scaled(image.width() * factor, image.height() * factor, Qt::IgnoreAspectRatio,
                                                Qt::SmoothTransformation);
    // Images are held to two pixels less than the caption: with a caption of 31, a 20 px high
    // image at factor 2 comes to 40 and is reduced to 29, keeping its proportions.
    const int room = GetCaptionHeight() - 2;
    if (scaled.height() > room && room > 0) scaled = scaled.scaledToHeight(room, Qt::SmoothTransformation);
    return scaled;
}

// Layout ---------------------------------------------------------------------------------

CBaseWin::CaptionLayout CBaseWin::LayoutCaption() const {
    // Computed anew for painting, hit testing and the rectangle cache, so that these agree on
    // where things are.
    CaptionLayout layout;
    const int caption = GetCaptionHeight();
    layout.y0 = IsMaximized() ? GetFrameWidth() / 2 - 1 : 0;
    layout.titleX = ActiveFrame() + 8;
    if (!m_logoPath.isEmpty()) {
        const QPixmap logo = ScaleButtonPixmap(WidgetKit::LoadResPixmap(m_logoPath));
        if (!logo.isNull()) {
            layout.logo = QRect(layout.titleX, (caption - logo.height()) / 2 + layout.y0, logo.width(), logo.height());
            layout.titleX += logo.width() + 5;
        }
    }
    const int right = width() - ActiveFrame() - kButtonGap;
    int used = 0;
    // Buttons are placed from the right edge inward, with hidden ones taking no room. In an 800 px
    // window with a 4 px frame and 30 px images, id 5 starts at 788 - 30 = 758 and id 4 at 788 -
    // 68 = 720.
    for (int id = 5; id >= 1; --id) {
        if (!m_visible.value(id, false)) continue;
        // The state 0 image sets the size, so a button does not shift while hovered or pressed.
        const QPixmap image = ScaleButtonPixmap(GetButtonPixmap(id, 0));
        used += image.width();
        if (!image.isNull())
            layout.buttons.insert(
                id, QRect(right - used, (caption - image.height()) / 2 + layout.y0, image.width(), image.height()));
        used += kButtonGap;
    }
    if (HasOnlineService()) {
        const int r = right - used;
        // The text is measured with the font of a plain QLabel because paintEvent draws it with
        // that same font.
        const QFontMetrics metrics(QLabel().font());
        const int tx = r - metrics.horizontalAdvance(tr("Online service"));
        const QPixmap icon = ScaleButtonPixmap(WidgetKit::LoadResPixmap(QStringLiteral("../res/ico_qq.png")));
        const int y = (caption - icon.height()) / 2;
        layout.online = QRect(tx - icon.width(), y, r - (tx - icon.width()), caption);
    }
    return layout;
}

bool CBaseWin::HasOnlineService() const { return IsOemTag("MainLand", true); }

int CBaseWin::HitTest(const QPoint& windowPos) const {
    const CaptionLayout layout = LayoutCaption();
    // The online area wins over everything else, and the logo over a button, where they overlap.
    // An id absent from the layout gives a null rectangle, which contains no point.
    if (layout.online.contains(windowPos)) return 8;
    int id = -1;
    for (int candidate = 5; candidate >= 1; --candidate) {
        if (layout.buttons.value(candidate).contains(windowPos)) {
            id = candidate;
            break;
        }
    }
    if (layout.logo.contains(windowPos)) id = 7;
    return id;
}

Qt::Edges CBaseWin::ResizeEdgesAt(const QPoint& p) const {
    Qt::Edges edges;
    if (IsMaximized()) return edges;
    const int f = GetFrameWidth();
    if (p.x() < f) edges |= Qt::LeftEdge;
    if (p.x() >= width() - f) edges |= Qt::RightEdge;
    if (p.y() < f) edges |= Qt::TopEdge;
    if (p.y() >= height() - f) edges |= Qt::BottomEdge;
    return edges;
}

// Title-bar mouse ------------------------------------------------------------------------

bool CBaseWin::HandleTitleMouse(NcMessage message, const QPoint& windowPos) {
    // A true result means the event was used up; on a press it keeps mousePressEvent from starting
    // a window move. That covers the logo as well, which is tracked under id 7.
    const int id = HitTest(windowPos);
    if (id == 8 && message == NcMessage::ButtonUp) {
        TitleButtonHook(8);
        return true;
    }
    // A disabled button consumes the event with no change, so pressing it neither clicks nor drags
    // the window.
    if (id != -1 && m_states.value(id, 0) == 3) return true;
    // Clearing first leaves at most one button highlighted.
    ResetTitleButtonStates();
    bool handled = false;
    if (id != -1) {
        m_states[id] = message == NcMessage::MouseMove ? 1 : 2;
        handled = true;
    }
    if (message == NcMessage::ButtonUp && id != -1) {
        if (id < 6) OnTitleButtonClicked(id);
        // The state is read again because the click may have disabled the button; resetting it
        // blindly would enable it.
        if (m_states.value(id, 0) != 3) m_states[id] = 0;
    }
    RepaintCaption();
    return handled;
}

void CBaseWin::OnTitleButtonClicked(int id) {
    if (m_states.value(id, 0) == 3 || !m_visible.value(id, false)) return;
    // The hook goes first, and returning true replaces the built-in action. Ids 1 and 2 have no
    // built-in action.
    if (TitleButtonHook(id)) return;
    switch (id) {
    case 3:
        showMinimized();
        break;
    case 4:
        if (IsMaximized())
            showNormal();
        else
            showMaximized();
        break;
    case 5:
        CloseWindow(true);
        break;
    default:
        break;
    }
}

bool CBaseWin::TitleButtonHook(int) { return false; }

void CBaseWin::CloseWindow(bool confirm) {
    // An answer of 256 leaves the window open. Otherwise the window is hidden before sigQuit is
    // emitted, and the quit request comes last.
    if (confirm && CUIPublic::ConfirmExitWithPendingOperations(this) == 256) return;
    hide();
    emit sigQuit(this);
    Quit(0);
}

bool CBaseWin::RequestSystemMove() {
    QWindow* handle = windowHandle();
    // False when there is no native window yet or the platform declines, which sends
    // mousePressEvent to its own dragging.
    return handle && handle->startSystemMove();
}

bool CBaseWin::RequestSystemResize(Qt::Edges edges) {
    QWindow* handle = windowHandle();
    return handle && handle->startSystemResize(edges);
}

void CBaseWin::mousePressEvent(QMouseEvent* event) {
    const QPoint p = event->pos();
    if (event->button() != Qt::LeftButton) {
        QMainWindow::mousePressEvent(event);
        return;
    }
    const Qt::Edges edges = ResizeEdgesAt(p);
    // A button that reaches into the resize band keeps its click; resizing starts only where
    // HitTest finds nothing.
    if (edges && HitTest(p) == -1) {
        RequestSystemResize(edges);
        return;
    }
    if (p.y() <= GetCaptionHeight()) {
        if (!HandleTitleMouse(NcMessage::ButtonDown, p) && !RequestSystemMove()) {
            m_selfMoving = true;
            // Distance from the window corner to the cursor: (110, 5) when the cursor is at (510,
            // 305) and the window at (400, 300). Moving the cursor to (530, 325) then puts the
            // window at (420, 320).
            m_moveGrab = event->globalPos() - frameGeometry().topLeft();
        }
        return;
    }
    QMainWindow::mousePressEvent(event);
}

void CBaseWin::mouseMoveEvent(QMouseEvent* event) {
    const QPoint p = event->pos();
    if (m_selfMoving && (event->buttons() & Qt::LeftButton)) {
        move(event->globalPos() - m_moveGrab);
        return;
    }
    const Qt::Edges edges = ResizeEdgesAt(p);
    // Corners are tested first since they would also pass the single-edge tests below.
    if ((edges & (Qt::LeftEdge | Qt::RightEdge)) && (edges & (Qt::TopEdge | Qt::BottomEdge)))
        setCursor((edges == (Qt::LeftEdge | Qt::TopEdge) || edges == (Qt::RightEdge | Qt::BottomEdge))
                      ? Qt::SizeFDiagCursor
                      : Qt::SizeBDiagCursor);
    else if (edges & (Qt::LeftEdge | Qt::RightEdge))
        setCursor(Qt::SizeHorCursor);
    else if (edges)
        setCursor(Qt::SizeVerCursor);
    else
        unsetCursor();
    if (p.y() <= GetCaptionHeight() || HitTest(p) != -1) {
        HandleTitleMouse(NcMessage::MouseMove, p);
    } else if (std::any_of(m_states.cbegin(), m_states.cend(), [](int s) { return s == 1 || s == 2; })) {
        // The pointer has left the caption with a button still lit; testing for that first avoids
        // a caption repaint on every move over the content.
        ResetTitleButtonStates();
        RepaintCaption();
    }
    QMainWindow::mouseMoveEvent(event);
}

void CBaseWin::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        m_selfMoving = false;
        HandleTitleMouse(NcMessage::ButtonUp, event->pos());
        return;
    }
    QMainWindow::mouseReleaseEvent(event);
}

void CBaseWin::mouseDoubleClickEvent(QMouseEvent* event) {
    const QPoint p = event->pos();
    if (event->button() == Qt::LeftButton && p.y() <= GetCaptionHeight() && !ResizeEdgesAt(p) && HitTest(p) == -1) {
        if (IsMaximized())
            showNormal();
        else
            showMaximized();
        return;
    }
    QMainWindow::mouseDoubleClickEvent(event);
}

void CBaseWin::leaveEvent(QEvent* event) {
    // No further move event comes once the pointer is outside, so the hover state has to be
    // cleared here.
    ResetTitleButtonStates();
    RepaintCaption();
    QMainWindow::leaveEvent(event);
}

void CBaseWin::closeEvent(QCloseEvent* event) {
    // The event is refused so that Qt does not close the window itself; CloseWindow decides, and a
    // cancelled exit leaves it open.
    event->ignore();
    CloseWindow(true);
}

void CBaseWin::changeEvent(QEvent* event) {
    if (event->type() == QEvent::WindowStateChange) {
        // ActiveFrame falls to 0 when maximized and returns when restored, so margins and button
        // rectangles change with the window state.
        UpdateFrameMargins();
        RepaintCaption();
    }
    QMainWindow::changeEvent(event);
}

bool CBaseWin::event(QEvent* event) {
    if (event->type() == QEvent::WinIdChange) return true;
    return QMainWindow::event(event);
}

bool CBaseWin::nativeEvent(const QByteArray& eventType, void* message, long* result) {
    return QMainWindow::nativeEvent(eventType, message, result);
}

// Painting -------------------------------------------------------------------------------

void CBaseWin::DrawTitleButton(QPainter& painter, int x, int y, int id, int state) {
    if (!m_visible.value(id, false)) return;
    const QPixmap image = ScaleButtonPixmap(GetButtonPixmap(id, state));
    if (image.isNull()) return;
    painter.drawPixmap(x, y, image);
    // The painted rectangle feeds GetTitleButtonRect. paintEvent empties the map first, so a
    // hidden button leaves no old entry.
    m_buttonRects.insert(id, QRect(x, y, image.width(), image.height()));
}

void CBaseWin::PaintTitle(QPainter& painter) {
    const CaptionLayout layout = LayoutCaption();
    if (!layout.logo.isNull())
        painter.drawPixmap(layout.logo.topLeft(), ScaleButtonPixmap(WidgetKit::LoadResPixmap(m_logoPath)));
    if (!m_title.isEmpty()) {
        QFont font = this->font();
        font.setFamily(GetLanguageFontFamily());
        font.setPixelSize(14 * GetDisplayScaleFactor());
        painter.save();
        painter.setFont(font);
        if (CUIPublic::IsKSV()) painter.setPen(Qt::white);
        // The width of 65535 keeps a long title from being clipped by its rectangle; the buttons
        // are painted later and cover it.
        painter.drawText(QRect(layout.titleX, layout.y0, 65535, GetCaptionHeight()), Qt::AlignLeft | Qt::AlignVCenter,
                         m_title);
        painter.restore();
    }
}

void CBaseWin::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const int w = width();
    const int h = height();
    const int f = ActiveFrame();
    const int caption = GetCaptionHeight();

    // The frame margin (left, right, bottom) outside the border: a shadow fading out where
    // the desktop shows through, else a light rim.
    if (f > 0) {
        if (m_translucent) {
            // Source mode overwrites with transparent pixels; blending transparent over old
            // content would leave it unchanged.
            painter.setCompositionMode(QPainter::CompositionMode_Source);
            painter.fillRect(rect(), Qt::transparent);
            painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
            for (int i = 1; i < f; ++i) {
                // With f = 8, alpha falls from 52 at the ring next to the border to 7 at the
                // window's edge.
                painter.setPen(QColor(0, 0, 0, 60 * (f - i) / f));
                painter.drawRect(QRect(f - 1 - i, 0, w - 2 * f + 1 + 2 * i, h - f + i));
            }
        } else {
            painter.fillRect(rect(), QColor(236, 240, 246));
        }
    }
    painter.setPen(QColor(kBorder));
    painter.setBrush(Qt::NoBrush);
    if (f > 0)
        painter.drawRect(f - 1, 0, w - 2 * f + 1, h - f);
    else
        painter.drawRect(0, 0, w - 1, h - 1);
    painter.fillRect(QRect(f, 1, w - 2 * f, caption), CUIPublic::IsKSV() ? QColor(kCaptionKsv) : QColor(Qt::white));
    painter.fillRect(contentsRect(), Qt::white);

    PaintTitle(painter);
    const CaptionLayout layout = LayoutCaption();
    m_buttonRects.clear();
    for (auto it = layout.buttons.cbegin(); it != layout.buttons.cend(); ++it)
        DrawTitleButton(painter, it.value().x(), it.value().y(), it.key(), m_states.value(it.key(), 0));
    if (!layout.online.isNull()) {
        const QString text = tr("Online service");
        const QFont labelFont = QLabel().font();
        const QFontMetrics metrics(labelFont);
        const QPixmap icon = ScaleButtonPixmap(WidgetKit::LoadResPixmap(QStringLiteral("../res/ico_qq.png")));
        const int tx = layout.online.left() + icon.width();
        const int ty = (caption - metrics.height()) / 2;
        painter.setPen(Qt::white);
        painter.setFont(labelFont);
        // This drawText overload takes the baseline, not the top, of the text.
        painter.drawText(QPoint(tx, ty + metrics.height() - 1), text);
        painter.drawPixmap(layout.online.left(), (caption - icon.height()) / 2, icon);
    }
}
