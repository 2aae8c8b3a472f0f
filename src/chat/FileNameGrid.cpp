/*
 * Draws file names as rounded chips in right-aligned rows. Row breaking works on measured widths
 * alone; sizeHint() and paintEvent() both go through makeRows(), so the size asked for and the
 * drawing agree on which chip sits in which row. Nothing is cached: rows are measured anew from
 * the widget's font on each call.
 */
#include "chat/FileNameGrid.h"

#include "kit/AppFont.h"
#include "chat/BubbleShape.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace {
constexpr qreal kSpacing = 4;
constexpr qreal kPaddingX = 8;
constexpr qreal kPaddingY = 4;
}  // namespace

FileNameGrid::FileNameGrid(const QStringList& fileNames, qreal maxWidth, qreal flexFactor, QWidget* parent)
    : QWidget(parent), fileNames_(fileNames), maxWidth_(maxWidth), flexFactor_(flexFactor)
{
    setFont(appFont(10));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// Greedy breaking that returns indices into widths, in order. A chip wider than the capacity still
// gets a row, so no index is dropped. With capacity 100 and widths 50, 50, 50, the first chip
// brings used to 54 and the second would reach 104, so it opens a row with used at 50; the third
// then fits at exactly 100, giving {0}, {1, 2}.
QList<QList<int>> FileNameGrid::rowsForWidths(const QList<qreal>& widths, qreal maxWidth, qreal flexFactor)
{
    QList<QList<int>> rows;
    const qreal capacity = maxWidth * (flexFactor + 1);
    QList<int> row;
    qreal used = 0;
    for (int i = 0; i < widths.size(); ++i) {
        const qreal width = widths[i];
        if (row.isEmpty() || used + width <= capacity) {
            row.append(i);
            used += width + kSpacing;
        } else {
            // The chip that opens a row is counted without its gap.
            rows.append(row);
            row = {i};
            used = width;
        }
    }
    if (!row.isEmpty())
        rows.append(row);
    return rows;
}

qreal FileNameGrid::chipWidth(const QString& name) const
{
    return QFontMetricsF(font()).horizontalAdvance(name) + 2 * kPaddingX;
}

QList<QStringList> FileNameGrid::makeRows() const
{
    QList<qreal> widths;
    for (const QString& name : fileNames_)
        widths.append(chipWidth(name));
    QList<QStringList> rows;
    for (const QList<int>& indices : rowsForWidths(widths, maxWidth_, flexFactor_)) {
        QStringList row;
        for (int index : indices)
            row.append(fileNames_[index]);
        rows.append(row);
    }
    return rows;
}

int FileNameGrid::chipHeight() const
{
    return int(std::ceil(QFontMetricsF(font()).height() + 2 * kPaddingY));
}

QSize FileNameGrid::sizeHint() const
{
    const QList<QStringList> rows = makeRows();
    qreal width = 0;
    for (const QStringList& row : rows) {
        qreal rowWidth = kSpacing * qreal(row.size() - 1);
        for (const QString& name : row)
            rowWidth += chipWidth(name);
        width = std::max(width, rowWidth);
    }
    // Gaps lie only between rows: two rows of 20 give 44. No names give a height of 0.
    const int height = rows.isEmpty() ? 0 : int(rows.size()) * chipHeight() + int(kSpacing) * int(rows.size() - 1);
    return {int(std::ceil(width)), height};
}

void FileNameGrid::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const int height = chipHeight();
    const QFontMetricsF metrics(font());
    qreal y = 0;
    for (const QStringList& row : makeRows()) {
        // Each row is laid out from the trailing edge.
        qreal x = width();
        // Walks backwards from the right edge, so the last name ends up rightmost and reading
        // order is kept.
        for (auto it = row.crbegin(); it != row.crend(); ++it) {
            // A chip wider than the widget is cut to its width, and its name is then elided in the
            // middle.
            const qreal chip = std::min(chipWidth(*it), qreal(width()));
            x -= chip;
            const QRectF rect(std::max<qreal>(x, 0), y, chip, height);
            QPainterPath shape;
            shape.addRoundedRect(rect, 8, 8);
            painter.fillPath(shape, bubbleFillColor());
            painter.setPen(palette().color(QPalette::WindowText));
            const QRectF textRect = rect.adjusted(kPaddingX, 0, -kPaddingX, 0);
            // The extra half pixel keeps rounding from eliding a name that just fits.
            painter.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft,
                             metrics.elidedText(*it, Qt::ElideMiddle, textRect.width() + 0.5));
            x -= kSpacing;
        }
        y += height + kSpacing;
    }
}
