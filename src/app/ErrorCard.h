#pragma once

#include "services/ErrorType.h"

#include <QAbstractButton>
#include <QString>
#include <QWidget>

class QLabel;
class QPropertyAnimation;

// What a card shows for one kind of failure: a symbol name, a title and a fixed explanation.
struct ErrorCardContent {
    QString symbol;
    QString title;
    QString message;
};
ErrorCardContent errorCardContent(ErrorType type);

// The small "Buy Credits ↗" button of the error cards: grows to 105 % while the pointer is
// over it, the change eased over 0.2 s.
class BuyCreditsButton : public QAbstractButton {
    Q_OBJECT
    Q_PROPERTY(qreal scale READ scale WRITE setScale)
public:
    explicit BuyCreditsButton(QWidget* parent = nullptr);

    bool isHovering() const { return isHovering_; }
    qreal scale() const { return scale_; }
    void setScale(qreal scale);
    // The scale the button is moving to (1.05 while hovered, else 1.0).
    qreal targetScale() const { return isHovering_ ? 1.05 : 1.0; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void setHovering(bool hovering);
    QSize labelSize() const;

    bool isHovering_ = false;
    qreal scale_ = 1.0;
    QPropertyAnimation* animation_;
};

// The card both error views share: symbol, title, message and, when asked for, the button,
// centred on the screen background.
class ErrorCard : public QWidget {
    Q_OBJECT
public:
    ErrorCard(ErrorType type, bool withButton, QWidget* parent = nullptr);

    ErrorType errorType() const { return type_; }
    QLabel* symbolLabel() const { return symbol_; }
    QLabel* titleLabel() const { return title_; }
    QLabel* messageLabel() const { return message_; }
    // Null when the card has no button.
    BuyCreditsButton* button() const { return button_; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void refreshColours();

    ErrorType type_;
    QLabel* symbol_;
    QLabel* title_;
    QLabel* message_;
    BuyCreditsButton* button_ = nullptr;
};
