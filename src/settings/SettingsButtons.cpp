/*
 * Draws the small card buttons and runs the unfolding and the two-tap deletion built on them. An
 * ExpandingButton keeps two pieces of state: expanded_ flips at once and chooses symbol or label,
 * while buttonWidth_ follows by animation through setButtonWidth(). cardRect() turns that width
 * into the card's place, for painting and hit-testing alike. DeleteButton adds a timeout and
 * deletes nothing itself; it emits deleteConfirmed().
 */
#include "settings/SettingsButtons.h"

#include "kit/AppFont.h"
#include "kit/Palette.h"
#include "kit/RoundedCard.h"
#include "kit/SymbolIcon.h"

#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>

namespace {

constexpr int cardHeight = 24;
constexpr qreal cornerRadius = 6;
// Room around the card for its hover growth.
constexpr int margin = 2;

QColor orText(const QColor& colour, const QWidget* widget)
{
    return colour.isValid() ? colour : widget->palette().color(QPalette::WindowText);
}

void drawSymbol(QPainter& painter, const QWidget* widget, const QString& symbol, const QColor& colour, const QPointF& centre,
                int size)
{
    const QPixmap pixmap = symbolPixmap(symbol, orText(colour, widget), size, widget->devicePixelRatioF());
    painter.drawPixmap(QPointF(centre.x() - size / 2.0, centre.y() - size / 2.0), pixmap);
}

}  // namespace

CardIconButton::CardIconButton(const QString& symbol, QWidget* parent) : ScalingButton(100, parent), symbol_(symbol)
{
    setFocusPolicy(Qt::TabFocus);
    setFixedSize(cardHeight + 2 * margin, cardHeight + 2 * margin);
    setAccessibleName(symbol);
}

void CardIconButton::setSymbol(const QString& symbol, const QColor& colour)
{
    symbol_ = symbol;
    colour_ = colour;
    setAccessibleName(symbol);
    update();
}

// Only the card at its resting size takes clicks, not the margin, even while the hovered card
// covers part of it.
bool CardIconButton::hitButton(const QPoint& pos) const
{
    return QRect(margin, margin, cardHeight, cardHeight).contains(pos);
}

void CardIconButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(width() / 2.0, height() / 2.0);
    painter.scale(scale(), scale());
    const QRectF card(-cardHeight / 2.0, -cardHeight / 2.0, cardHeight, cardHeight);
    fillRoundedRect(painter, card, cornerRadius, Color::cardBackground());
    drawSymbol(painter, this, symbol_, colour_, card.center(), 14);
}

ExpandingButton::ExpandingButton(const Look& look, QWidget* parent)
    : ScalingButton(100, parent), look_(look), widthAnimation_(new QPropertyAnimation(this, "buttonWidth", this))
{
    setFocusPolicy(Qt::TabFocus);
    widthAnimation_->setEasingCurve(QEasingCurve::InOutQuad);
    widthAnimation_->setDuration(animationMs);
    setFixedSize(sizeHint());
    setAccessibleName(look.collapsedSymbol);
}

QSize ExpandingButton::sizeHint() const
{
    const qreal width = look_.widthFollowsCard ? buttonWidth_ : look_.expandedWidth;
    return {qCeil(width * look_.expandedHoverScale) + 2 * margin, qCeil(cardHeight * 1.1) + margin};
}

qreal ExpandingButton::targetScale() const
{
    if (!isHovering())
        return 1.0;
    return expanded_ ? look_.expandedHoverScale : 1.1;
}

// Starts from the present width, so reversing halfway causes no jump. The flag must be set before
// animateToTarget(), because targetScale() depends on it.
void ExpandingButton::setExpanded(bool expanded)
{
    widthAnimation_->stop();
    widthAnimation_->setStartValue(buttonWidth_);
    widthAnimation_->setEndValue(qreal(expanded ? look_.expandedWidth : collapsedWidth));
    widthAnimation_->start();
    expanded_ = expanded;
    setAccessibleName(expanded ? look_.expandedText : look_.collapsedSymbol);
    animateToTarget(100);
}

void ExpandingButton::setExpandedText(const QString& text, QColor (*colour)())
{
    look_.expandedText = text;
    look_.expandedTextColour = colour;
    if (expanded_)
        setAccessibleName(text);
    update();
}

