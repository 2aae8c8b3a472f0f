/*
 * Shows a shortened result beside a button that copies the full text. Both a click and the row's
 * appearance go through showCopiedFor, which turns the button's copied state on and starts a timer
 * to turn it off; the button's symbol, colour and size follow from that one flag.
 */
#include "shell/LatexViewComponent.h"

#include "kit/AppFont.h"
#include "kit/ElidedLabel.h"
#include "kit/Palette.h"
#include "kit/RoundedCard.h"
#include "kit/SymbolIcon.h"
#include "platform/Clipboard.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QShowEvent>
#include <QTextBoundaryFinder>
#include <QTimer>

namespace {

constexpr int padX = 16;
constexpr int padY = 10;
constexpr int radius = 16;
constexpr int symbolSize = 16;
constexpr int previewLimit = 70;

}  // namespace

CopyButton::CopyButton(QWidget* parent) : ScalingButton(100, parent)
{
    setAccessibleName(QStringLiteral("Copy"));
    setFixedSize(sizeHint());
}

// Padding on both sides of the symbol: 16 + 16 + 16 = 48 wide and 10 + 16 + 10 = 36 high.
QSize CopyButton::sizeHint() const { return {padX + symbolSize + padX, padY + symbolSize + padY}; }

QString CopyButton::symbolName() const
{
    return isCopied_ ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("doc.on.doc");
}

void CopyButton::setCopied(bool copied)
{
    if (copied == isCopied_)
        return;
    // targetScale() reads this flag, so it has to change before the animation is started.
    isCopied_ = copied;
    animateToTarget(200);
}

void CopyButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    fillRoundedRect(painter, QRectF(rect()), radius, Color::cardBackground());

    const QColor ink = isCopied_ ? Color::systemGreen(appearanceOf(palette())) : palette().color(QPalette::WindowText);
    // Only the symbol grows while the card keeps its size. At a scale of 1.1 the side is 17.6, so
    // the pixmap is requested at 18 and drawn into the 17.6 square around the centre.
    const qreal side = symbolSize * scale();
    const QRectF target(width() / 2.0 - side / 2.0, height() / 2.0 - side / 2.0, side, side);
    const QPixmap symbol = symbolPixmap(symbolName(), ink, qCeil(side), devicePixelRatioF());
    painter.drawPixmap(target, symbol, QRectF(symbol.rect()));
}

LatexViewComponent::LatexViewComponent(const QString& truncatedLatex, const QString& latex, QWidget* parent)
    : QWidget(parent), truncatedLatex_(truncatedLatex), latex_(latex)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);

    auto* card = new RoundedCard(radius, this);
    auto* cardLayout = new QHBoxLayout(card);
    cardLayout->setContentsMargins(padX, padY, padX, padY);
    // One line, cut with an ellipsis where the row ends rather than in the middle of a character.
    auto* preview = new ElidedLabel(Qt::ElideRight, card);
    preview->setFont(appFont(14));
    preview->setFullText(truncatedLatex_);
    preview_ = preview;
    preview_->setWordWrap(false);
    preview_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    preview_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // The row keeps its width from the window, not from the length of the preview.
    preview_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    cardLayout->addWidget(preview_);
    row->addWidget(card, 1);

    button_ = new CopyButton(this);
    connect(button_, &QAbstractButton::clicked, this, &LatexViewComponent::copy);
    row->addWidget(button_);
}

QString LatexViewComponent::truncatedText(const QString& latex)
{
    QString text = latex;
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    // Counts graphemes rather than QChars, so an accented letter or an emoji made of several code
    // units counts once and is not split by the cut.
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    while (graphemes.toNextBoundary() != -1) {
        if (++count == previewLimit) {
            const qsizetype end = graphemes.position();
            // The position is now the end of the 70th character. A text of exactly 70 ends here
            // and stays whole; one of 71 loses its last character and gains the dots.
            if (end < text.size())
                return text.left(end) + QStringLiteral("...");
            break;
        }
    }
    return text;
}

void LatexViewComponent::copy()
{
    copyToClipboard(latex_);
    showCopiedFor(copiedAfterClickMs);
}

void LatexViewComponent::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // A spontaneous show comes from the window system, for example when a minimised window is
    // restored, and does not start the copied state again.
    if (!event->spontaneous())
        showCopiedFor(copiedOnAppearMs);
}

// Each call starts its own timer. A row shown at 0 ms and clicked at 2500 ms loses the copied
// state at 3000 ms, from the first timer, not at 3700 ms.
void LatexViewComponent::showCopiedFor(int ms)
{
    button_->setCopied(true);
    // Never cancelled: whichever pending reset comes first clears the copied state.
    QTimer::singleShot(ms, button_, [button = button_] { button->setCopied(false); });
}
