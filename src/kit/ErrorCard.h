#pragma once

#include "kit/ScalingButton.h"
#include "services/ErrorType.h"

#include <QString>
#include <QWidget>

class QLabel;

// What a card shows for one kind of failure: a symbol name, a title and a fixed explanation.
struct ErrorCardContent {
    QString symbol;
    QString title;
    QString message;
};
ErrorCardContent errorCardContent(ErrorType type);
// The card of a snip whose screen could not be captured, with the desktop's reason.
ErrorCardContent captureFailureCardContent(const QString& reason);

// The small "Buy Credits ↗" button of the error cards: grows to 105 % while the pointer is
// over it, the change eased over 0.2 s.
class BuyCreditsButton : public ScalingButton {
    Q_OBJECT
public:
    explicit BuyCreditsButton(QWidget* parent = nullptr);

    qreal targetScale() const override { return isHovering() ? 1.05 : 1.0; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QSize labelSize() const;
};

// The card both error views share: symbol, title, message and, when asked for, the button,
// centred on the screen background.
class ErrorCard : public QWidget {
    Q_OBJECT
public:
    ErrorCard(ErrorType type, bool withButton, QWidget* parent = nullptr);
    // A card of a failure outside the five kinds, laid out alike, without a button.
    explicit ErrorCard(const ErrorCardContent& content, QWidget* parent = nullptr);

    // The kind shown; unknown for a card made from its content.
    ErrorType errorType() const { return type_; }
    QLabel* symbolLabel() const { return symbol_; }
    QLabel* titleLabel() const { return title_; }
    QLabel* messageLabel() const { return message_; }
    // Null when the card has no button.
    BuyCreditsButton* button() const { return button_; }

protected:
    void changeEvent(QEvent* event) override;

private:
    ErrorCard(ErrorType type, const ErrorCardContent& content, bool withButton, QWidget* parent);
    void refreshColours();

    ErrorType type_;
    QString symbolName_;
    QLabel* symbol_;
    QLabel* title_;
    QLabel* message_;
    BuyCreditsButton* button_ = nullptr;
};
