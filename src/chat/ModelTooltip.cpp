/*
 * Shows an information card for the model the pointer rests on. The overlay runs `follow` on
 * either of two model service signals and creates, updates or deletes its single card there. The
 * card's `build` lays out the content, measures its height and then sizes the widget with room for
 * arrow and shadow; painting draws the outline around that same content rectangle. The content
 * therefore has to exist before `block`, painting or the overlay's placement can use it.
 */
#include "chat/ModelTooltip.h"

#include "kit/AppFont.h"
#include "kit/Palette.h"
#include "chat/ChatStyle.h"
#include "services/ModelService.h"

#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include <cmath>

namespace {

// Lies of the shadow around the outline: blur 5, offset 2 to the left and 2 down.
constexpr int shadowRoom = 8;
// Fixed, so that the bars of both ratings start at the same x whatever their names' widths.
constexpr int ratingLabelWidth = 40;
constexpr int ratingBarHeight = 4;

// A quarter circle of radius `r` around `centre`, from `startAngle` through increasing angles,
// with the y axis pointing down (as the outline's angles are given).
void quarterArc(QPainterPath& path, QPointF centre, qreal r, qreal startAngle)
{
    // Qt measures angles counter-clockwise on screen: the sign of both angles flips.
    path.arcTo(QRectF(centre.x() - r, centre.y() - r, 2 * r, 2 * r), -startAngle, -90);
}

// Takes ownership of both labels by making the new row their parent, so callers can pass labels
// that have none. The closing stretch keeps the pair at the left.
QWidget* pairRow(QLabel* first, QLabel* second, QWidget* parent)
{
    auto* w = new QWidget(parent);
    auto* row = new QHBoxLayout(w);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(2);
    first->setParent(w);
    second->setParent(w);
    row->addWidget(first, 0, Qt::AlignVCenter);
    row->addWidget(second, 0, Qt::AlignVCenter);
    row->addStretch(1);
    return w;
}

}  // namespace

// Runs clockwise from the top left. For a body of 210 x 300 at the origin the arrow's centre is at
// y = 150 - 60 = 90, its tip at (-10, 90), and its curves join the left edge at y = 104 and y =
// 76. In a body only 100 high the centre is at -10 and the upper join at -24, so the path rises
// above the rectangle.
QPainterPath TooltipShape::path(const QRectF& rect) const
{
    const qreal r = cornerRadius;
    const qreal minX = rect.left(), minY = rect.top(), maxX = rect.right(), maxY = rect.bottom();
    const qreal cy = rect.center().y() + arrowYCenterOffset;
    const qreal baseTop = cy - arrowHeight / 2;
    const qreal baseBottom = cy + arrowHeight / 2;
    QPainterPath path;
    path.moveTo(minX + r, minY);
    path.lineTo(maxX - r, minY);
    quarterArc(path, {maxX - r, minY + r}, r, -90);
    path.lineTo(maxX, maxY - r);
    quarterArc(path, {maxX - r, maxY - r}, r, 0);
    path.lineTo(minX + r, maxY);
    quarterArc(path, {minX + r, maxY - r}, r, 90);
    path.lineTo(minX, baseBottom + r / 2);
    // The control point lies on the left edge, so the curve leaves the edge without a corner and
    // bends out to the tip; the next curve mirrors it back.
    path.quadTo(QPointF(minX, baseBottom), QPointF(minX - arrowWidth, cy));
    path.quadTo(QPointF(minX, baseTop), QPointF(minX, baseTop - r / 2));
    path.lineTo(minX, minY + r);
    quarterArc(path, {minX + r, minY + r}, r, 180);
    path.closeSubpath();
    return path;
}

RatingBar::RatingBar(qint64 rating, qreal inset, bool roundedDividers, QWidget* parent)
    : QWidget(parent), rating_(rating), inset_(inset), roundedDividers_(roundedDividers)
{
    setFixedHeight(ratingBarHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// The inset is subtracted in rating units: 8 with inset 0.15 gives 0.785. The bounds matter at the
// ends, where 0 would give a negative width and 12 would run past the bar.
qreal RatingBar::fillFraction() const { return qBound<qreal>(0, (qreal(rating_) - inset_) / 10.0, 1); }

void RatingBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bar(rect());
    const qreal radius = bar.height() / 2;
    QPainterPath capsule;
    capsule.addRoundedRect(bar, radius, radius);
    // Set before any fill, so that track, fill and dividers are all cut to the bar's rounded ends.
    painter.setClipPath(capsule);
    QColor track = ChatStyle::grey();
    track.setAlphaF(0.25);
    painter.fillRect(bar, track);
    painter.fillRect(QRectF(0, 0, bar.width() * fillFraction(), bar.height()), QGuiApplication::palette().color(QPalette::Highlight));
    for (int i = 1; i <= 9; ++i) {
        // One pixel wide and centred on each tenth: in a bar 134 wide the first runs from 12.9 to
        // 13.9.
        const QRectF divider(i * bar.width() / 10 - 0.5, 0, 1, bar.height());
        if (roundedDividers_) {
            QPainterPath rounded;
            rounded.addRoundedRect(divider, 0.5, 0.5);
            painter.fillPath(rounded, Qt::white);
        } else {
            painter.fillRect(divider, Qt::white);
        }
    }
}

ModelTooltip::ModelTooltip(const AIModel& model, QPointF anchor, QWidget* parent)
    : QWidget(parent), model_(model), anchor_(anchor)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    build();
}

