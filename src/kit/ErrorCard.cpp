/*
 * Turns a kind of failure into a symbol, a title and a message, and stacks them in a centred
 * column with an optional button that paints itself. Both public constructors of ErrorCard end in
 * the private one, which builds the labels and then calls refreshColours(). That call is repeated
 * when the palette changes, because the symbol is a pixmap with its colour already drawn in.
 */
#include "kit/ErrorCard.h"

#include "kit/AppFont.h"
#include "kit/Palette.h"
#include "kit/RoundedCard.h"
#include "kit/SymbolIcon.h"

#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace {

constexpr int symbolSize = 24;
constexpr int buttonFontSize = 10;
constexpr int buttonPadX = 6;
constexpr int buttonPadY = 4;
constexpr int buttonSpacing = 4;
constexpr int buttonRadius = 6;

}  // namespace

ErrorCardContent errorCardContent(ErrorType type)
{
    switch (type) {
    case ErrorType::usageLimit:
        return {QStringLiteral("chart.bar"), QStringLiteral("Usage Limit Reached"),
                QStringLiteral("You've reached your monthly usage limit.\nYou can buy more credits to continue using the Cloud AI features.")};
    case ErrorType::apiError:
        return {QStringLiteral("exclamationmark.triangle"), QStringLiteral("API Error"),
                QStringLiteral("An error occurred while processing your request. Please try again.")};
    case ErrorType::unknown:
        return {QStringLiteral("questionmark.circle"), QStringLiteral("Unknown Error"),
                QStringLiteral("An unknown error occurred. Please try again later.")};
    case ErrorType::recitation:
        return {QStringLiteral("exclamationmark.shield"), QStringLiteral("Content Processing Error"),
                QStringLiteral("The AI model was unable to process this image due to content safety measures.\nPlease try again with a smaller image size.")};
    case ErrorType::authError:
        return {QStringLiteral("person.badge.key"), QStringLiteral("Authentication Error"),
                QStringLiteral("Your session has expired. Please sign in again to continue.")};
    }
    // Reached only by a value outside the cases above; the card then has empty texts.
    return {};
}

ErrorCardContent captureFailureCardContent(const QString& reason)
{
    // The reason goes on a line of its own, below the fixed sentence.
    return {QStringLiteral("exclamationmark.triangle"), QStringLiteral("Snip Not Taken"),
            QStringLiteral("The screen could not be captured.\n") + reason};
}

BuyCreditsButton::BuyCreditsButton(QWidget* parent) : ScalingButton(200, parent)
{
    setText(QStringLiteral("Buy Credits"));
    // Must follow setText(), since the size is measured from the text. A text set later would keep
    // this size.
    setFixedSize(sizeHint());
}

// The unscaled size of text, gap and arrow with the padding around them. The arrow is a square as
// wide as the font size. A text 50 wide and 13 high gives 6 + 50 + 4 + 10 + 6 = 76 by 4 + 13 + 4 =
// 21.
QSize BuyCreditsButton::labelSize() const
{
    const QFontMetrics metrics(appFont(buttonFontSize));
    const int textWidth = metrics.horizontalAdvance(text());
    const int height = qMax(metrics.height(), buttonFontSize);
    return {buttonPadX + textWidth + buttonSpacing + buttonFontSize + buttonPadX, buttonPadY + height + buttonPadY};
}

QSize BuyCreditsButton::sizeHint() const
{
    // Room for the label at its hovered size, so growing never clips it.
    const QSize label = labelSize();
    // Rounded up, with two spare pixels for smoothed edges: a 76x21 label needs 79.8 by 22.05,
    // which becomes 82x25.
    return {qCeil(label.width() * 1.05) + 2, qCeil(label.height() * 1.05) + 2};
}

void BuyCreditsButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QSize label = labelSize();
    // Puts the origin in the middle of the widget, and the box below is laid out around zero, so
    // scaling grows the label evenly to all sides.
    painter.translate(width() / 2.0, height() / 2.0);
    painter.scale(scale(), scale());
    const QRectF box(-label.width() / 2.0, -label.height() / 2.0, label.width(), label.height());
    fillRoundedRect(painter, box, buttonRadius, Color::cardBackground());

    const QColor ink = palette().color(QPalette::ButtonText);
    const QFont font = appFont(buttonFontSize);
    painter.setFont(font);
    painter.setPen(ink);
    // The same font as in labelSize(), so that text and arrow fill the measured box exactly.
    const QFontMetrics metrics(font);
    const QRectF textRect(box.left() + buttonPadX, box.top(), metrics.horizontalAdvance(text()), box.height());
    painter.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft, text());
    const QPixmap arrow = symbolPixmap(QStringLiteral("arrow.up.right"), ink, buttonFontSize, devicePixelRatioF());
    // The right edge of a QRectF is left plus width, so the arrow starts exactly buttonSpacing
    // after the text. Taking off half its size centres it vertically.
    painter.drawPixmap(QPointF(textRect.right() + buttonSpacing, box.center().y() - buttonFontSize / 2.0), arrow);
}

ErrorCard::ErrorCard(ErrorType type, bool withButton, QWidget* parent)
    : ErrorCard(type, errorCardContent(type), withButton, parent)
{
}

ErrorCard::ErrorCard(const ErrorCardContent& content, QWidget* parent) : ErrorCard(ErrorType::unknown, content, false, parent)
{
}

ErrorCard::ErrorCard(ErrorType type, const ErrorCardContent& content, bool withButton, QWidget* parent)
    : QWidget(parent), type_(type), symbolName_(content.symbol), symbol_(new QLabel(this)), title_(new QLabel(this)),
      message_(new QLabel(this))
{
    bindBackground(this, &Color::appBackground);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(6);
    // Pairs with the equal stretch at the end of the layout; together they keep the column in the
    // vertical middle.
    layout->addStretch(1);

    symbol_->setAlignment(Qt::AlignCenter);
    symbol_->setAccessibleName(content.symbol);
    layout->addWidget(symbol_, 0, Qt::AlignHCenter);

    // The message may carry a reason from outside, and a QLabel would otherwise guess whether a
    // text is markup.
    for (QLabel* label : {title_, message_})
        label->setTextFormat(Qt::PlainText);
    title_->setText(content.title);
    title_->setFont(appFont(14, QFont::Bold));
    title_->setAlignment(Qt::AlignCenter);
    layout->addWidget(title_, 0, Qt::AlignHCenter);

    message_->setText(content.message);
    message_->setFont(appFont(12));
    message_->setAlignment(Qt::AlignCenter);
    message_->setWordWrap(true);
    // 500 wide and centred; the usual side padding would not fit the 550-pixel popover, and
    // the text already keeps well clear of the edges.
    message_->setFixedSize(500, 40);
    layout->addWidget(message_, 0, Qt::AlignHCenter);

    // Without the button, button_ stays null. ChatErrorView connects to button() without a check
    // and relies on passing true here.
    if (withButton) {
        button_ = new BuyCreditsButton(this);
        layout->addWidget(button_, 0, Qt::AlignHCenter);
    }
    layout->addStretch(1);
    // The first colouring has to be done here, as changeEvent() only answers later palette
    // changes.
    refreshColours();
}

void ErrorCard::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::PaletteChange)
        refreshColours();
    QWidget::changeEvent(event);
}

void ErrorCard::refreshColours()
{
    const QPalette pal = palette();
    // A pixmap does not follow the palette, so it is drawn anew with the red for the card's
    // present appearance.
    symbol_->setPixmap(symbolPixmap(symbolName_, Color::systemRed(appearanceOf(pal)), symbolSize, devicePixelRatioF()));
    bindColor(message_, QPalette::WindowText, [] { return Color::secondaryLabel(); });
}
