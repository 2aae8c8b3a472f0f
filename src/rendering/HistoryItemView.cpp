/*
 * Paints one history entry as a rounded card and passes its tap and delete on to shared callbacks.
 * Thumbnails live in a shared store under a key made of the item's id and the colour scheme.
 * requestThumbnail() asks for one, while paint() just looks it up and so starts no rendering.
 * Depending on what the store holds, paint() draws the thumbnail, a placeholder, or the preview
 * text once rendering has failed.
 */
#include "rendering/HistoryItemView.h"

#include "kit/AppFont.h"
#include "kit/Palette.h"
#include "rendering/HistoryLatexThumbnailRenderer.h"
#include "rendering/HistoryLatexThumbnailStore.h"

#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>

namespace {

// At most `maxLines` lines of `text` wrapped to `width`, the last one cut with an ellipsis.
QStringList wrappedLines(const QString& text, const QFont& font, qreal width, int maxLines)
{
    QStringList lines;
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    const QFontMetricsF metrics(font);
    for (int n = 0; n < maxLines; ++n) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        // The last permitted line takes all the remaining text rather than its wrapped part, so
        // the ellipsis appears exactly when the rest does not fit. With a limit of 2, the first
        // line is wrapped and the second is cut.
        if (n == maxLines - 1) {
            lines.append(metrics.elidedText(text.mid(line.textStart()), Qt::ElideRight, width));
            break;
        }
        lines.append(text.mid(line.textStart(), line.textLength()).trimmed());
    }
    layout.endLayout();
    return lines;
}

}  // namespace

HistoryItemView::HistoryItemView(HistoryItem item, std::shared_ptr<const HistoryItemActions> actions)
    : item_(std::move(item)), actions_(std::move(actions))
{
}

QString HistoryItemView::thumbnailKey(ColorScheme scheme) const
{
    // Light and dark thumbnails need separate entries because they differ in look: the id abc
    // gives abc-dark and abc-light.
    return item_.id + (scheme == ColorScheme::dark ? QStringLiteral("-dark") : QStringLiteral("-light"));
}

void HistoryItemView::requestThumbnail(ColorScheme scheme) const
{
    HistoryLatexThumbnailStore::shared().requestThumbnail(thumbnailKey(scheme), item_.latex, scheme);
}

void HistoryItemView::tap() const
{
    // Both the shared actions and the single callback may be unset; a tap then does nothing.
    if (actions_ && actions_->onTap)
        actions_->onTap(item_);
}

void HistoryItemView::remove() const
{
    if (actions_ && actions_->onDelete)
        actions_->onDelete(item_);
}

void HistoryItemView::paint(QPainter& painter, const QRectF& card, ColorScheme scheme, const QPalette& palette) const
{
    // Scale, clip and pen set below must not reach whatever is painted next, so every path has to
    // end at the restore.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    if (isHovering) {
        const QPointF centre = card.center();
        // Moving the centre to the origin and back makes the card grow evenly around its middle
        // instead of away from the painter's origin.
        painter.translate(centre);
        painter.scale(hoverScale, hoverScale);
        painter.translate(-centre);
        // A soft grey shadow of radius 3 around the card.
        for (int spread = 3; spread >= 1; --spread) {
            // The largest outline comes first and is the faintest: the alpha is 17 at spread 3, 23
            // at 2 and 35 at 1. The layers overlap, so the shadow darkens towards the card.
            QColor shadow(128, 128, 128, int(255 * 0.28 / (spread + 1)));
            painter.setPen(Qt::NoPen);
            painter.setBrush(shadow);
            painter.drawRoundedRect(card.adjusted(-spread, -spread, spread, spread), cornerRadius + spread, cornerRadius + spread);
        }
    }
    QPainterPath shape;
    shape.addRoundedRect(card, cornerRadius, cornerRadius);
    painter.fillPath(shape, Color::cardBackground());
    // The clip comes after the shadow, which lies outside the card and would otherwise be cut off.
    // It keeps the content inside the rounded corners.
    painter.setClipPath(shape);

    const QRectF content = card.adjusted(contentInset, 0, -contentInset, 0);
    const HistoryLatexThumbnailStore& store = HistoryLatexThumbnailStore::shared();
    const QString key = thumbnailKey(scheme);
    const QImage thumbnail = store.thumbnail(key);
    // The thumbnail's proportions are kept, so it fits within the content area, placed at the left
    // and centred vertically.
    const QSizeF frameSize = QSizeF(HistoryLatexThumbnailRenderer::thumbnailSize).scaled(content.size(), Qt::KeepAspectRatio);
    const QRectF frame(content.topLeft() + QPointF(0, (content.height() - frameSize.height()) / 2), frameSize);
    if (!thumbnail.isNull()) {
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(frame, thumbnail);
    } else if (!store.hasFailed(key)) {
        // While the thumbnail is made: a quiet placeholder where it will stand, so the row shows
        // neither raw source nor a change of look beyond the thumbnail's arrival.
        QColor bar = palette.color(QPalette::WindowText);
        bar.setAlphaF(scheme == ColorScheme::dark ? 0.12 : 0.07);
        const qreal barHeight = 10;
        painter.setPen(Qt::NoPen);
        painter.setBrush(bar);
        // The bar's inset grows with the frame: 12 at a width of 486, 6 at 243.
        painter.drawRoundedRect(QRectF(frame.left() + 12 * frameSize.width() / 486, frame.center().y() - barHeight / 2,
                                       frameSize.width() * 0.45, barHeight),
                                barHeight / 2, barHeight / 2);
    } else {
        const QFont font = appFont(13);
        const QStringList lines = wrappedLines(item_.previewText, font, content.width(), 2);
        const QFontMetricsF metrics(font);
        const qreal lineHeight = metrics.lineSpacing();
        // Text is drawn from its baseline, hence the added ascent. With a height of 60, two lines
        // of 18 and an ascent of 14, the block starts at 12 and the first baseline lies at 26
        // below the top.
        qreal y = content.top() + (content.height() - lineHeight * lines.size()) / 2 + metrics.ascent();
        painter.setFont(font);
        painter.setPen(palette.color(QPalette::WindowText));
        for (const QString& line : lines) {
            painter.drawText(QPointF(content.left(), y), line);
            y += lineHeight;
        }
    }
    painter.restore();
}
