/*
 * Builds and animates the start-up window. The constructor does the set-up: it sizes the window
 * from the background image, lays out the name, the dot text and the animation in one of two
 * arrangements chosen by CUIPublic::IsKSV, and starts the movie and the dot timer. After that the
 * event loop drives it: each timer tick calls slotTimeout, which keeps no counter but reads the
 * current step from the label's own text, and paintEvent draws the background beneath the child
 * widgets.
 */
#include "shell/startup/splash/CSplashWin.h"

#include <QGuiApplication>
#include <QIcon>
#include <QLabel>
#include <QMovie>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QSpacerItem>
#include <QVBoxLayout>

#include "CUIPublic.h"
#include "Util.h"
#include "shell/common/LabelStyle.h"
#include "shell/startup/splash/SplashRun.h"

namespace {
const QSize kSizeWithoutBackground(560, 360);
}

CSplashWin::CSplashWin(QWidget* parent, Qt::WindowFlags flags)
    : QWidget(parent, flags | Qt::FramelessWindowHint),
      m_dotTexts{QStringLiteral("."), QStringLiteral(".."), QStringLiteral("...")} {
    setObjectName(QStringLiteral("id_splash"));
    setWindowIcon(QIcon(Util::getResFullPath(QStringLiteral("../res/192_192_32.ico"))));
    setWindowTitle(CUIPublic::GetProductName(true));
    hide();
    setContentsMargins(0, 0, 0, 0);

    auto* mainLayout = new QVBoxLayout(this);
    mainLayout->setContentsMargins(0, 0, 0, 0);

    const QIcon background(Util::getResFullPath(QStringLiteral("../res/start-bg.png")));
    // An icon does not scale its picture up, so asking for 65535 x 65535 gives the image's own
    // size. A missing or unreadable image gives an empty size, which would leave a window with
    // nothing to see, so the fallback size applies.
    QSize size = background.actualSize(QSize(65535, 65535));
    if (size.isEmpty()) size = kSizeWithoutBackground;
    setFixedSize(size);
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect available = screen->availableGeometry();
        move((available.width() - width()) / 2, (available.height() - height()) / 2);
    }

    auto* content = new QWidget(this);
    auto* contentLayout = new QVBoxLayout(content);
    contentLayout->setContentsMargins(16, 16, 0, 0);
    mainLayout->addWidget(content);

    auto* nameLabel = new QLabel(CUIPublic::GetProductName(true), content);
    nameLabel->setObjectName(QStringLiteral("id_splash_name"));
    m_dotLabel = new QLabel(BaseText(), content);
    m_dotLabel->setObjectName(QStringLiteral("id_splash_dots"));
    if (CUIPublic::IsKSV()) {
        contentLayout->addSpacing(100);
        auto* logo = new QLabel(content);
        logo->setObjectName(QStringLiteral("id_splash_logo"));
        logo->setPixmap(QPixmap(Util::getResFullPath(QStringLiteral("../res/start-logo.png"))));
        MakeLabelStyleSheet(nameLabel, QStringLiteral("#000000"), QStringLiteral("24px"), QStringLiteral("bold"),
                            QString());
        m_dotLabel->setStyleSheet(QStringLiteral("QLabel{font-size:12px; font-family:\"Segoe UI\";}"));
        contentLayout->addWidget(logo, 0, Qt::AlignLeft | Qt::AlignTop);
        contentLayout->addWidget(nameLabel, 0, Qt::AlignLeft | Qt::AlignTop);
        contentLayout->addWidget(m_dotLabel, 0, Qt::AlignLeft | Qt::AlignTop);
    } else {
        contentLayout->addSpacing(328);
        MakeLabelStyleSheet(nameLabel, QStringLiteral("#2c364c"), QStringLiteral("28px"), QStringLiteral("bold"),
                            QString());
        contentLayout->addWidget(nameLabel, 0, Qt::AlignHCenter);
        contentLayout->addSpacing(12);
        m_dotLabel->setStyleSheet(QStringLiteral("QLabel{font-size:13px; font-family:\"Segoe UI\";}"));
        // The label is centred, so a width that followed the text would make the words shift with
        // each dot. The width of the text with three dots, the longest step, holds them still. The
        // family and pixel size here must match the style sheet above.
        m_dotLabel->setFixedWidth(
            GetTextPixelWidth(QStringLiteral("%1...").arg(BaseText()), QStringLiteral("Segoe UI"), 13));
        contentLayout->addWidget(m_dotLabel, 0, Qt::AlignHCenter);
    }

    mainLayout->addItem(new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Expanding));
    auto* loading = new QLabel(this);
    loading->setObjectName(QStringLiteral("id_splash_loading"));
    m_movie = new QMovie(Util::getResFullPath(QStringLiteral("../res/loading.gif")));
    loading->setMovie(m_movie);
    m_movie->start();
    mainLayout->addWidget(loading, 0, Qt::AlignHCenter | Qt::AlignBottom);

    connect(&m_dotTimer, &QTimer::timeout, this, &CSplashWin::slotTimeout);
    m_dotTimer.setInterval(300);
    m_dotTimer.start();
}

CSplashWin::~CSplashWin() {
    m_dotTimer.stop();
    // QLabel::setMovie takes no ownership and the movie has no parent, so it must be deleted here.
    if (m_movie) {
        m_movie->stop();
        delete m_movie;
    }
}

QString CSplashWin::BaseText() const { return tr("Launching, please wait"); }

void CSplashWin::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.drawPixmap(0, 0, QPixmap(Util::getResFullPath(QStringLiteral("../res/start-bg.png"))));
}

void CSplashWin::slotTimeout() {
    if (!m_dotLabel) return;
    const QString base = BaseText();
    // The number of dots now shown, taken as the length beyond the base text. For 0, 1 or 2 the
    // entry at that index has one dot more: 2 picks the three dots. At 3, or any other length, the
    // text starts again without dots.
    const int extra = m_dotLabel->text().length() - base.length();
    m_dotLabel->setText(extra >= 0 && extra <= 2 ? base + m_dotTexts.at(extra) : base);
}
