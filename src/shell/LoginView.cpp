/*
 * Draws the signed-out screen: a logo, one button and, when a critical update is required, a
 * notice below it. The column is rebuilt whenever the view model reports a change of that
 * requirement, and the button then either signs in or asks for an update check. The logo label
 * survives every rebuild and is redrawn separately when the appearance changes.
 */
#include "shell/LoginView.h"

#include "kit/AppFont.h"
#include "app/AppViewModel.h"
#include "kit/LogoImage.h"
#include "kit/Palette.h"
#include "kit/SymbolIcon.h"
#include "platform/NotificationCenter.h"

#include <QEnterEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace {

constexpr int titleSize = 12;
constexpr int symbolSize = 10;
constexpr int gap = 6;
constexpr int padV = 6;
constexpr int padH = 16;
constexpr qreal cornerRadius = 9;
constexpr int logoHeight = 50;


}  // namespace

LoginButton::LoginButton(const QString& title, const QString& symbol, QWidget* parent)
    : ScalingButton(animationMs, parent)
    , symbol_(symbol)
{
    setText(title);
    setFocusPolicy(Qt::NoFocus);
    setFont(appFont(titleSize, QFont::Medium));
    // The size is measured from the text and the font, so both have to be set before this line.
    setFixedSize(sizeHint());
}

// The size of the card before scaling, shared by the size hint and the painting so that they
// agree. A title 50 wide gives 16 + 50 + 6 + 10 + 16 = 98.
QSize LoginButton::cardSize() const
{
    const QFontMetrics metrics(font());
    const int width = padH + metrics.horizontalAdvance(text()) + gap + symbolSize + padH;
    const int height = padV + qMax(metrics.height(), symbolSize) + padV;
    return {width, height};
}

QSize LoginButton::sizeHint() const
{
    // Room for the grown card, so hovering never clips it.
    const QSize card = cardSize();
    return {qCeil(card.width() * hoverScale) + 2, qCeil(card.height() * hoverScale) + 2};
}

void LoginButton::enterEvent(QEnterEvent* event)
{
    ScalingButton::enterEvent(event);
    emit hoveredChanged(true);
}

void LoginButton::leaveEvent(QEvent* event)
{
    ScalingButton::leaveEvent(event);
    emit hoveredChanged(false);
}

void LoginButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPointF centre = QRectF(rect()).center();
    // Moves the centre to the origin, scales and moves back, so the card grows evenly around its
    // middle, with text and icon in proportion.
    painter.translate(centre);
    painter.scale(scale(), scale());
    painter.translate(-centre);

    const QSize card = cardSize();
    // The widget is larger than the card, so the card is placed around the centre and not at the
    // widget's corner.
    const QRectF cardRect(centre.x() - card.width() / 2.0, centre.y() - card.height() / 2.0, card.width(), card.height());
    QPainterPath path;
    path.addRoundedRect(cardRect, cornerRadius, cornerRadius);
    painter.fillPath(path, Color::cardBackground());

    const QColor ink = palette().color(QPalette::WindowText);
    const QFontMetrics metrics(font());
    painter.setFont(font());
    painter.setPen(ink);
    const QRectF textRect(cardRect.left() + padH, cardRect.top(), metrics.horizontalAdvance(text()), cardRect.height());
    painter.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft, text());
    const QPixmap icon = symbolPixmap(symbol_, ink, symbolSize, devicePixelRatioF());
    painter.drawPixmap(QPointF(textRect.right() + gap, cardRect.center().y() - symbolSize / 2.0), icon);
}

LoginView::LoginView(AppViewModel* viewModel, QWidget* parent)
    : QWidget(parent)
    , viewModel_(viewModel)
    , content_(new QWidget(this))
    , column_(new QVBoxLayout(content_))
    , logo_(new QLabel(content_))
{
    setObjectName(QStringLiteral("login"));
    bindBackground(this, &Color::appBackground);
    content_->setFixedSize(contentWidth, contentHeight);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(content_, 0, Qt::AlignCenter);

    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(0);
    logo_->setAlignment(Qt::AlignCenter);
    updateLogo();
    connect(&AppearanceObserver::shared(), &AppearanceObserver::appearanceChanged, this, [this] { updateLogo(); });
    // Without a view model the screen still builds, as the sign-in form, and a click on its button
    // does nothing.
    if (viewModel_)
        connect(viewModel_, &AppViewModel::criticalUpdateRequiredChanged, this, [this] { rebuild(); });
    rebuild();
}

void LoginView::updateLogo()
{
    // The logo has a separate image for the dark appearance, so a change has to load another
    // pixmap and not just recolour this one.
    logoName_ = currentAppearance() == Appearance::dark ? QStringLiteral("orbiquell_text_box_dark")
                                                        : QStringLiteral("orbiquell_text_box");
    logo_->setObjectName(logoName_);
    logo_->setPixmap(logoPixmap(logoName_, logoHeight, devicePixelRatioF()));
}

void LoginView::rebuild()
{
    // Empties the column from the front until takeAt returns null. Deleting a layout item does not
    // delete its widget, so the old button and notice are released separately; deleteLater lets a
    // button that is still emitting its click finish first. The logo is spared because it is added
    // again below.
    while (QLayoutItem* item = column_->takeAt(0)) {
        if (item->widget() && item->widget() != logo_)
            item->widget()->deleteLater();
        delete item;
    }
    button_ = nullptr;
    notice_ = nullptr;
    // The old button may disappear without a leave event, which would otherwise leave the flag set
    // for the new one.
    isSignInButtonHovered_ = false;
    column_->addSpacing(50);
    column_->addWidget(logo_, 0, Qt::AlignHCenter);
    column_->addSpacing(20);

    const bool critical = viewModel_ && viewModel_->criticalUpdateRequired();
    if (critical) {
        button_ = new LoginButton(QStringLiteral("Update App"), QStringLiteral("arrow.clockwise"), content_);
        connect(button_, &QAbstractButton::clicked, this, [] {
            // The click only posts a request; AppDelegate observes this notification and starts
            // the user's update check.
            NotificationCenter::shared().post(QString::fromLatin1(NotificationName::checkForUpdates));
        });
    } else {
        button_ = new LoginButton(QStringLiteral("Sign in"), QStringLiteral("arrow.up.right"), content_);
        connect(button_, &QAbstractButton::clicked, this, [this] {
            if (viewModel_)
                viewModel_->signIn();
        });
    }
    button_->setObjectName(QStringLiteral("loginButton"));
    connect(button_, &LoginButton::hoveredChanged, this, [this](bool hovered) { isSignInButtonHovered_ = hovered; });
    column_->addWidget(button_, 0, Qt::AlignHCenter);

    if (critical) {
        notice_ = new QLabel(
            QStringLiteral("This version of Orbiquell is no longer supported. Please update to the latest version."), content_);
        notice_->setTextFormat(Qt::PlainText);
        notice_->setWordWrap(true);
        notice_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        notice_->setFont(appFont(12));
        notice_->setContentsMargins(26, 12, 26, 0);
        column_->addWidget(notice_);
    }
    // Takes up the height that is left, so the logo and the button keep their distance from the
    // top with or without the notice.
    column_->addStretch();
}
