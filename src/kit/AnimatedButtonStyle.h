#pragma once

#include <QObject>
#include <QPointer>

class QAbstractButton;
class QVariantAnimation;

// The look of the icon buttons: a fixed 24x24 hit area, a grey rounded background (radius 6)
// while the pointer is over it (opacity 0.3 on dark, 0.15 on light), and the label shrunk to
// 95 % about its centre while pressed, eased in and out over 0.1 s. It draws the button itself,
// so it works on any QAbstractButton; the button keeps its own click handling.
class AnimatedButtonStyle : public QObject {
    Q_OBJECT
public:
    // Applies the style to `button` (which takes ownership of it).
    static AnimatedButtonStyle* apply(QAbstractButton* button);

    bool isHovered() const { return isHovered_; }
    qreal scale() const { return scale_; }
    static constexpr int side = 24;
    static constexpr int animationMs = 100;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit AnimatedButtonStyle(QAbstractButton* button);
    void paint();
    void animateTo(qreal target);

    QPointer<QAbstractButton> button_;
    const QObject* watched_;  // the same button, for comparing without a cast
    QVariantAnimation* animation_;
    bool isHovered_ = false;
    bool wasDown_ = false;
    qreal scale_ = 1.0;
};