// The anchor is stored even when the model is the same, while the costly rebuild is skipped.
// Comparing the config as well as the id lets changed catalogue data for the same model reach the
// card.
void ModelTooltip::setModel(const AIModel& model, QPointF anchor)
{
    anchor_ = anchor;
    if (model.config == model_.config && model.id == model_.id)
        return;
    model_ = model;
    build();
}

void ModelTooltip::build()
{
    // Deletes the old labels and rating bars with it, so pointers from `mathBar` and `codingBar`
    // do not outlive a rebuild. On the first call the pointer is null and nothing happens.
    delete content_;
    const DynamicModelConfig& c = model_.config;
    const QColor primary = ChatStyle::primaryText();
    const QColor secondary = ChatStyle::secondaryText();

    content_ = new QWidget(this);
    content_->setFixedWidth(blockWidth);
    auto* column = new QVBoxLayout(content_);
    column->setContentsMargins(int(shape_.arrowWidth) + 10, 10, 10, 10);
    column->setSpacing(6);

    auto* title = ChatStyle::label(c.displayName, appFont(13, QFont::Bold), primary, content_);
    // `titleText` finds the label by this name.
    title->setObjectName(QStringLiteral("title"));
    title->setWordWrap(true);
    title->setContentsMargins(0, 0, 0, 1);
    column->addWidget(title);

    auto* icon = new QLabel;
    icon->setTextFormat(Qt::PlainText);
    icon->setPixmap(ChatStyle::symbol(ChatStyle::catalogueSymbol(c.icon), secondary, 10, devicePixelRatioF()));
    icon->setFixedWidth(12);
    column->addWidget(pairRow(icon, ChatStyle::label(c.iconLabel, appFont(11), secondary, nullptr), content_));
    column->addWidget(pairRow(ChatStyle::label(QStringLiteral("Usage ≈"), appFont(10), secondary, nullptr),
                              ChatStyle::label(c.relativeCost, appFont(10), primary, nullptr), content_));
    column->addWidget(pairRow(ChatStyle::label(QStringLiteral("Min. Credits:"), appFont(10), secondary, nullptr),
                              ChatStyle::label(QString::number(c.minimumCredits), appFont(10, QFont::Medium), primary, nullptr),
                              content_));

    auto* description = ChatStyle::label(c.description, appFont(11), primary, content_);
    description->setWordWrap(true);
    description->setContentsMargins(0, 1, 0, 1);
    column->addWidget(description);

    auto* ratings = new QWidget(content_);
    auto* ratingColumn = new QVBoxLayout(ratings);
    ratingColumn->setContentsMargins(0, 2, 0, 0);
    ratingColumn->setSpacing(4);
    auto ratingRow = [&](const QString& name, qint64 rating, qreal inset, bool rounded) {
        auto* w = new QWidget(ratings);
        auto* row = new QHBoxLayout(w);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(6);
        auto* label = ChatStyle::label(name, appFont(10), secondary, w);
        label->setFixedWidth(ratingLabelWidth);
        row->addWidget(label, 0, Qt::AlignVCenter);
        auto* bar = new RatingBar(rating, inset, rounded, w);
        row->addWidget(bar, 1, Qt::AlignVCenter);
        ratingColumn->addWidget(w);
        return bar;
    };
    mathBar_ = ratingRow(QStringLiteral("Math"), c.mathCapability, 0.15, false);
    codingBar_ = ratingRow(QStringLiteral("Coding"), c.codingCapability, 0.2, true);
    column->addWidget(ratings);

    // Title and description wrap, so the height is known only for a given width, and only once
    // every row is in the column.
    const int height = column->totalHeightForWidth(blockWidth);
    content_->setFixedHeight(height);
    // Room around the body for the arrow (which may stand out above a short card) and the shadow.
    const QRectF bounds = shape_.path(QRectF(0, 0, blockWidth, height)).boundingRect();
    // For a body 300 high this gives left 10 + 8 = 18 and 8 on the other sides. For one 100 high
    // the arrow's curve reaches 24 above the body, so the top becomes 32.
    margins_ = QMargins(int(std::ceil(-bounds.left())) + shadowRoom, int(std::ceil(qMax<qreal>(0, -bounds.top()))) + shadowRoom,
                        shadowRoom, int(std::ceil(qMax<qreal>(0, bounds.bottom() - height))) + shadowRoom);
    content_->move(margins_.left(), margins_.top());
    // A child added to a widget that is already visible stays hidden until shown, which is the
    // case on each rebuild of a visible card.
    content_->show();
    setFixedSize(blockWidth + margins_.left() + margins_.right(), height + margins_.top() + margins_.bottom());
    update();
}

