/*
 * Checks the model information card at three levels: the outline's geometry, the contents of one
 * card built directly from a model, and the overlay that shows a card for what the model service
 * reports as hovered. The first tests need no service, since the card takes its model and anchor
 * as arguments. The last drives the overlay only through the service's setters and reads the card
 * back straight after each call, so the overlay must react within the call.
 */
#include "ChatTestSupport.h"
#include "chat/ModelTooltip.h"
#include "services/ModelConfigService.h"
#include "services/ModelService.h"

#include <QImage>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

// On the 60-high card at the end the same rule puts the arrow's centre at 30 - 60 = -30, which is
// why the bounds reach above zero.
TEST(ModelTooltip, OutlineHasTheArrowOnTheLeftSixtyAboveTheMiddle)
{
    const TooltipShape shape;
    const QRectF rect(0, 0, 210, 200);
    const QPainterPath path = shape.path(rect);
    const QRectF bounds = path.boundingRect();
    EXPECT_NEAR(bounds.left(), -10, 0.01);
    EXPECT_NEAR(bounds.right(), 210, 0.01);
    EXPECT_NEAR(bounds.top(), 0, 0.01);
    EXPECT_NEAR(bounds.bottom(), 200, 0.01);
    // The arrow's centre line is at 100 - 60 = 40; its base spans 40 - 14 ... 40 + 14.
    EXPECT_TRUE(path.contains(QPointF(-7, 40)));
    EXPECT_FALSE(path.contains(QPointF(-7, 60)));
    EXPECT_FALSE(path.contains(QPointF(-7, 20)));
    // Just outside the left edge at mid-height, so this fails if the arrow is centred.
    EXPECT_FALSE(path.contains(QPointF(-1, 100)));
    // Rounded corners of radius 16.
    EXPECT_FALSE(path.contains(QPointF(1, 1)));
    // The corner's arc is centred at (194, 184), so this point lies about 21 from it, beyond the
    // radius of 16.
    EXPECT_FALSE(path.contains(QPointF(209, 199)));
    EXPECT_TRUE(path.contains(QPointF(16, 16)));
    // Nothing is clamped: a short card has its arrow above its top edge.
    EXPECT_LT(shape.path(QRectF(0, 0, 210, 60)).boundingRect().top(), 0);
}

TEST(ModelTooltip, RatingBarsFillOutOfTenLessTheirInset)
{
    // The fill is rating / 10 less 0.015 for math or 0.02 for coding, held to 0...1: a 5 gives
    // 0.485 and 0.48, while an 11 gives 1.085 and is cut to 1.
    const struct {
        qint64 rating;
        qreal math, coding;
    } cases[] = {{10, 0.985, 0.98}, {5, 0.485, 0.48}, {0, 0, 0}, {-3, 0, 0}, {11, 1, 1}, {1000, 1, 1}};
    for (const auto& c : cases) {
        const ModelTooltip card(ChatTest::model("m", {{"mathCapability", c.rating}, {"codingCapability", c.rating}}), {});
        EXPECT_NEAR(card.mathBar()->fillFraction(), c.math, 1e-9) << c.rating;
        EXPECT_NEAR(card.codingBar()->fillFraction(), c.coding, 1e-9) << c.rating;
    }
}

