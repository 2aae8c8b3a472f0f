#include "TextImages.h"

#include "ocr/LocalTextOCRService.h"

#include <gtest/gtest.h>

using TextImages::Line;

TEST(LocalTextOCRService, ReadsRenderedLinesTopToBottom)
{
    for (int pixelSize : {10, 14, 20, 28, 40}) {
        SCOPED_TRACE(pixelSize);
        const int step = pixelSize * 2;
        const QImage image = TextImages::render(QSize(900, 40 + 3 * step),
                                                {{QStringLiteral("The quick brown fox jumps"), {20, 20 + step}},
                                                 {QStringLiteral("over the lazy dog today"), {20, 20 + 2 * step}},
                                                 {QStringLiteral("Seven hundred apples"), {20, 20 + 3 * step}}},
                                                pixelSize);
        const auto result = LocalTextOCRService::shared().recognize(TextImages::png(image));
        ASSERT_TRUE(result.ok()) << result.error().description.toStdString();
        const QString text = *result;
        EXPECT_EQ(text.split(QLatin1Char('\n')).size(), 3) << text.toStdString();
        EXPECT_EQ(TextImages::words(text),
                  TextImages::words(QStringLiteral("The quick brown fox jumps over the lazy dog today Seven hundred apples")))
            << text.toStdString();
    }
}

TEST(LocalTextOCRService, ReadsLightTextOnDarkBackground)
{
    const QImage image = TextImages::render(QSize(700, 80), {{QStringLiteral("Dark mode works too"), {20, 50}}}, 28,
                                            QColor(230, 230, 230), QColor(30, 30, 30));
    const auto text = LocalTextOCRService::shared().recognize(TextImages::png(image));
    ASSERT_TRUE(text.ok()) << text.error().description.toStdString();
    EXPECT_EQ(*text, QStringLiteral("Dark mode works too"));
}

TEST(LocalTextOCRService, BlocksCarryTrimmedTextAndWholePixelBoxesAroundTheInk)
{
    const QString words = QStringLiteral("Boxes around lines");
    const QPoint origin(40, 70);
    const QImage image = TextImages::render(QSize(600, 120), {{words, origin}});
    const auto blocks = LocalTextOCRService::shared().recognizeTextBlocks(TextImages::png(image), false);
    ASSERT_TRUE(blocks.ok());
    ASSERT_EQ(blocks->size(), 1u);
    const RecognizedTextBlock& block = blocks->front();
    EXPECT_EQ(block.text, words);
    const QRectF ink = TextImages::textBox(words, origin);
    EXPECT_EQ(block.boundingBox, block.boundingBox.toRect().toRectF());
    // The engine's box hugs the ink; the font's box includes ascent and descent room.
    EXPECT_TRUE(ink.adjusted(-3, -3, 3, 3).contains(block.boundingBox))
        << block.boundingBox.x() << "," << block.boundingBox.y() << " " << block.boundingBox.width() << "x"
        << block.boundingBox.height();
    EXPECT_GT(block.boundingBox.width(), ink.width() * 0.8);
}

TEST(LocalTextOCRService, EmptyImagesAndUnreadableData)
{
    QImage blank(300, 100, QImage::Format_RGB32);
    blank.fill(Qt::white);
    const QByteArray png = TextImages::png(blank);

    const auto allowed = LocalTextOCRService::shared().recognizeTextBlocks(png, true);
    ASSERT_TRUE(allowed.ok());
    EXPECT_TRUE(allowed->empty());

    {
        const auto result = LocalTextOCRService::shared().recognizeTextBlocks(png, false);
        ASSERT_FALSE(result.ok());
        EXPECT_TRUE(result.error().is(LocalTextOCRError::emptyRecognition));
        EXPECT_EQ(result.error().description, QStringLiteral("No text was detected in the image."));
    }
    const auto text = LocalTextOCRService::shared().recognize(png);
    ASSERT_FALSE(text.ok());
    EXPECT_TRUE(text.error().is(LocalTextOCRError::emptyRecognition));

    const auto garbage = LocalTextOCRService::shared().recognize(QByteArray("plain text, not an image"));
    ASSERT_FALSE(garbage.ok());
    EXPECT_TRUE(garbage.error().is(LocalTextOCRError::invalidImage));
    EXPECT_EQ(garbage.error().description, QStringLiteral("The selected image could not be prepared for local text OCR."));
}

TEST(LocalTextOCRService, ValidationFindsTheEnglishData)
{
    EXPECT_TRUE(LocalTextOCRService::shared().validate().ok());
}

TEST(LocalTextOCRService, JoinLinesAssemblesRowsAgainstEachRowsFirstBlock)
{
    const auto block = [](const char* text, double x, double midY, double w, double h) {
        return RecognizedTextBlock{QString::fromLatin1(text), QRectF(x, midY - h / 2, w, h)};
    };
    struct Case {
        const char* name;
        std::vector<RecognizedTextBlock> blocks;
        const char* expected;
    };
    const Case cases[] = {
        {"two rows",
         {{QStringLiteral("Hello"), {10, 10, 50, 20}}, {QStringLiteral("world"), {70, 12, 60, 20}},
          {QStringLiteral("Next"), {10, 40, 40, 20}}},
         "Hello world\nNext"},
        // B is 7 from A (<= 8) and joins; C is 13 from A although only 6 from B.
        {"slanted line", {block("A", 10, 20, 40, 20), block("B", 60, 27, 40, 20), block("C", 110, 33, 40, 20)}, "A B\nC"},
        {"centres 8 apart, taller 20", {block("tall", 10, 50, 40, 20), block("short", 60, 58, 40, 10)}, "tall short"},
        {"centres 8.5 apart", {block("tall", 10, 50, 40, 20), block("short", 60, 58.5, 40, 10)}, "tall\nshort"},
        {"right to left", {block("three", 200, 20, 40, 20), block("two", 100, 21, 40, 20), block("one", 10, 19, 40, 20)},
         "one two three"},
        {"rows given bottom first", {block("lower", 10, 80, 40, 20), block("upper", 10, 20, 40, 20)}, "upper\nlower"},
        {"nothing", {}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LocalTextOCRService::joinLines(c.blocks), QString::fromLatin1(c.expected));
    }
}
