#pragma once

#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

// Three grey dots that rise 5 px and sink back without end, each 0.2 s after the one before,
// while a reply is being streamed. The animation starts each time the indicator comes on screen.
class TypingIndicator : public QWidget {
    Q_OBJECT
public:
    explicit TypingIndicator(QWidget* parent = nullptr);

    // The offset the dots move to: 0 until the indicator is shown, then -5.
    qreal animationOffset() const { return animationOffset_; }
    bool isAnimating() const { return timer_.isActive(); }
    // Offset of dot `index` (0, 1, 2) `elapsedMs` after the animation started, towards `target`.
    static qreal dotOffset(qint64 elapsedMs, int index, qreal target = -5);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    qreal animationOffset_ = 0;
    QElapsedTimer clock_;
    QTimer timer_;
};
