/*
 * Draws one chat record as a row by hand and turns pointer events into the tap and delete
 * callbacks. The constructor cuts the record down to a preview, two names and a count, and
 * measuring and painting work from those. Hover changes start two animations; each step stores its
 * value in a member and requests a repaint, where paintEvent reads it. A click needs a press and a
 * release on the row, linked by a shared flag.
 */
#include "chat/ChatHistoryItemView.h"

#include "kit/AppFont.h"
#include "kit/Palette.h"
#include "kit/RoundedCard.h"
#include "kit/SymbolIcon.h"

#include <QContextMenuEvent>
#include <QFontMetrics>
#include <QLocale>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>
#include <QVariantAnimation>

namespace {

// sizeHint adds up the line spacing and the chip's vertical padding that paintEvent draws with, so
// a change here moves both the height and the drawing.
constexpr int kLineSpacing = 3;
constexpr int kDateTrailingInset = 6;
constexpr int kRowSpacing = 4;
constexpr int kChipSpacing = 3;
constexpr int kChipHorizontalPadding = 4;
constexpr int kChipVerticalPadding = 1;
constexpr qreal kChipRadius = 4;

// Measuring and painting both take their fonts from these functions; with different fonts the
// elided line and the chip widths would no longer fit the drawn text.
QFont responseFont() { return appFont(12); }
QFont dateFont() { return appFont(10); }
QFont chipFont() { return appFont(8); }

QColor grey(const QWidget* widget) { return widget->palette().color(QPalette::PlaceholderText); }

// The animation is a child of `owner` and the connection is bound to it as well, so `apply` may
// capture the owner: neither outlives it. The value is stored before the repaint is requested.
QVariantAnimation* easedAnimation(QWidget* owner, int durationMs, std::function<void(qreal)> apply)
{
    auto* animation = new QVariantAnimation(owner);
    animation->setDuration(durationMs);
    animation->setEasingCurve(QEasingCurve::InOutQuad);
    QObject::connect(animation, &QVariantAnimation::valueChanged, owner, [owner, apply = std::move(apply)](const QVariant& v) {
        apply(v.toReal());
        owner->update();
    });
    return animation;
}

// Callers pass the present level as `from`, so a reversal halfway does not jump: leaving the row
// at shadow level 0.4 fades from 0.4 to 0, over the full duration.
void animateTo(QVariantAnimation* animation, qreal from, qreal to)
{
    animation->stop();
    animation->setStartValue(from);
    animation->setEndValue(to);
    animation->start();
}

}  // namespace

ChatHistoryItemView::ChatHistoryItemView(ChatHistoryItem item, std::function<void()> onTap, std::function<void()> onDelete,
                                         QWidget* parent)
    : QWidget(parent), item_(std::move(item)), onTap_(std::move(onTap)), onDelete_(std::move(onDelete))
{
    setAttribute(Qt::WA_Hover);
    // With a fixed vertical policy the layout keeps the row at the height from sizeHint, while the
    // width follows the list.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // One line: the reply up to its first line break, marked with an ellipsis when it goes on.
    // Far more characters than a row can show are looked at, and no more.
    constexpr qsizetype kPreviewCharacters = 1000;
    const QString& text = item_.firstAIResponse;
    const QString head = text.left(kPreviewCharacters);
    // "Hi\nthere" becomes "Hi…", and 1200 characters without a break become the first 1000 and an
    // ellipsis. A break beyond the first 1000 is not seen, but the length test then adds the
    // ellipsis anyway.
    const qsizetype lineEnd = head.indexOf(QRegularExpression(QStringLiteral("[\\r\\n\\x{2028}\\x{2029}]")));
    preview_ = lineEnd >= 0 ? head.left(lineEnd) + QStringLiteral("\u2026")
               : head.size() < text.size() ? head + QStringLiteral("\u2026")
                                           : head;
    const QStringList names = item_.allFileNames();
    chipNames_ = names.mid(0, 2);
    // The full count is kept beside the two chip names because moreFilesText needs it for the
    // rest.
    fileCount_ = names.size();
    shadowAnimation_ = easedAnimation(this, 150, [this](qreal v) { shadowLevel_ = v; });
    scaleAnimation_ = easedAnimation(this, 100, [this](qreal v) { scale_ = v; });
}

