#pragma once

#include <QAbstractButton>
#include <QString>

#include <functional>

class AnimatedButtonStyle;

// The icon button of every screen header: the symbol `systemName` at 14 pixels in the text
// colour, in AnimatedButtonStyle, never taking keyboard focus; a click runs `action`.
class TopBarButton : public QAbstractButton {
    Q_OBJECT
public:
    TopBarButton(const QString& systemName, std::function<void()> action, QWidget* parent = nullptr);

    QString systemName() const { return systemName_; }
    AnimatedButtonStyle* buttonStyle() const { return style_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override {}
    void changeEvent(QEvent* event) override;

private:
    void refreshIcon();

    QString systemName_;
    std::function<void()> action_;
    AnimatedButtonStyle* style_;
};
