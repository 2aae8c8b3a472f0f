#pragma once

#include "kit/ScalingButton.h"

#include <QColor>
#include <QTimer>

class QPropertyAnimation;

// The small card buttons of the settings' rows, drawn on `Color::cardBackground()` with a
// corner radius of 6.

// A 24 x 24 card with one symbol; grows to 110 % while the pointer is over it (0.1 s).
class CardIconButton : public ScalingButton {
    Q_OBJECT
public:
    explicit CardIconButton(const QString& symbol, QWidget* parent = nullptr);

    // An invalid colour draws the symbol in the text colour.
    void setSymbol(const QString& symbol, const QColor& colour = {});
    QString symbol() const { return symbol_; }
    QColor symbolColour() const { return colour_; }
    qreal targetScale() const override { return isHovering() ? 1.1 : 1.0; }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override;

private:
    QString symbol_;
    QColor colour_;
};

// A card that is 24 wide showing a symbol when collapsed and grows (0.3 s) to show a label when
// expanded. The label is visible only once the card is wider than 60. The card keeps to the
// right edge of the widget, so a row's layout never moves while it grows.
class ExpandingButton : public ScalingButton {
    Q_OBJECT
    Q_PROPERTY(qreal buttonWidth READ buttonWidth WRITE setButtonWidth)
public:
    struct Look {
        QString collapsedSymbol;
        int expandedWidth = 80;
        QString expandedText;
        QColor (*expandedTextColour)() = nullptr;  // read at paint time; none: the text colour
        QString expandedSymbol;     // after the text; empty for none
        qreal expandedHoverScale = 1.1;
        // The widget is as wide as the card (with room for its hover growth), so the row gives
        // the space back while folded; else it keeps the expanded width throughout.
        bool widthFollowsCard = false;
    };
    static constexpr int collapsedWidth = 24;
    static constexpr int animationMs = 300;

    explicit ExpandingButton(const Look& look, QWidget* parent = nullptr);

    bool isExpanded() const { return expanded_; }
    // Sets the width (animated) and then the flag.
    void setExpanded(bool expanded);
    qreal buttonWidth() const { return buttonWidth_; }
    void setButtonWidth(qreal width);
    // Whether the expanded label shows (the card is wider than 60).
    bool isLabelVisible() const { return buttonWidth_ > 60; }
    const Look& look() const { return look_; }
    // A new label for the expanded card, in `colour` read at paint time (none: the text colour).
    void setExpandedText(const QString& text, QColor (*colour)() = nullptr);

    qreal targetScale() const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override;

private:
    QRectF cardRect() const;

    Look look_;
    bool expanded_ = false;
    qreal buttonWidth_ = collapsedWidth;
    QPropertyAnimation* widthAnimation_;
};

// The two-step delete button of the "App Data" rows: a tap shows "Delete", a second tap within
// 3.0 s deletes; without one it returns to the trash symbol.
class DeleteButton : public ExpandingButton {
    Q_OBJECT
public:
    static constexpr int confirmTimeoutMs = 3000;

    explicit DeleteButton(QWidget* parent = nullptr);

    bool isConfirming() const { return isExpanded(); }
    // The width the button takes in a row, and how far its card ends from its right edge: rows
    // without a delete button keep their icons and texts in the same columns with these.
    static int slotWidth();
    static int cardRightInset();

signals:
    void deleteConfirmed();

private:
    void tapped();

    QTimer timer_;
};