QString ChatHistoryItemView::responseLine() const
{
    // The inset of 16 on each side equals the text area in paintEvent: 4 outside the card and 12
    // inside it. Both must change together, or the line is elided at the wrong width.
    const int width = qMax(0, this->width() - 2 * horizontalInset);
    return QFontMetrics(responseFont()).elidedText(preview_, Qt::ElideRight, width);
}

QString ChatHistoryItemView::dateText() const
{
    const QLocale locale;
    const QDateTime local = item_.lastMessageDate.toLocalTime();
    // Some locales' short time still has seconds ("HH:mm:ss"): a row shows hours and minutes.
    QString timeFormat = locale.timeFormat(QLocale::ShortFormat);
    // The separator goes with the seconds, so "h:mm:ss AP" becomes "h:mm AP".
    timeFormat.remove(QRegularExpression(QStringLiteral("[:.]?s{1,2}(?:[.,]z{1,3})?")));
    return locale.toString(local.date(), QLocale::ShortFormat) + QStringLiteral(", ") +
           locale.toString(local.time(), timeFormat.trimmed());
}

QStringList ChatHistoryItemView::chipNames() const { return chipNames_; }

QString ChatHistoryItemView::moreFilesText() const
{
    // Five names give "+3", since two of them are chips already.
    return fileCount_ > 2 ? QStringLiteral("+%1").arg(fileCount_ - 2) : QString();
}

QSize ChatHistoryItemView::sizeHint() const
{
    const int responseHeight = QFontMetrics(responseFont()).height();
    // The second line holds both the date and the chips, so the taller of the two sets its height.
    const int dateHeight = qMax(QFontMetrics(dateFont()).height(), QFontMetrics(chipFont()).height() + 2 * kChipVerticalPadding);
    return {200, verticalInset + responseHeight + kLineSpacing + dateHeight + verticalInset};
}

void ChatHistoryItemView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The card leaves room for the grown size and the shadow inside the row's own rectangle.
    const QRectF card = QRectF(rect()).adjusted(4, 2, -4, -2);
    const QPointF centre = card.center();
    // Moving the centre to the origin and back makes the card grow evenly on all sides; scaling
    // alone would push it right and down. A card 292 wide grows by about 2 pixels at full hover, 1
    // on each side.
    painter.translate(centre);
    painter.scale(scale_, scale_);
    painter.translate(-centre);

    if (shadowLevel_ > 0) {
        // Grey at 35 % spread over a radius of about 3.5 pixels.
        painter.setPen(Qt::NoPen);
        // The widest and palest ring comes first and the smaller ones add to it, so the grey
        // deepens towards the card. At full level the alpha goes from 17 at spread 4 to 44 at
        // spread 1.
        for (int spread = 4; spread >= 1; --spread) {
            painter.setBrush(QColor(128, 128, 128, int(255 * 0.35 * shadowLevel_ / (spread + 1))));
            painter.drawRoundedRect(card.adjusted(-spread, -spread, spread, spread), cornerRadius + spread, cornerRadius + spread);
        }
    }
    // Painted after the shadow, the card covers the part of the rings that lies beneath it.
    fillRoundedRect(painter, card, cornerRadius, Color::cardBackground());
    // The palette's card outline sets the row off from the screen, which is nearly as light.
    painter.setPen(QPen(Color::cardBorder(), 1));
    painter.setBrush(Qt::NoBrush);
    // The half pixel puts the middle of the one-pixel pen on a pixel's centre, so that straight
    // edges are not smeared over two pixels.
    painter.drawRoundedRect(card.adjusted(0.5, 0.5, -0.5, -0.5), cornerRadius, cornerRadius);

    // The card's own margins of 4 and 2 are taken off the insets, leaving the text 16 and 6 from
    // the row's edges, as responseLine and sizeHint assume.
    const QRectF content = card.adjusted(horizontalInset - 4, verticalInset - 2, -(horizontalInset - 4), -(verticalInset - 2));
    const QFontMetrics responseMetrics(responseFont());
    painter.setFont(responseFont());
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(QRectF(content.left(), content.top(), content.width(), responseMetrics.height()),
                     Qt::AlignLeft | Qt::AlignVCenter, responseLine());

    const qreal rowTop = content.top() + responseMetrics.height() + kLineSpacing;
    const qreal rowHeight = content.bottom() - rowTop;
    qreal x = content.left();
    painter.setFont(dateFont());
    painter.setPen(grey(this));
    const QString date = dateText();
    const qreal dateWidth = QFontMetrics(dateFont()).horizontalAdvance(date);
    painter.drawText(QRectF(x, rowTop, dateWidth + 1, rowHeight), Qt::AlignLeft | Qt::AlignVCenter, date);
    // From here `x` is the running left edge: each chip moves it on, and the "+N" text starts
    // where the last one left it.
    x += dateWidth + kDateTrailingInset + kRowSpacing;

    const QFontMetrics chipMetrics(chipFont());
    painter.setFont(chipFont());
    for (const QString& name : chipNames()) {
        // A name 40 pixels wide gives a chip of 48, and the next chip starts 51 further on.
        const qreal width = chipMetrics.horizontalAdvance(name) + 2 * kChipHorizontalPadding;
        const qreal height = chipMetrics.height() + 2 * kChipVerticalPadding;
        const QRectF chip(x, rowTop + (rowHeight - height) / 2, width, height);
        QColor chipColour = grey(this);
        chipColour.setAlphaF(0.2);
        fillRoundedRect(painter, chip, kChipRadius, chipColour);
        painter.setPen(palette().color(QPalette::WindowText));
        painter.drawText(chip, Qt::AlignCenter, name);
        x += width + kChipSpacing;
    }
    if (const QString more = moreFilesText(); !more.isEmpty()) {
        painter.setPen(grey(this));
        painter.drawText(QRectF(x, rowTop, chipMetrics.horizontalAdvance(more) + 1, rowHeight), Qt::AlignLeft | Qt::AlignVCenter, more);
    }
}

