#pragma once

#include "services/AIModel.h"

#include <QPainterPath>
#include <QPointF>
#include <QRectF>
#include <QWidget>

class ModelService;
class QLabel;

// The card's outline: a rounded rectangle with an arrow on its left edge, pointing left and
// standing out of the rectangle by `arrowWidth`, centred `arrowYCenterOffset` from the
// rectangle's vertical middle. Its base is widened by half the corner radius at both ends.
struct TooltipShape {
    qreal cornerRadius = 16;
    qreal arrowWidth = 10;
    qreal arrowHeight = 12;
    qreal arrowYCenterOffset = -60;

    QPainterPath path(const QRectF& rect) const;
};

// A rating out of ten as a thin bar cut into ten segments by white dividers. The fill ends
// `inset` of a segment short of the rating's divider.
class RatingBar : public QWidget {
public:
    RatingBar(qint64 rating, qreal inset, bool roundedDividers, QWidget* parent);
    // The filled part of the bar, 0...1.
    qreal fillFraction() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    qint64 rating_;
    qreal inset_;
    bool roundedDividers_;
};

// The information card of one cloud model: its name, the provider's symbol and label, the usage
// cost, the minimum credits, a description and the "Math" and "Coding" ratings, on a card of
// `TooltipShape` with a shadow. It only shows what the catalogue says; it takes no input.
class ModelTooltip : public QWidget {
    Q_OBJECT
public:
    static constexpr int blockWidth = 210;

    ModelTooltip(const AIModel& model, QPointF anchor, QWidget* parent = nullptr);

    const AIModel& model() const { return model_; }
    QPointF anchor() const { return anchor_; }
    // Shows another model (and remembers another anchor) in the same card.
    void setModel(const AIModel& model, QPointF anchor);
    // The card's body (the outline's rectangle) in this widget.
    QRect block() const;
    const TooltipShape& shape() const { return shape_; }
    QString titleText() const;
    QStringList texts() const;
    const RatingBar* mathBar() const { return mathBar_; }
    const RatingBar* codingBar() const { return codingBar_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void build();

    AIModel model_;
    QPointF anchor_;
    TooltipShape shape_;
    QWidget* content_ = nullptr;
    RatingBar* mathBar_ = nullptr;
    RatingBar* codingBar_ = nullptr;
    QMargins margins_;
};

// A layer over the whole chat screen that shows one card for the model service's hovered
// model, placed from its tooltip position; nothing while either is unset. It lets every click
// through.
class ModelTooltipOverlay : public QWidget {
    Q_OBJECT
public:
    // The card's centre, in this layer: x fixed, y below the position the selector gave.
    static constexpr qreal cardCentreX = 420;
    static constexpr qreal cardOffsetY = 97;

    explicit ModelTooltipOverlay(ModelService& modelService, QWidget* parent);

    ModelTooltip* card() const { return card_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void follow();

    ModelService& modelService_;
    ModelTooltip* card_ = nullptr;
};
