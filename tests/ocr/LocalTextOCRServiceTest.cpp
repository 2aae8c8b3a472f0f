/*
 * Checks the text, boxes and errors that the local text OCR service gives for rendered pictures,
 * blank or unreadable input and hand-built recogniser output. The image tests pass encoded files
 * to recognize() or recognizeTextBlocks() and so run the real engine. The last two tests skip the
 * engine and call joinLines() and trustedText() directly, with made-up boxes and confidences, so
 * that the rules for building rows and dropping words can be tried close to their limits.
 */
#include "TextImages.h"

#include "ocr/LocalTextOCRService.h"

#include <gtest/gtest.h>

using TextImages::Line;

TEST(LocalTextOCRService, ReadsRenderedLinesTopToBottom)
{
    for (int pixelSize : {10, 14, 20, 28, 40}) {
        SCOPED_TRACE(pixelSize);
        // Rows lie two text heights apart and the image grows with them. At 10 pixels the step is
        // 20, which puts the rows at y = 40, 60 and 80 in an image 100 high.
        const int step = pixelSize * 2;
        const QImage image = TextImages::render(QSize(900, 40 + 3 * step),
                                                {{QStringLiteral("The quick brown fox jumps"), {20, 20 + step}},
                                                 {QStringLiteral("over the lazy dog today"), {20, 20 + 2 * step}},
                                                 {QStringLiteral("Seven hundred apples"), {20, 20 + 3 * step}}},
                                                pixelSize);
        const auto result = LocalTextOCRService::shared().recognize(TextImages::png(image));
        ASSERT_TRUE(result.ok()) << result.error().description.toStdString();
        const QString text = *result;
        // Rows are counted apart from the words, because the expected words below form one flat
        // sentence that says nothing about where the lines break.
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
    // The whole string is compared here, so a trailing newline or a stray space would fail too.
    EXPECT_EQ(*text, QStringLiteral("Dark mode works too"));
}

TEST(LocalTextOCRService, ReadsTextOnAGrainyPhotoWithoutInventingWords)
{
    const auto sample = TextImages::grainyPhotoOfAPage();
    const auto text = LocalTextOCRService::shared().recognize(sample.file);
    ASSERT_TRUE(text.ok()) << text.error().description.toStdString();
    // The full word lists must agree, so a word read out of the grain fails just as a missed one
    // does.
    EXPECT_EQ(TextImages::words(*text), TextImages::words(sample.text)) << text->toStdString();
}

TEST(LocalTextOCRService, BlocksCarryTrimmedTextAndWholePixelBoxesAroundTheInk)
{
    const QString words = QStringLiteral("Boxes around lines");
    const QPoint origin(40, 70);
    const QImage image = TextImages::render(QSize(600, 120), {{words, origin}});
    // With false, an image without text comes back as an error and not as an empty list.
    const auto blocks = LocalTextOCRService::shared().recognizeTextBlocks(TextImages::png(image), false);
    ASSERT_TRUE(blocks.ok());
    // Three words on one row give one block: a block is a line, not a word.
    ASSERT_EQ(blocks->size(), 1u);
    const RecognizedTextBlock& block = blocks->front();
    EXPECT_EQ(block.text, words);
    const QRectF ink = TextImages::textBox(words, origin);
    // toRect() rounds to integers, so the box equals its own round trip only when its edges are
    // already whole pixels.
    EXPECT_EQ(block.boundingBox, block.boundingBox.toRect().toRectF());
    // The engine's box hugs the ink; the font's box includes ascent and descent room.
    EXPECT_TRUE(ink.adjusted(-3, -3, 3, 3).contains(block.boundingBox))
        << block.boundingBox.x() << "," << block.boundingBox.y() << " " << block.boundingBox.width() << "x"
        << block.boundingBox.height();
    // Containment alone would accept a tiny box around one letter; the lower limit on the width
    // rules that out.
    EXPECT_GT(block.boundingBox.width(), ink.width() * 0.8);
}

TEST(LocalTextOCRService, EmptyImagesAndUnreadableData)
{
    // The pixels of a new QImage are undefined until it is filled, so the fill below is what makes
    // the picture blank.
    QImage blank(300, 100, QImage::Format_RGB32);
    blank.fill(Qt::white);
    const QByteArray png = TextImages::png(blank);

    // The same blank picture is a success with an empty list when the flag is true, and
    // emptyRecognition when it is false.
    const auto allowed = LocalTextOCRService::shared().recognizeTextBlocks(png, true);
    ASSERT_TRUE(allowed.ok());
    EXPECT_TRUE(allowed->empty());

    {
        const auto result = LocalTextOCRService::shared().recognizeTextBlocks(png, false);
        ASSERT_FALSE(result.ok());
        EXPECT_TRUE(result.error().is(LocalTextOCRError::emptyRecognition));
        EXPECT_EQ(result.error().description, QStringLiteral("No text was detected in the image."));
    }
    // recognize() takes no such flag and treats a picture without text as an error.
    const auto text = LocalTextOCRService::shared().recognize(png);
    ASSERT_FALSE(text.ok());
    EXPECT_TRUE(text.error().is(LocalTextOCRError::emptyRecognition));

    // Bytes that do not decode as an image get an error of their own, so a caller can tell a bad
    // file from a page with no text.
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
    // Takes the vertical centre, since rows are decided by centres, and derives the top edge: midY
    // 20 with height 20 gives a top of 10.
    const auto block = [](const char* text, double x, double midY, double w, double h) {
        return RecognizedTextBlock{QString::fromLatin1(text), QRectF(x, midY - h / 2, w, h)};
    };
    struct Case {
        const char* name;
        std::vector<RecognizedTextBlock> blocks;
        const char* expected;
    };
    // Input order does not matter: rows come out top to bottom and blocks left to right. The first
    // case gives plain rectangles, whose centres are 20, 22 and 50, so the first two share a row.
    // For a taller block of 20, the limit lies at 8 or just above, as 8.5 already starts a new
    // row.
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

TEST(LocalTextOCRService, TrustedTextKeepsWhatIsWrittenAndDropsWhatTheGroundSuggests)
{
    struct W {
        const char* text;
        float confidence;
        bool dictionary;
        bool numeric = false;
    };
    // Builds the line text from the words, with a newline at the end. The line confidence is
    // passed in separately and is not the mean of the word values, so a case can vary the two
    // independently.
    const auto line = [](std::vector<W> words, float confidence) {
        TextRecognizerLine l;
        l.confidence = confidence;
        QStringList texts;
        for (const W& w : words) {
            l.words.push_back({QString::fromUtf8(w.text), w.confidence, w.dictionary, w.numeric});
            texts << QString::fromUtf8(w.text);
        }
        l.text = texts.join(QLatin1Char(' ')) + QLatin1Char('\n');
        return l;
    };
    struct Case {
        const char* name;
        TextRecognizerLine line;
        const char* expected;
    };
    const Case cases[] = {
        {"a confident line", line({{"The", 96, true}, {"keeper", 95, true}, {"climbed.", 93, true}}, 95),
         "The keeper climbed."},
        {"short words read with confidence",
         line({{"a", 96, true}, {"I", 88, true}, {"x", 96, true}, {"=", 95, false}, {"2", 90, false, true}}, 92),
         "a I x = 2"},
        {"a formula the dictionary does not know", line({{"Let", 95, true}, {"x=2", 59, false}}, 80), "Let x=2"},
        {"an unsure dictionary word stays", line({{"Like", 11, true}, {"few", 96, true}, {"two", 96, true}}, 70),
         "Like few two"},
        {"an unsure number stays", line({{"Page", 95, true}, {"2026", 30, false, true}}, 70), "Page 2026"},
        {"specks at both ends go",
         line({{"_", 0, false}, {"Mile", 80, true}, {"is", 95, true}, {"near.", 90, true}, {"Ste", 15, false}}, 80),
         "Mile is near."},
        {"a symbol the dictionary passed goes from an end", line({{"-", 5, true}, {"From", 95, true}, {"me", 95, true}}, 76),
         "From me"},
        {"an unsure word between sure ones stays",
         line({{"the", 96, true}, {"Qwzx", 30, false}, {"house", 96, true}}, 75), "the Qwzx house"},
        {"a line read from texture",
         line({{"y", 30, false}, {"Rey", 35, false}, {"BT", 41, false}, {"Geeks", 45, true}, {"\u00a9", 20, false},
               {"LAS", 38, false}, {"ss", 22, false}},
              33),
         ""},
        {"fragments read with little confidence", line({{"a", 55, true}, {"I", 52, true}, {"im", 50, true}}, 45), ""},
        {"fragments read with confidence", line({{"a", 95, true}, {"I", 90, true}, {"x", 93, true}}, 92), "a I x"},
        {"no words reported", [] {
             // Without words there is nothing to judge one by one, so the line's own text is
             // expected, trimmed at both ends. The helper cannot build this case because it
             // derives the text from the words.
             TextRecognizerLine l;
             l.text = QStringLiteral("  Plain  \n");
             l.confidence = 90;
             return l;
         }(),
         "Plain"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LocalTextOCRService::trustedText(c.line), QString::fromUtf8(c.expected));
    }
}
