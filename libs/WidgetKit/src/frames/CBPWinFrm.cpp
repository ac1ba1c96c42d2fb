// CBPWinFrm: title band, main box and bottom box in a frameless dialog.
#include "CBPWinFrm.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <QWindow>

#include "CBPBox.h"
#include "CBPImage.h"
#include "CBPImageButton.h"
#include "FontFallback.h"
#include "LinkOpener.h"
#include "ModalSeam.h"

namespace {

// The title band: moves its window when dragged.
class WinFrmTitleBar : public QWidget {
public:
    explicit WinFrmTitleBar(QWidget* parent) : QWidget(parent) {
        setFixedHeight(CBPWinFrm::kTitleHeight);
        setObjectName(QStringLiteral("id_winfrm_title"));
    }

protected:
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() != Qt::LeftButton) return;
        QWindow* handle = window()->windowHandle();
        // The window system is asked to do the move first. If it declines, or there is no native
        // window yet, m_dragging makes mouseMoveEvent move the window by hand.
        m_dragging = !(handle && handle->startSystemMove());
        // The pointer's distance from the window's corner stays fixed during the drag: a press at
        // (520, 310) on a window at (500, 300) stores (20, 10), so a pointer at (600, 400) puts
        // the window at (580, 390).
        m_grab = event->globalPos() - window()->frameGeometry().topLeft();
    }
    void mouseMoveEvent(QMouseEvent* event) override {
        if (m_dragging && (event->buttons() & Qt::LeftButton)) window()->move(event->globalPos() - m_grab);
    }
    void mouseReleaseEvent(QMouseEvent*) override { m_dragging = false; }
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), QColor(78, 133, 236));
    }

private:
    bool m_dragging = false;
    QPoint m_grab;
};

}  // namespace

// Stacks the title band, the main box, which takes the spare height, and the bottom box. Title
// button 8, reject and closeEvent all lead to CloseByUser, so closing by hand gives CloseResult
// whichever way it is done.
CBPWinFrm::CBPWinFrm(QWidget* parent) : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint) {
    setModal(true);
    WidgetKit::InstallFontFallbacks();
    auto* outer = new QVBoxLayout(this);
    // This one-pixel margin leaves the border that paintEvent draws uncovered by the children.
    outer->setContentsMargins(1, 1, 1, 1);
    outer->setSpacing(0);

    m_titleBar = new WinFrmTitleBar(this);
    auto* titleRow = new QHBoxLayout(m_titleBar);
    titleRow->setContentsMargins(12, 0, 8, 0);
    titleRow->setSpacing(8);
    m_logo = new CBPImage(QStringLiteral("../res/title_logo.png"), m_titleBar);
    m_title = new QLabel(m_titleBar);
    m_title->setObjectName(QStringLiteral("id_winfrm_title_text"));
    m_title->setTextFormat(Qt::PlainText);
    QPalette palette = m_title->palette();
    palette.setColor(QPalette::WindowText, Qt::white);
    m_title->setPalette(palette);
    QFont titleFont = m_title->font();
    titleFont.setPixelSize(14);
    m_title->setFont(titleFont);
    titleRow->addWidget(m_logo, 0, Qt::AlignVCenter);
    titleRow->addWidget(m_title, 1, Qt::AlignVCenter);
    const struct {
        int id;
        const char* sprite;
    } buttons[] = {{1, "../res/title_help.png"}, {8, "../res/title_close.png"}};
    for (const auto& b : buttons) {
        auto* button = new CBPImageButton(QString::fromLatin1(b.sprite), 4, b.id, m_titleBar);
        button->setObjectName(QStringLiteral("id_winfrm_titlebtn_%1").arg(b.id));
        connect(button, &CBPImageButton::btn_released, this, &CBPWinFrm::OnTitleButton);
        titleRow->addWidget(button, 0, Qt::AlignVCenter);
        m_titleButtons.insert(b.id, button);
    }
    // Help stays hidden until SetHelpLink gets a link that is not empty.
    m_titleButtons.value(1)->hide();
    outer->addWidget(m_titleBar);

    m_mainBox = new CBPBox(true, false, 0, false, this);
    m_mainBox->setObjectName(QStringLiteral("id_winfrm_main"));
    m_mainBox->SetBorderWidth(24, 16, 24, 16);
    outer->addWidget(m_mainBox, 1);

    m_bottomBox = new CBPBox(false, false, 10, false, this);
    m_bottomBox->setObjectName(QStringLiteral("id_winfrm_bottom"));
    m_bottomBox->SetBorderWidth(24, 0, 24, 0);
    m_bottomBox->setFixedHeight(60);
    // The stretch goes in first, so whatever is packed after it ends up on the right.
    m_bottomBox->AddSpacerItem(true);
    outer->addWidget(m_bottomBox);
}