TEST(ModelTooltip, CardShowsTheCatalogueTextsAsPlainTextInAFixedWidth)
{
    const AIModel m = ChatTest::model("m", {{"displayName", "<b>Model</b> & Co"},
                                            {"icon", "sparkles"},
                                            {"iconLabel", "Acme"},
                                            {"relativeCost", "$$"},
                                            {"minimumCredits", -5},
                                            {"description", "Good at sums."}});
    const ModelTooltip card(m, {12, 34});
    EXPECT_EQ(card.titleText(), QStringLiteral("<b>Model</b> & Co"));
    const QStringList texts = card.texts();
    for (const char* text : {"Acme", "Usage ≈", "$$", "Min. Credits:", "-5", "Good at sums.", "Math", "Coding"})
        EXPECT_TRUE(texts.contains(QString::fromUtf8(text))) << text;
    // Plain text on each label keeps markup in catalogue strings, such as the title's <b>, visible
    // as typed.
    for (const QLabel* label : card.findChildren<QLabel*>())
        EXPECT_EQ(label->textFormat(), Qt::PlainText);
    EXPECT_EQ(card.block().width(), ModelTooltip::blockWidth);
    EXPECT_EQ(card.anchor(), QPointF(12, 34));

    // A long description wraps and makes the card taller, never wider; an empty one shows nothing.
    const ModelTooltip longer(ChatTest::model("m", {{"description", QStringLiteral("many words ").repeated(40)}}), {});
    EXPECT_GT(longer.block().height(), card.block().height() + 40);
    EXPECT_EQ(longer.block().width(), ModelTooltip::blockWidth);
    const ModelTooltip empty(ChatTest::model("m", {{"description", ""}, {"icon", "no.such.symbol"}}), {});
    // A null QString equals an empty one, so a label left with empty text would be caught here.
    EXPECT_FALSE(empty.texts().contains(QString()));
    EXPECT_TRUE(empty.texts().contains(QStringLiteral("S")));
}

// The layer shows one card while both the hovered model and the position are set, centred at
// x 420 and 97 below the position, and keeps the same card when the model changes.
TEST(ModelTooltip, OverlayFollowsTheHoveredModelAndPosition)
{
    FakeHttpServer webAPI;
    NetTest::useWebAPI(webAPI);
    webAPI.route("GET", "/api/available-models", FakeResponse::json("{}", 500));
    ModelConfigService catalogue;
    ModelService service(catalogue);

    QWidget screen;
    screen.resize(650, 450);
    // Declared after its parent so that it is destroyed first; otherwise the parent would delete
    // an object living on the stack.
    ModelTooltipOverlay overlay(service, &screen);
    screen.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&screen));
    EXPECT_EQ(overlay.geometry(), screen.rect());
    EXPECT_TRUE(overlay.testAttribute(Qt::WA_TransparentForMouseEvents));

    // Each half is tried alone, a model without a position and then a position without a model.
    service.setHoveredModel(ChatTest::model("a", {{"displayName", "Alpha"}}));
    EXPECT_FALSE(overlay.card());
    service.setHoveredModel(std::nullopt);
    service.setTooltipPosition(QPointF(80, 60));
    EXPECT_FALSE(overlay.card());

    service.setHoveredModel(ChatTest::model("a", {{"displayName", "Alpha"}}));
    ModelTooltip* card = overlay.card();
    ASSERT_TRUE(card);
    EXPECT_TRUE(card->isVisible());
    // The block is in the card's coordinates and is mapped to the overlay's before comparing.
    // Vertically 60 + 97 = 157; the position's x of 80 plays no part.
    QRect block(card->mapTo(&overlay, card->block().topLeft()), card->block().size());
    EXPECT_NEAR(QRectF(block).center().x(), 420, 1);
    EXPECT_NEAR(QRectF(block).center().y(), 157, 1);
    EXPECT_EQ(card->titleText(), QStringLiteral("Alpha"));

    // The card is drawn: its body is not the bare screen.
    const QImage shot = screen.grab().toImage();
    // Cropped well inside the block, so that its edges cannot supply the differing pixels; a bare,
    // evenly coloured area would count none.
    const QImage body = shot.copy(block.adjusted(40, 30, -20, -30));
    int differing = 0;
    for (int y = 0; y < body.height(); y += 2)
        for (int x = 0; x < body.width(); x += 2)
            differing += body.pixel(x, y) != body.pixel(0, 0);
    EXPECT_GT(differing, 10);

    service.setTooltipPosition(QPointF(80, 120));
    service.setHoveredModel(ChatTest::model("b", {{"displayName", "Beta"}}));
    EXPECT_EQ(overlay.card(), card);
    EXPECT_EQ(card->titleText(), QStringLiteral("Beta"));
    block = QRect(card->mapTo(&overlay, card->block().topLeft()), card->block().size());
    EXPECT_NEAR(QRectF(block).center().y(), 217, 1);

    // The model is still set, so losing the position alone must remove the card.
    service.setTooltipPosition(std::nullopt);
    EXPECT_FALSE(overlay.card());
}
