/*
 * Lays the HTML out in one document shared by measuring and painting; each sets the text width
 * first, as the other may have left a different one.
 */
#include "kit/RichTextBlock.h"

#include <QAbstractTextDocumentLayout>
#include <QPainter>
#include <QUrl>

#include <cmath>

RichTextBlock::RichTextBlock(const QString& html, const QFont& font, QWidget* parent) : QWidget(parent), html_(html)
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    document_.setDocumentMargin(0);
    document_.setDefaultFont(font);
    document_.setHtml(html_);
}

void RichTextBlock::addImage(const QString& name, const QPixmap& pixmap)
{
    document_.addResource(QTextDocument::ImageResource, QUrl(name), pixmap);
    // Lay the text out again with the image in place.
    document_.setHtml(html_);
    // An image can change the text's height, so the parent layout has to ask for it again.
    updateGeometry();
    update();
}

int RichTextBlock::heightForWidth(int width) const
{
    document_.setTextWidth(width);
    // Rounded up, so that a text 40.2 high gets 41 pixels and its last line is not cut.
    return int(std::ceil(document_.size().height()));
}

QSize RichTextBlock::sizeHint() const { return {300, heightForWidth(300)}; }

void RichTextBlock::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    document_.setTextWidth(width());
    // Text without a colour of its own takes the widget's.
    QAbstractTextDocumentLayout::PaintContext context;
    context.palette = palette();
    // The document draws uncoloured text in the Text role, whereas the widget's own text colour is
    // its foreground role.
    context.palette.setColor(QPalette::Text, palette().color(foregroundRole()));
    context.clip = QRectF(rect());
    document_.documentLayout()->draw(&painter, context);
}
