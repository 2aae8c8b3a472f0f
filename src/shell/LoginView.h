#pragma once

#include "kit/ScalingButton.h"

#include <QPointer>
#include <QWidget>

class AppViewModel;
class QLabel;
class QVBoxLayout;

// The button of the login screen: a title and a small symbol on a rounded card, grown to 105 %
// while the pointer is over it. It never takes the keyboard focus.
class LoginButton : public ScalingButton {
    Q_OBJECT
public:
    LoginButton(const QString& title, const QString& symbol, QWidget* parent = nullptr);

    bool isHovered() const { return isHovering(); }
    qreal targetScale() const override { return isHovering() ? hoverScale : 1.0; }
    QSize sizeHint() const override;

    static constexpr qreal hoverScale = 1.05;
    static constexpr int animationMs = 200;

signals:
    void hoveredChanged(bool hovered);

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QSize cardSize() const;

    QString symbol_;
};

// What the popover shows while nobody is signed in: the logo and "Sign in", or, once a critical
// update is required, "Update App" with a notice that this version is no longer supported.
// It keeps no other state and does no network work.
class LoginView : public QWidget {
    Q_OBJECT
public:
    explicit LoginView(AppViewModel* viewModel, QWidget* parent = nullptr);

    bool isSignInButtonHovered() const { return isSignInButtonHovered_; }
    // The logo now shown: "orbiquell_text_box" or "orbiquell_text_box_dark".
    QString logoName() const { return logoName_; }
    LoginButton* button() const { return button_; }
    QLabel* notice() const { return notice_; }

    static constexpr int contentWidth = 350;
    static constexpr int contentHeight = 300;

private:
    void rebuild();
    void updateLogo();

    QPointer<AppViewModel> viewModel_;
    QWidget* content_;
    QVBoxLayout* column_;
    QLabel* logo_;
    LoginButton* button_ = nullptr;
    QLabel* notice_ = nullptr;
    QString logoName_;
    bool isSignInButtonHovered_ = false;
};
