#pragma once

#include <QAbstractButton>

// A small on/off switch tinted `Color::controlTint()`. It never changes itself: a click asks for
// the other value through `switchRequested`, and its owner decides and calls `setOn` (so a
// switch bound to a stored preference shows the preference, whatever the click wanted).
// Disabled, it is drawn at half opacity and takes no clicks.
class ToggleSwitch : public QAbstractButton {
    Q_OBJECT
public:
    explicit ToggleSwitch(QWidget* parent = nullptr);

    bool isOn() const { return on_; }
    void setOn(bool on);
    QSize sizeHint() const override { return {30, 18}; }

signals:
    void switchRequested(bool on);

protected:
    void paintEvent(QPaintEvent* event) override;
    void nextCheckState() override {}

private:
    bool on_ = false;
};