void CBPWinFrm::SetWindowTitle(const QString& title) {
    setWindowTitle(title);
    m_title->setText(title);
}

void CBPWinFrm::AppendContent(QWidget* widget, bool expand, bool fill, int padding) {
    m_mainBox->PackStart(widget, expand, fill, padding);
}

void CBPWinFrm::SetBottomHeight(int height) {
    // A height of 0 or less hides the box and leaves its fixed height alone.
    m_bottomBox->setVisible(height > 0);
    if (height > 0) m_bottomBox->setFixedHeight(height);
}

void CBPWinFrm::SetMainBoxBorder(int left, int top, int right, int bottom) {
    m_mainBox->SetBorderWidth(left, top, right, bottom);
}

void CBPWinFrm::ShowTitleBtn(int id, bool show) {
    if (CBPImageButton* button = m_titleButtons.value(id)) button->setVisible(show);
}

bool CBPWinFrm::IsTitleBtnShown(int id) const {
    CBPImageButton* button = m_titleButtons.value(id);
    // isHidden looks at the button's own flag; isVisible would be false for as long as the dialog
    // itself is not shown.
    return button && !button->isHidden();
}

void CBPWinFrm::SetDisableEscAndF4Flag(bool disable) { m_escDisabled = disable; }

void CBPWinFrm::ShowLogo(bool show) { m_logo->setVisible(show); }

void CBPWinFrm::ShowTitleBar(bool show) { m_titleBar->setVisible(show); }

void CBPWinFrm::SetHelpLink(const QString& link) {
    m_helpLink = link;
    ShowTitleBtn(1, !link.isEmpty());
}

void CBPWinFrm::OnTitleButton(int id) {
    if (id == 8)
        CloseByUser();
    else if (id == 1) {
        emit sigHelpClicked(m_helpLink);
        WidgetKit::OpenLink(m_helpLink);
    }
}

void CBPWinFrm::CloseByUser() {
    // Set before done(), so code that runs during the close can already see it, and kept until the
    // next exec clears it.
    m_userClose = true;
    // While done() runs, a close event must go straight to QDialog; without this flag closeEvent
    // could come back here and close a second time.
    m_closingByUser = true;
    done(CloseResult());
    m_closingByUser = false;
}

// Takes any answer as the result without showing the window. An override can return false to
// refuse, and exec then asks again.
bool CBPWinFrm::AnswerRun(int answer) {
    setResult(answer);
    return true;
}

int CBPWinFrm::exec() {
    m_userClose = false;
    // A refused answer (a button whose window stays open) is answered again; a test that
    // keeps giving refused answers is stopped here rather than looping for ever.
    for (int round = 0; round < 32; ++round) {
        // Tells a real run from a supplied answer, since the returned number alone could mean
        // either.
        bool ran = false;
        const int answer = WidgetKit::RunModal(this, SeamText(), [this, &ran] {
            ran = true;
            return QDialog::exec();
        });
        if (ran) return result();
        // This answer stands for the user closing the window, so it takes the same path as title
        // button 8.
        if (answer == WidgetKit::kCloseWindow) {
            CloseByUser();
            return result();
        }
        if (AnswerRun(answer)) return result();
    }
    // qFatal does not return, so no result is needed after it.
    qFatal("CBPWinFrm: the window refused every answer");
}

void CBPWinFrm::reject() {
    // The flag stops Escape and direct calls to reject alike, but not title button 8, which calls
    // CloseByUser itself.
    if (m_escDisabled) return;
    CloseByUser();
}

void CBPWinFrm::closeEvent(QCloseEvent* event) {
    // A close that is already under way, or one on a window not shown, is left to QDialog. Any
    // other is ignored as an event and done through CloseByUser, or dropped when the flag forbids
    // it.
    if (m_closingByUser || !isVisible()) {
        QDialog::closeEvent(event);
        return;
    }
    event->ignore();
    if (!m_escDisabled) CloseByUser();
}

void CBPWinFrm::keyPressEvent(QKeyEvent* event) {
    // Escape is taken here before QDialog can turn it into reject; other keys keep their usual
    // effect.
    if (event->key() == Qt::Key_Escape && m_escDisabled) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void CBPWinFrm::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::white);
    painter.setPen(QColor(34, 133, 212));
    // An outline drawn with a one-pixel pen reaches one pixel past the rectangle's width and
    // height, so both are cut by 1 to keep the right and bottom edges visible.
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}
