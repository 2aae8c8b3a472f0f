#pragma once

#include <QPointer>
#include <QWidget>

// The keyboard focus made visible: a ring around the control inside `area` that the user moved
// the focus to with the keyboard, drawn over the rest of `area` in the palette's highlight colour
// (so it follows the light and dark appearance as the palette does). A focus given otherwise (a
// click, a window that becomes active) shows no ring, unless it comes back to the ringed control.
class FocusRing : public QWidget {
    Q_OBJECT
public:
    explicit FocusRing(QWidget* area);

    // The control the ring is drawn around, or null.
    QWidget* target() const { return target_; }
    // The ring's outline in `area`'s coordinates (empty without a target).
    QRect ringRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void setTarget(QWidget* target);

    QWidget* area_;
    QPointer<QWidget> target_;
    // The control the keyboard last moved to: it keeps its ring when the focus returns to it
    // from a popup or another window.
    QPointer<QWidget> keyboardTarget_;
};
