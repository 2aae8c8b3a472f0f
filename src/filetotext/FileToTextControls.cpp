/*
 * Provides the small controls of the file-to-text screen: a label that shortens its text in the
 * middle, a compact button with a tinted background, and copy and download buttons. The buttons
 * run a callback given at construction on each click. Symbols are rendered in a colour taken from
 * the palette, so both icon buttons render them again when the palette changes.
 */
#include "filetotext/FileToTextControls.h"

#include "kit/AnimatedButtonStyle.h"
#include "kit/AppFont.h"
#include "kit/RoundedCard.h"
#include "kit/SymbolIcon.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QTextDocument>
#include <QTimer>

FileToTextElidedLabel::FileToTextElidedLabel(const QString& text, QWidget* parent) : ElidedLabel(Qt::ElideMiddle, parent)
{
    // The text's own width is ignored, so a long text cannot widen the layout; together with the
    // zero minimum width the label can shrink as far as needed.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    setFullText(text);
}

QSize FileToTextElidedLabel::minimumSizeHint() const { return {0, ElidedLabel::minimumSizeHint().height()}; }

FileToTextCompactButton::FileToTextCompactButton(int horizontalPadding, int verticalPadding, QWidget* parent)
    : QAbstractButton(parent)
{
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    row_ = new QHBoxLayout(this);
    row_->setContentsMargins(horizontalPadding, verticalPadding, horizontalPadding, verticalPadding);
    row_->setSpacing(4);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// Hovering roughly doubles the opacity: 0.1 to 0.2 in light appearance, 0.18 to 0.35 in dark,
// where the grey needs more strength to show.
QColor FileToTextCompactButton::backgroundColor(Appearance appearance, bool hovered)
{
    QColor gray = Color::systemGray();
    const bool dark = appearance == Appearance::dark;
    gray.setAlphaF(hovered ? (dark ? 0.35 : 0.2) : (dark ? 0.18 : 0.1));
    return gray;
}

QLabel* FileToTextCompactButton::addText(const QString& text, int pixelSize)
{
    auto* label = new QLabel(text, this);
    label->setFont(appFont(pixelSize, QFont::Medium));
    // Lets clicks on the text reach the button beneath it.
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    row_->addWidget(label, 0, Qt::AlignVCenter);
    return label;
}

// Paints only the background; the labels in the row are child widgets and draw themselves on top.
void FileToTextCompactButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    fillRoundedRect(painter, QRectF(rect()), 6, backgroundColor(appearanceOf(palette()), isHovered_));
}

void FileToTextCompactButton::enterEvent(QEnterEvent* event)
{
    isHovered_ = true;
    update();
    QAbstractButton::enterEvent(event);
}

void FileToTextCompactButton::leaveEvent(QEvent* event)
{
    isHovered_ = false;
    update();
    QAbstractButton::leaveEvent(event);
}

FileToTextCopyIconButton::FileToTextCopyIconButton(std::function<void()> action, QWidget* parent)
    : QAbstractButton(parent), action_(std::move(action))
{
    setFocusPolicy(Qt::NoFocus);
    setFont(appFont(14));
    setIconSize(QSize(16, 16));
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(QStringLiteral("doc.on.doc"));
    AnimatedButtonStyle::apply(this);
    // Gives the button its first icon; it has to follow `setIconSize`, because the symbol is
    // rendered at that width.
    setCopied(false);
    connect(this, &QAbstractButton::clicked, this, &FileToTextCopyIconButton::performCopy);
}

QSize FileToTextCopyIconButton::sizeHint() const { return QSize(AnimatedButtonStyle::side, AnimatedButtonStyle::side); }

void FileToTextCopyIconButton::performCopy()
{
    if (action_)
        action_();
    setCopied(true);
    QPointer<FileToTextCopyIconButton> self(this);
    // With the button as context object, the call is dropped if the button is destroyed before the
    // time is up.
    QTimer::singleShot(checkmarkMs, this, [self] {
        if (self)
            self->setCopied(false);
    });
}

// Also serves to render the current icon again: `changeEvent` passes the unchanged state after a
// palette change.
void FileToTextCopyIconButton::setCopied(bool copied)
{
    isCopied_ = copied;
    const QColor ink = copied ? Color::systemGreen(appearanceOf(palette())) : palette().color(QPalette::WindowText);
    setIcon(symbolIcon(copied ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("doc.on.doc"), ink,
                       iconSize().width()));
    update();
}

void FileToTextCopyIconButton::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::PaletteChange)
        setCopied(isCopied_);
    QAbstractButton::changeEvent(event);
}

FileToTextDownloadButton::FileToTextDownloadButton(std::function<void()> action, QWidget* parent)
    : FileToTextCompactButton(7, 4, parent)
{
    setAccessibleName(QStringLiteral(".txt"));
    symbol_ = new QLabel(this);
    symbol_->setAttribute(Qt::WA_TransparentForMouseEvents);
    // Added before the text, so the symbol stands to its left.
    labelRow()->addWidget(symbol_, 0, Qt::AlignVCenter);
    addText(QStringLiteral(".txt"), 11);
    refreshSymbol();
    connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] {
        if (action)
            action();
    });
}

void FileToTextDownloadButton::refreshSymbol()
{
    // Rendered for the screen's pixel ratio, so that it stays sharp on scaled displays.
    symbol_->setPixmap(symbolPixmap(QStringLiteral("square.and.arrow.down"), palette().color(QPalette::WindowText), 13,
                                    devicePixelRatioF()));
}

void FileToTextDownloadButton::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::PaletteChange)
        refreshSymbol();
    FileToTextCompactButton::changeEvent(event);
}
