#pragma once

#include <QAbstractButton>

class QPropertyAnimation;

// A chrome-less button that draws itself at `scale()` and eases towards `targetScale()` whenever
// its state changes; entering and leaving it sets `isHovering()`.
class ScalingButton : public QAbstractButton {
    Q_OBJECT
    Q_PROPERTY(qreal scale READ scale WRITE setScale)
public:
    explicit ScalingButton(int hoverAnimationMs, QWidget* parent = nullptr);

    bool isHovering() const { return isHovering_; }
    qreal scale() const { return scale_; }
    void setScale(qreal scale);
    // The scale the current state asks for.
    virtual qreal targetScale() const = 0;

protected:
    // Eases from the present scale to `targetScale()` over `durationMs`.
    void animateToTarget(int durationMs);
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void setHovering(bool hovering);

    int hoverAnimationMs_;
    bool isHovering_ = false;
    qreal scale_ = 1.0;
    QPropertyAnimation* animation_;
};
