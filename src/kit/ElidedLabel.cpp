/*
 * Keeps the whole text in full_ and hands QLabel only a version cut to the current width. The cut
 * is made again when the text, the size or the font changes.
 */
#include "kit/ElidedLabel.h"

#include <QEvent>
#include <QTextDocument>

ElidedLabel::ElidedLabel(Qt::TextElideMode mode, QWidget* parent) : QLabel(parent), mode_(mode)
{
    setTextFormat(Qt::PlainText);
}

void ElidedLabel::setFullText(const QString& text)
{
    if (text == full_ && !this->text().isEmpty())
        return;
    full_ = text;
    // Tooltips detect rich text by themselves, so the text is escaped first to show any markup as
    // written.
    setToolTip(text.isEmpty() ? QString() : Qt::convertFromPlainText(text, Qt::WhiteSpaceNoWrap));
    shorten();
    updateGeometry();
}

QSize ElidedLabel::minimumSizeHint() const
{
    const int margins = contentsMargins().left() + contentsMargins().right();
    return {qMin(fontMetrics().horizontalAdvance(QStringLiteral("m…m")), sizeHint().width()) + margins,
            QLabel::minimumSizeHint().height()};
}

QSize ElidedLabel::sizeHint() const
{
    const int margins = contentsMargins().left() + contentsMargins().right();
    // Measured on full_, not on the shown text; otherwise a shortened label would never ask for
    // its full width again.
    return {fontMetrics().horizontalAdvance(full_) + margins + 1, QLabel::sizeHint().height()};
}

void ElidedLabel::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    shorten();
}

void ElidedLabel::changeEvent(QEvent* event)
{
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        shorten();
}

void ElidedLabel::shorten() { setText(fontMetrics().elidedText(full_, mode_, qMax(1, contentsRect().width()))); }
