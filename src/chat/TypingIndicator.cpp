/*
 * Animates three dots from a single clock: a timer only asks for repaints, and each paint computes
 * every dot's position from the time since the widget was shown. No position is stored between
 * frames, so late or dropped frames do not disturb the rhythm.
 */
#include "chat/TypingIndicator.h"

#include "chat/BubbleShape.h"

#include <QEasingCurve>
#include <QPainter>

#include <cmath>

namespace {
constexpr int kDot = 6;
constexpr int kSpacing = 4;
constexpr int kRise = 5;
constexpr qint64 kHalfPeriodMs = 600;  // one way up or down
constexpr qint64 kDelayMs = 200;       // between one dot and the next
}  // namespace

TypingIndicator::TypingIndicator(QWidget* parent) : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    timer_.setInterval(16);
    connect(&timer_, &QTimer::timeout, this, qOverload<>(&QWidget::update));
}

// With index 1 at 500 ms, the dot has run for 300 of its 600 ms upwards, so progress is 0.5 and
// the offset -2.5. At 1100 ms it has run 900, is halfway down and is at -2.5 again.
qreal TypingIndicator::dotOffset(qint64 elapsedMs, int index, qreal target)
{
    const qint64 local = elapsedMs - index * kDelayMs;
    if (local <= 0)
        return 0;
    // Ease in and out, then the same way back (a repeating, reversing animation).
    static const QEasingCurve easeInOut = [] {
        QEasingCurve curve(QEasingCurve::BezierSpline);
        curve.addCubicBezierSegment(QPointF(0.42, 0), QPointF(0.58, 1), QPointF(1, 1));
        return curve;
    }();
    const qint64 phase = local % (2 * kHalfPeriodMs);
    const qreal progress = phase < kHalfPeriodMs ? qreal(phase) / kHalfPeriodMs
                                                 : qreal(2 * kHalfPeriodMs - phase) / kHalfPeriodMs;
    return target * easeInOut.valueForProgress(progress);
}

QSize TypingIndicator::sizeHint() const
{
    return {3 * kDot + 2 * kSpacing, kDot + kRise};
}

void TypingIndicator::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Restarting the clock along with the timer makes every showing begin with the dots at rest.
    animationOffset_ = -kRise;
    clock_.start();
    timer_.start();
}

void TypingIndicator::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    timer_.stop();
}

void TypingIndicator::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(chatGrey());
    const qint64 elapsed = clock_.isValid() ? clock_.elapsed() : 0;
    for (int index = 0; index < 3; ++index) {
        // Offsets run from 0 to -5, so starting at `kRise` keeps the dots inside the widget's
        // height.
        const qreal y = kRise + dotOffset(elapsed, index, animationOffset_);
        painter.drawEllipse(QRectF(index * (kDot + kSpacing), y, kDot, kDot));
    }
}
