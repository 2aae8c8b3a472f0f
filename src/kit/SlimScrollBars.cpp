/*
 * Gives the bars of a scroll area one shared proxy style. Its subControlRect works out the thumb
 * and the page areas on both sides of it, and drawComplexControl paints the thumb from that same
 * rectangle, so the drawing follows the geometry used for the mouse. Requests about other controls
 * go on to the base style.
 */
#include "kit/SlimScrollBars.h"

#include <QAbstractScrollArea>
#include <QPainter>
#include <QProxyStyle>
#include <QScrollBar>
#include <QStyleOptionSlider>

namespace {

constexpr int barThickness = 10;
// Taken off each side when drawing, so a bar 10 thick shows a thumb 6 thick, while the mouse can
// grab the full 10.
constexpr int thumbInset = 2;
constexpr int shortestThumb = 24;

// The application's style, but for scroll bars: those are laid out without buttons and drawn as
// a thumb alone.
class SlimScrollBarStyle : public QProxyStyle {
public:
    int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override
    {
        if (metric == PM_ScrollBarExtent)
            return barThickness;
        if (metric == PM_ScrollBarSliderMin)
            return shortestThumb;
        return QProxyStyle::pixelMetric(metric, option, widget);
    }

    QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl part,
                         const QWidget* widget) const override
    {
        const auto* bar = qstyleoption_cast<const QStyleOptionSlider*>(option);
        if (control != CC_ScrollBar || !bar)
            return QProxyStyle::subControlRect(control, option, part, widget);
        const QRect whole = bar->rect;
        const bool horizontal = bar->orientation == Qt::Horizontal;
        const int length = horizontal ? whole.width() : whole.height();
        // The thumb's share of the length is the visible share of the content.
        const qint64 range = qint64(bar->maximum) - bar->minimum;
        // The product is taken in 64 bits, as a long document could overflow an int. With a length
        // of 200, a page step of 100 and a range of 300, the thumb is 200 * 100 / 400 = 50 long;
        // with nothing to scroll it fills the bar.
        int thumb = range > 0 ? int(qint64(length) * bar->pageStep / (range + bar->pageStep)) : length;
        // On a bar shorter than the shortest thumb the lower bound drops to the bar's length,
        // because qBound needs a minimum no greater than its maximum.
        thumb = qBound(qMin(shortestThumb, length), thumb, length);
        // The thumb travels over the length it leaves free: in the example above, position 150 of
        // 0 to 300 puts its start at 75 of 150.
        const int start = sliderPositionFromValue(bar->minimum, bar->maximum, bar->sliderPosition, length - thumb, bar->upsideDown);
        auto along = [&](int from, int size) {
            return horizontal ? QRect(whole.x() + from, whole.y(), size, whole.height())
                              : QRect(whole.x(), whole.y() + from, whole.width(), size);
        };
        QRect rect;
        switch (part) {
        case SC_ScrollBarSlider: rect = along(start, thumb); break;
        // The page areas and the thumb fill the bar without gap or overlap: 0 to 75, 75 to 125 and
        // 125 to 200 in the example.
        case SC_ScrollBarSubPage: rect = along(0, start); break;
        case SC_ScrollBarAddPage: rect = along(start + thumb, length - start - thumb); break;
        case SC_ScrollBarGroove: rect = whole; break;
        default: return {};  // no arrow buttons
        }
        // Mirrors the rectangle within the bar for right-to-left layouts.
        return visualRect(bar->direction, whole, rect);
    }

    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget) const override
    {
        const auto* bar = qstyleoption_cast<const QStyleOptionSlider*>(option);
        if (control != CC_ScrollBar || !bar) {
            QProxyStyle::drawComplexControl(control, option, painter, widget);
            return;
        }
        if (bar->minimum == bar->maximum)
            return;
        const QRectF thumb = QRectF(subControlRect(control, option, SC_ScrollBarSlider, widget))
                                 .adjusted(thumbInset, thumbInset, -thumbInset, -thumbInset);
        // Stronger while pressed or while the pointer is on the thumb itself; pointing at the
        // empty part of the bar changes nothing.
        const bool engaged = (bar->state & State_Sunken)
            || ((bar->state & State_MouseOver) && (bar->activeSubControls & SC_ScrollBarSlider));
        QColor ink = bar->palette.color(QPalette::WindowText);
        ink.setAlphaF(engaged ? 0.5 : 0.3);
        const qreal radius = qMin(thumb.width(), thumb.height()) / 2;
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(Qt::NoPen);
        painter->setBrush(ink);
        painter->drawRoundedRect(thumb, radius, radius);
        painter->restore();
    }
};

// A widget does not take ownership of a style set on it, so one object can serve many bars.
QStyle* slimStyle()
{
    // Shared by every scroll bar and kept for the program's life, as the bars may outlive any
    // one screen.
    static QStyle* style = new SlimScrollBarStyle;
    return style;
}

}  // namespace

void useSlimScrollBars(QAbstractScrollArea* area)
{
    for (QScrollBar* bar : {area->verticalScrollBar(), area->horizontalScrollBar()})
        bar->setStyle(slimStyle());
}