void ExpandingButton::setButtonWidth(qreal width)
{
    buttonWidth_ = width;
    if (look_.widthFollowsCard)
        setFixedSize(sizeHint());
    update();
}

QRectF ExpandingButton::cardRect() const
{
    // Right-aligned, leaving room for the growth at the largest width (or at this one, when the
    // widget follows the card).
    const qreal grown = look_.widthFollowsCard ? buttonWidth_ : look_.expandedWidth;
    // In a widget 92 wide with an expanded width of 80 and a scale of 1.1, the right edge is 92 -
    // 2 - 4 = 86: the card spans 62 to 86 folded and 6 to 86 unfolded.
    const qreal right = width() - margin - (grown * (look_.expandedHoverScale - 1.0)) / 2.0;
    return {right - buttonWidth_, (height() - cardHeight) / 2.0, buttonWidth_, qreal(cardHeight)};
}

bool ExpandingButton::hitButton(const QPoint& pos) const
{
    return cardRect().contains(pos);
}

void ExpandingButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF card = cardRect();
    painter.translate(card.center());
    painter.scale(scale(), scale());
    const QRectF local(-card.width() / 2.0, -card.height() / 2.0, card.width(), card.height());
    QPainterPath clip;
    clip.addRoundedRect(local, cornerRadius, cornerRadius);
    painter.setClipPath(clip);
    painter.fillPath(clip, Color::cardBackground());

    if (!expanded_) {
        drawSymbol(painter, this, look_.collapsedSymbol, {}, QPointF(0, 0), 14);
        return;
    }
    // While growing from 24 to 80 the card stays blank until it passes 60, about 173 ms into the
    // 300.
    if (!isLabelVisible())
        return;
    const QFont font = appFont(12, QFont::Medium);
    const QFontMetricsF metrics(font);
    const qreal textWidth = metrics.horizontalAdvance(look_.expandedText);
    // The symbol and its gap take 16. A text 50 wide makes 66 in all: it starts at -33, and the
    // symbol, centred at 27, ends at 33.
    const qreal symbolWidth = look_.expandedSymbol.isEmpty() ? 0 : 12 + 4;
    const qreal left = -(textWidth + symbolWidth) / 2.0;
    painter.setFont(font);
    const QColor ink = look_.expandedTextColour ? look_.expandedTextColour() : QColor();
    painter.setPen(orText(ink, this));
    painter.drawText(QRectF(left, local.top(), textWidth + 1, local.height()), Qt::AlignVCenter | Qt::AlignLeft,
                     look_.expandedText);
    if (!look_.expandedSymbol.isEmpty())
        drawSymbol(painter, this, look_.expandedSymbol, ink, QPointF(left + textWidth + 4 + 6, 0), 12);
}

namespace {
// The values follow the order of Look's members. The colour is a function, so it is fetched on
// each paint and not when this constant is built.
const ExpandingButton::Look deleteLook{QStringLiteral("trash"), 80, QStringLiteral("Delete"),
                                       [] { return Color::systemRed(); }, {}, 1.1};
}  // namespace

DeleteButton::DeleteButton(QWidget* parent) : ExpandingButton(deleteLook, parent)
{
    timer_.setSingleShot(true);
    timer_.setInterval(confirmTimeoutMs);
    connect(&timer_, &QTimer::timeout, this, [this] { setExpanded(false); });
    connect(this, &QAbstractButton::clicked, this, &DeleteButton::tapped);
}

// Asks a temporary button, so the figure follows sizeHint(); being a widget, it needs the
// QApplication to exist.
int DeleteButton::slotWidth() { return ExpandingButton(deleteLook).sizeHint().width(); }

// Gives 2 + 4 = 6, the distance cardRect() leaves on the right: 92 - 86.
int DeleteButton::cardRightInset()
{
    return margin + qRound(deleteLook.expandedWidth * (deleteLook.expandedHoverScale - 1.0) / 2.0);
}

void DeleteButton::tapped()
{
    if (!isConfirming()) {
        setExpanded(true);
        timer_.start();
        return;
    }
    // Stopped before the signal, so the timeout cannot fold the button while a handler runs an
    // event loop. The button is used again after the emit, so a handler that removes it must use
    // deleteLater().
    timer_.stop();
    emit deleteConfirmed();
    setExpanded(false);
}