void ChatHistoryItemView::setHovering(bool hovering)
{
    // A repeated report of the same state must not restart the animations.
    if (isHovering_ == hovering)
        return;
    isHovering_ = hovering;
    animateTo(shadowAnimation_, shadowLevel_, hovering ? 1.0 : 0.0);
    animateTo(scaleAnimation_, scale_, hovering ? hoverScale : 1.0);
}

void ChatHistoryItemView::enterEvent(QEnterEvent* event)
{
    setHovering(true);
    QWidget::enterEvent(event);
}

void ChatHistoryItemView::leaveEvent(QEvent* event)
{
    setHovering(false);
    // Once the pointer has left, a later release cannot complete a click begun before.
    pressed_ = false;
    QWidget::leaveEvent(event);
}

void ChatHistoryItemView::mousePressEvent(QMouseEvent* event)
{
    // Pressing another button while the left one is held clears the flag, which cancels the click.
    pressed_ = event->button() == Qt::LeftButton;
    event->accept();
}

void ChatHistoryItemView::mouseReleaseEvent(QMouseEvent* event)
{
    // The release must lie inside the row, so dragging off it before letting go cancels the click.
    const bool click = pressed_ && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    pressed_ = false;
    if (click && onTap_)
        onTap_();  // may replace the screen: nothing of this row is used afterwards
}

QMenu* ChatHistoryItemView::contextMenu()
{
    // The menu is kept after its first use, so the delete action is connected once and one choice
    // runs the callback once.
    if (!menu_) {
        menu_ = new QMenu(this);
        QAction* remove = menu_->addAction(symbolIcon(QStringLiteral("trash"), palette().color(QPalette::WindowText), 14),
                                           QStringLiteral("Delete"));
        connect(remove, &QAction::triggered, this, [this] {
            // Calling an empty std::function throws, hence the test.
            if (onDelete_)
                onDelete_();
        });
    }
    return menu_;
}

void ChatHistoryItemView::contextMenuEvent(QContextMenuEvent* event)
{
    // popup returns at once while the menu stays open, so the menu has to be a lasting object and
    // not a local one.
    contextMenu()->popup(event->globalPos());
    event->accept();
}