QRect ModelTooltip::block() const { return content_->geometry(); }

QString ModelTooltip::titleText() const { return content_->findChild<QLabel*>(QStringLiteral("title"))->text(); }

// Searches the content at every depth; labels without text, such as the one holding the symbol's
// pixmap, are left out.
QStringList ModelTooltip::texts() const
{
    QStringList out;
    for (const QLabel* label : content_->findChildren<QLabel*>()) {
        if (!label->text().isEmpty())
            out.append(label->text());
    }
    return out;
}

void ModelTooltip::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPainterPath outline = shape_.path(QRectF(block()));
    // A soft shadow: the outline moved 2 left and 2 down, spread in faint rings.
    const QPainterPath shadow = outline.translated(-2, 2);
    // The rings are strokes of width 10 down to 2 on the same line, so they overlap most near the
    // outline and fade outwards. The widest reaches 5 pixels out, 7 with the offset, which stays
    // within `shadowRoom`.
    for (int ring = 5; ring >= 1; --ring) {
        QPen pen(QColor(0, 0, 0, int(255 * 0.15 / 5)));
        pen.setWidthF(ring * 2.0);
        pen.setJoinStyle(Qt::RoundJoin);
        painter.strokePath(shadow, pen);
    }
    painter.fillPath(shadow, QColor(0, 0, 0, int(255 * 0.15)));
    const bool dark = currentAppearance() == Appearance::dark;
    painter.fillPath(outline, dark ? QColor::fromRgbF(0.2f, 0.2f, 0.2f) : QColor(Qt::white));
    // No blurred material on X11: a faint translucent fill stands for it.
    QColor material = QGuiApplication::palette().color(QPalette::Base);
    material.setAlphaF(0.3);
    painter.fillPath(outline, material);
}

ModelTooltipOverlay::ModelTooltipOverlay(ModelService& modelService, QWidget* parent)
    : QWidget(parent), modelService_(modelService)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    if (parent) {
        setGeometry(parent->rect());
        // The overlay is in no layout here, so it learns of the parent's new size by watching its
        // events.
        parent->installEventFilter(this);
    }
    connect(&modelService_, &ModelService::hoveredModelChanged, this, &ModelTooltipOverlay::follow);
    connect(&modelService_, &ModelService::tooltipPositionChanged, this, &ModelTooltipOverlay::follow);
    // Picks up a hovered model and position that were set before the signals were connected.
    follow();
}

// Only watches: the result comes from the base class, so the parent still handles its own resize.
bool ModelTooltipOverlay::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        setGeometry(parentWidget()->rect());
        raise();
    }
    return QWidget::eventFilter(watched, event);
}

// Model and position are announced by separate signals, so one can be set while the other is not;
// a card exists only while both are. A change from one model to another reuses the card.
void ModelTooltipOverlay::follow()
{
    const std::optional<AIModel>& model = modelService_.hoveredModel();
    const std::optional<QPointF>& position = modelService_.tooltipPosition();
    if (!model || !position) {
        delete card_;
        card_ = nullptr;
        return;
    }
    if (card_)
        card_->setModel(*model, *position);
    else
        card_ = new ModelTooltip(*model, *position, this);
    const QPointF centre(cardCentreX, position->y() + cardOffsetY);
    // Read after `setModel`, since a rebuild can change height and margins. The body is centred,
    // not the widget, whose left margin is wider for the arrow. With y = 100 and a body 300 high,
    // the target is (420, 197), the body's centre (123, 158), and the card moves to (297, 39).
    const QPointF blockCentre = QRectF(card_->block()).center();
    card_->move((centre - blockCentre).toPoint());
    card_->show();
    raise();
}
