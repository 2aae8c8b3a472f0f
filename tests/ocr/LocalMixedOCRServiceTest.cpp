/*
 * Checks the mixed text and formula recognition of a page, from whole PNG images down to the
 * separate steps of cropping, gap finding, line grouping and joining. Most page tests draw words
 * and formula glyphs into one image, run the real text recogniser on it and replace formula
 * detection and recognition with lambdas whose answers are known. Two tests write fixture models
 * to disk and run those instead, so they must install the models before generating a detector with
 * their own boxes. The tests of single steps use hand-made rectangles and segments, with sizes
 * chosen on either side of a limit. Expected page text holds inline formulas as $...$ and display
 * formulas as $$ blocks on lines of their own.
 */
#include "Fixtures.h"
#include "TextImages.h"

#include "ocr/LocalMathOCRError.h"
#include "ocr/LocalMixedOCRService.h"
#include "platform/Paths.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace {

using T = FormulaSegmentType;
using TextImages::Line;

// A page drawn with QPainter: text pieces and formula glyphs, each formula with the box and
// class the detector stand-in reports and the LaTeX the recogniser stand-in returns.
struct Page {
    QSize size{900, 320};
    std::vector<Line> text;
    struct Formula {
        QString glyphs;
        QPoint origin;
        T type;
        QString latex;
    };
    std::vector<Formula> formulas;

    // Formula glyphs are drawn as ordinary text, so the real text recogniser can see them too.
    // Expected texts without stray glyphs therefore also show that the formula boxes keep them out
    // of the text.
    QImage image() const
    {
        std::vector<Line> all = text;
        for (const auto& f : formulas)
            all.push_back({f.glyphs, f.origin});
        return TextImages::render(size, all);
    }

    // Each box is the drawn glyph box grown by 2 px on every side, in the order of formulas, which
    // is also the order of the LaTeX queue in recognizers().
    std::vector<DetectedFormulaBox> boxes() const
    {
        std::vector<DetectedFormulaBox> out;
        for (const auto& f : formulas)
            out.push_back({f.type, QRectF(TextImages::textBox(f.glyphs, f.origin).adjusted(-2, -2, 2, 2)), 0.9f});
        return out;
    }

    // The real text recogniser with stand-ins for the two models.
    MixedOCRRecognizers recognizers() const
    {
        // Held by shared pointer so that copies of the recogniser lambda draw from one queue, and
        // so that the non-mutable lambda can still pop from it. Each call of recognizers() builds
        // a fresh, full queue. It has no lock, so formula calls on one set must not overlap.
        auto latex = std::make_shared<std::deque<QString>>();
        for (const auto& f : formulas)
            latex->push_back(f.latex);
        // This is a copy, so replacing two of its members below leaves other users of shared()
        // untouched; recognizeTextBlocks stays the real one.
        auto shared = MixedOCRRecognizers::shared();
        // The boxes are computed once, when the lambda is made, and returned whatever image comes
        // in.
        shared.detectFormulas = [boxes = boxes()](const QImage&) -> OCRResult<std::vector<DetectedFormulaBox>> {
            return boxes;
        };
        // An empty entry stands for a formula on which nothing is found. It is not popped, so
        // further calls fail as well; a call after the queue has run out fails the same way.
        shared.recognizeFormula = [latex](const QImage&) -> OCRResult<QString> {
            if (latex->empty() || latex->front().isEmpty())
                return LocalMathOCRError::emptyRecognition;
            QString next = latex->front();
            latex->pop_front();
            return next;
        };
        return shared;
    }

    OCRResult<QString> recognize() const
    {
        return LocalMixedOCRService::recognize(TextImages::png(image()), recognizers());
    }
};

// Where a word drawn after `before` at `origin` starts.
QPoint after(const QString& before, QPoint origin, int space = 14)
{
    // QRect::right() is left + width - 1, so a box starting at 20 and 100 px wide ends at 119 and
    // the next word starts at 133. Keeping y puts both pieces on the same text line.
    return {TextImages::textBox(before, origin).right() + space, origin.y()};
}

}  // namespace

TEST(LocalMixedOCRService, MergesTextLinesWithInlineAndDisplayFormulas)
{
    Page page;
    const QPoint first(20, 60);
    const QString lead = QStringLiteral("The value of");
    const QPoint formula = after(lead, first);
    const QString glyphs = QStringLiteral("x+y");
    // The inline formula sits between two pieces whose positions are chained through after(), so
    // the three share y = 60 and must come out as one line whatever the font's widths are. The
    // last piece stands well below, at y = 270.
    page.text = {{lead, first},
                 {QStringLiteral("is positive here"), after(glyphs, formula)},
                 {QStringLiteral("Thanks for reading"), {20, 270}}};
    page.formulas = {{glyphs, formula, T::embedding, QStringLiteral("x+y")},
                     {QStringLiteral("E=mc2"), {340, 165}, T::isolated, QStringLiteral("E=mc^{2}")}};

    const auto text = page.recognize();
    ASSERT_TRUE(text.ok()) << text.error().description.toStdString();
    EXPECT_EQ(*text, QStringLiteral("The value of $x+y$ is positive here\n$$\nE=mc^{2}\n$$\nThanks for reading"));
}

TEST(LocalMixedOCRService, PagesWithOnlyTextOrOnlyFormulas)
{
    // Without formulas the LaTeX queue is empty and a formula call would return an error, so this
    // page has to get by on the text recogniser alone.
    Page textOnly;
    textOnly.text = {{QStringLiteral("Plain words on a line"), {20, 60}},
                     {QStringLiteral("and another line below"), {20, 140}}};
    const auto words = textOnly.recognize();
    ASSERT_TRUE(words.ok()) << words.error().description.toStdString();
    EXPECT_EQ(*words, QStringLiteral("Plain words on a line\nand another line below"));

    // The formula's own glyphs form a text line that the formula box covers: only the LaTeX
    // remains, as a display block on its own lines.
    Page loneDisplay;
    loneDisplay.formulas = {{QStringLiteral("a+b=c"), {300, 160}, T::isolated, QStringLiteral("a+b=c")}};
    const auto display = loneDisplay.recognize();
    ASSERT_TRUE(display.ok()) << display.error().description.toStdString();
    EXPECT_EQ(*display, QStringLiteral("$$\na+b=c\n$$"));

    // Unlike the display formula above, a lone inline formula gets no lines of its own: it stays
    // between single dollar signs.
    Page loneInline;
    loneInline.formulas = {{QStringLiteral("x2"), {300, 160}, T::embedding, QStringLiteral("x^{2}")}};
    const auto inlineOnly = loneInline.recognize();
    ASSERT_TRUE(inlineOnly.ok()) << inlineOnly.error().description.toStdString();
    EXPECT_EQ(*inlineOnly, QStringLiteral("$x^{2}$"));
}

TEST(LocalMixedOCRService, TextLinesOfAGrainyPhotoHoldNoInventedWords)
{
    const auto sample = TextImages::grainyPhotoOfAPage();
    auto recognizers = MixedOCRRecognizers::shared();
    // Success with no boxes differs from a detector error: the page is then read as text alone,
    // whereas an error ends the recognition.
    recognizers.detectFormulas = [](const QImage&) -> OCRResult<std::vector<DetectedFormulaBox>> {
        return std::vector<DetectedFormulaBox>{};
    };
    const auto text = LocalMixedOCRService::recognize(sample.file, recognizers);
    ASSERT_TRUE(text.ok()) << text.error().description.toStdString();
    EXPECT_EQ(TextImages::words(*text), TextImages::words(sample.text)) << text->toStdString();
}

TEST(LocalMixedOCRService, FailuresEndTheWholeRecognition)
{
    Page blank;
    const auto nothing = blank.recognize();
    ASSERT_FALSE(nothing.ok());
    EXPECT_TRUE(nothing.error().is(LocalTextOCRError::emptyRecognition));

    // A formula on which the recogniser finds nothing fails the page, text and all.
    Page emptyFormula;
    emptyFormula.text = {{QStringLiteral("Some words first"), {20, 60}}};
    emptyFormula.formulas = {{QStringLiteral("z"), {400, 160}, T::isolated, QString()}};
    const auto failed = emptyFormula.recognize();
    ASSERT_FALSE(failed.ok());
    EXPECT_TRUE(failed.error().is(LocalMathOCRError::emptyRecognition));

    // Bytes that do not decode as an image are reported with the text error's invalidImage, while
    // cropImage reports a rectangle outside the image with the math error's value of the same
    // name.
    const auto garbage = LocalMixedOCRService::recognize(QByteArray("no image"), blank.recognizers());
    ASSERT_FALSE(garbage.ok());
    EXPECT_TRUE(garbage.error().is(LocalTextOCRError::invalidImage));

    // The detector's failure passes on unchanged.
    auto recognizers = blank.recognizers();
    // The page is blank as well, which alone would give LocalTextOCRError::emptyRecognition; the
    // detector's error must be the one that is returned.
    recognizers.detectFormulas = [](const QImage&) -> OCRResult<std::vector<DetectedFormulaBox>> {
        return LocalFormulaDetectionError::modelNotAvailable;
    };
    const auto noDetector = LocalMixedOCRService::recognize(TextImages::png(blank.image()), recognizers);
    ASSERT_FALSE(noDetector.ok());
    EXPECT_TRUE(noDetector.error().is(LocalFormulaDetectionError::modelNotAvailable));
}

TEST(LocalMixedOCRService, RunsTheInstalledDetectorAndRecogniser)
{
    // The fixture detector reports a box in 768 x 768 input pixels; on a 768 x 768 page those
    // are image pixels. The fixture recogniser always reads "x^{2}".
    ASSERT_TRUE(Fixtures::installDefaultModels(Paths::mathOCRDir()));
    const QString glyphs = QStringLiteral("x2");
    const QPoint formulaOrigin(420, 200);
    const QRect box = TextImages::textBox(glyphs, formulaOrigin).adjusted(-2, -2, 2, 2);
    // A candidate is centre x, centre y, width, height, then the inline score and the display
    // score. A box at x = 418 that is 24 px wide gives a centre of 430; 0.9 against 0.1 makes it
    // an inline formula.
    const QString candidate = QStringLiteral("%1,%2,%3,%4,0.9,0.1")
                                  .arg(box.x() + box.width() / 2.0)
                                  .arg(box.y() + box.height() / 2.0)
                                  .arg(box.width())
                                  .arg(box.height());
    // Writes a detector with just this candidate into the directory the models were installed in,
    // so it has to follow the install.
    ASSERT_TRUE(Fixtures::generate({QStringLiteral("detector"), QStringLiteral("--out"),
                                    Paths::mathOCRDir() + QStringLiteral("/pix2text-mfd-1.5/pix2text-mfd-1.5.onnx"),
                                    QStringLiteral("--boxes"), candidate}));
    const QString lead = QStringLiteral("We square");
    // Works backwards from the fixed formula position: the lead's width, measured at an arbitrary
    // origin, and a 14 px space are taken off, so that the words end just left of the formula.
    const QPoint leadOrigin(formulaOrigin.x() - 14 - TextImages::textBox(lead, {0, 0}).width(), formulaOrigin.y());
    const QImage image = TextImages::render(QSize(768, 768), {{lead, leadOrigin}, {glyphs, formulaOrigin}});

    // No recognisers are passed here, so the call relies on the service's own defaults instead of
    // lambdas.
    const auto text = LocalMixedOCRService::recognize(TextImages::png(image));
    ASSERT_TRUE(text.ok()) << text.error().description.toStdString();
    EXPECT_EQ(*text, QStringLiteral("We square $x^{2}$"));
}

TEST(LocalMixedOCRService, PageTextIsTheSameHoweverTheRecognitionsAreScheduled)
{
    // A page of lines with inline formulas, two on one line, and a display formula, read by the
    // real text recogniser and the installed fixture models (the recogniser reads "x^{2}" from
    // every box). The page's text must not depend on which thread reads which gap, nor on the
    // order in which the reads end.
    ASSERT_TRUE(Fixtures::installDefaultModels(Paths::mathOCRDir()));
    std::vector<Line> text;
    QStringList candidates;
    // Keeps drawing and detection in step: the glyphs go into the image's text and a matching
    // candidate into the detector's list. It returns where the next word on that line starts,
    // which lets calls be nested.
    const auto formula = [&](const QString& glyphs, QPoint origin, bool display) {
        text.push_back({glyphs, origin});
        const QRect box = TextImages::textBox(glyphs, origin).adjusted(-2, -2, 2, 2);
        candidates << QStringLiteral("%1,%2,%3,%4,%5,%6")
                          .arg(box.x() + box.width() / 2.0)
                          .arg(box.y() + box.height() / 2.0)
                          .arg(box.width())
                          .arg(box.height())
                          .arg(display ? 0.1 : 0.9)
                          .arg(display ? 0.9 : 0.1);
        return after(glyphs, origin);
    };
    // Adds plain words without a detector box and, like formula(), returns the start of the next
    // piece.
    const auto words = [&](const QString& words, QPoint origin) {
        text.push_back({words, origin});
        return after(words, origin);
    };
    const QString square = QStringLiteral("x2");
    words(QStringLiteral("Parallel reading keeps"), {20, 60});
    // The nested formula() call runs before the outer words() call, so the formula is added first
    // and its result places "in place" to its right. The start of the formula is worked out again
    // from the words drawn in the previous call.
    words(QStringLiteral("in place"), formula(square, after(QStringLiteral("Parallel reading keeps"), {20, 60}), false));
    words(QStringLiteral("every line of the page in order"), {20, 120});
    // Holds the position after the line's first formula, where "and" begins; the second formula
    // and the closing words follow from there.
    QPoint next = formula(square, words(QStringLiteral("Both"), {20, 180}), false);
    words(QStringLiteral("apply typically"), formula(square, words(QStringLiteral("and"), next), false));
    formula(QStringLiteral("a2+b2"), {300, 260}, true);
    words(QStringLiteral("The last lines close the page"), {20, 340});
    formula(square, words(QStringLiteral("with a final formula"), {20, 400}), false);
    words(QStringLiteral("and one more plain line"), {20, 460});
    words(QStringLiteral("Thanks for reading"), {20, 520});
    // All candidates go into one model, separated by semicolons, so the detector finds every
    // formula of the page in a single run.
    ASSERT_TRUE(Fixtures::generate({QStringLiteral("detector"), QStringLiteral("--out"),
                                    Paths::mathOCRDir() + QStringLiteral("/pix2text-mfd-1.5/pix2text-mfd-1.5.onnx"),
                                    QStringLiteral("--boxes"), candidates.join(QLatin1Char(';'))}));
    // The shared detector service may still hold a pipeline loaded from another model file in this
    // process. It is dropped so that the boxes come from the file just written.
    LocalFormulaDetectorService::shared().invalidateCachedPipeline();
    const QByteArray png = TextImages::png(TextImages::render(QSize(768, 768), text));
    // The display formula is drawn as a2+b2 but expected as x^{2}, since the fixture recogniser
    // gives the same LaTeX for every box.
    const QString expected = QStringLiteral(
        "Parallel reading keeps $x^{2}$ in place\n"
        "every line of the page in order\n"
        "Both $x^{2}$ and $x^{2}$ apply typically\n"
        "$$\nx^{2}\n$$\n"
        "The last lines close the page\n"
        "with a final formula $x^{2}$\n"
        "and one more plain line\n"
        "Thanks for reading");

    // Text reads one at a time, or ending out of their order; pages read on several threads at
    // once, sharing the workers.
    const auto oneAtATime = [] {
        auto recognizers = MixedOCRRecognizers::shared();
        auto mutex = std::make_shared<std::mutex>();
        // The init-capture takes the old function before the member is replaced, so the wrapper
        // calls the real recogniser and not itself. The mutex is shared by all copies of the
        // wrapper, which is what makes reads on different threads wait for one another.
        recognizers.recognizeTextBlocks = [mutex, read = recognizers.recognizeTextBlocks](const QImage& image, bool allowEmpty) {
            std::lock_guard guard(*mutex);
            return read(image, allowEmpty);
        };
        return recognizers;
    };
    const auto shuffled = [] {
        auto recognizers = MixedOCRRecognizers::shared();
        auto calls = std::make_shared<std::atomic<int>>(0);
        recognizers.recognizeTextBlocks = [calls, read = recognizers.recognizeTextBlocks](const QImage& image, bool allowEmpty) {
            // The delay depends on the call number: calls 0 to 4 wait 0, 30, 60, 15 and 45 ms,
            // then the pattern repeats. When reads overlap, call 3 can thus end before calls 1 and
            // 2. The counter is atomic because calls may come from several threads.
            std::this_thread::sleep_for(std::chrono::milliseconds((calls->fetch_add(1) * 7) % 5 * 15));
            return read(image, allowEmpty);
        };
        return recognizers;
    };
    struct Case {
        const char* name;
        MixedOCRRecognizers recognizers;
        // Number of threads that each read the whole page at the same time, with the same
        // recognisers object.
        int pagesAtOnce;
    };
    const Case cases[] = {
        {"as installed", MixedOCRRecognizers::shared(), 1},
        {"one read at a time", oneAtATime(), 1},
        {"reads ending out of order", shuffled(), 1},
        {"three pages at once", MixedOCRRecognizers::shared(), 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Sized before the threads start and not resized afterwards, so the references they hold
        // stay valid. Each thread fills its own slot, which needs no lock; the optional leaves a
        // slot empty until then.
        std::vector<std::optional<OCRResult<QString>>> results(c.pagesAtOnce);
        std::vector<std::thread> pages;
        for (auto& result : results)
            pages.emplace_back([&] { result = LocalMixedOCRService::recognize(png, c.recognizers); });
        // All threads are joined before any assertion: ASSERT_TRUE returns from the test, and
        // destroying a std::thread that is still joinable ends the process. The join also makes
        // the written results visible here.
        for (auto& page : pages)
            page.join();
        for (const auto& result : results) {
            ASSERT_TRUE(result->ok()) << result->error().description.toStdString();
            // The first star opens the optional, the second the OCRResult.
            EXPECT_EQ(**result, expected) << (*result)->toStdString();
        }
    }
}

TEST(LocalMixedOCRService, TextGapsStopShortOfInlineFormulas)
{
    // The line spans x = 0 to 200. Every formula and expected gap below has the same y and height,
    // so the cases differ along x alone.
    const QRectF line(0, 10, 200, 20);
    const auto gaps = [&](std::vector<QRectF> formulas) { return LocalMixedOCRService::textGaps(line, formulas); };
    const auto at = [&](double x, double w) { return QRectF(x, 10, w, 20); };
    struct Case {
        const char* name;
        std::vector<QRectF> formulas;
        std::vector<QRectF> expected;
    };
    // Gaps reach 1 px into the neighbouring formulas and are kept from 8 px of width on. A formula
    // spanning 6 to 46 leaves 0 to 7 on its left, 7 px and dropped, and 45 to 200 on its right,
    // 155 px. Formulas 6 px apart, ending at 80 and starting at 86, leave 79 to 87, just wide
    // enough. Formulas may come in any order, as the case listing 85 before 50 shows, and the gaps
    // still run left to right.
    const Case cases[] = {
        {"no formula", {}, {line}},
        {"formula 6 px from the left edge: no left gap", {at(6, 40)}, {at(45, 155)}},
        {"formula 7 px from the left edge", {at(7, 40)}, {at(0, 8), at(46, 154)}},
        {"formulas 5 px apart leave no gap between them", {at(85, 30), at(50, 30)}, {at(0, 51), at(114, 86)}},
        {"formulas 6 px apart", {at(50, 30), at(86, 30)}, {at(0, 51), at(79, 8), at(115, 85)}},
        {"tail of 7 px after the formula", {at(100, 94)}, {at(0, 101)}},
        {"tail of 8 px", {at(100, 93)}, {at(0, 101), at(192, 8)}},
        {"overlapping formulas block one span", {at(40, 60), at(60, 20)}, {at(0, 41), at(99, 101)}},
        {"formula past the line's end", {at(150, 100), at(210, 10)}, {at(0, 151)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(gaps(c.formulas), c.expected);
    }
}

TEST(LocalMixedOCRService, LineTextJoinsPiecesByTheirEdges)
{
    // Every piece is 10 px wide, so pieces at x = 0, 20 and 40 are an even 10 px apart.
    const auto text = [](const char* t, double x) { return OCRSegment::plainText(QString::fromUtf8(t), {x, 0, 10, 20}); };
    const auto formula = [](T type, const char* latex, double x) {
        return OCRSegment::formula(type, QString::fromUtf8(latex), {x, 0, 10, 20});
    };
    struct Case {
        const char* name;
        std::vector<OCRSegment> segments;
        const char* expected;
    };
    // Pieces are ordered by x, and the characters at their edges decide on a space, not the
    // distance: at the same 10 px, "let" and a formula are parted while a formula and "." are not.
    // A leading hyphen or apostrophe attaches to a formula but not to a word, hence "a -b". A
    // display formula sharing its line stays inside it as $$E$$; alone it becomes a block of three
    // lines.
    const Case cases[] = {
        {"words", {text("world", 50), text("hello", 0)}, "hello world"},
        {"comma and closing bracket", {text("a", 0), text(", b", 20), text(")", 40)}, "a, b)"},
        {"after an opening bracket", {text("f(", 0), text("x", 20)}, "f(x"},
        {"inline formula between words", {text("let", 0), formula(T::embedding, "x", 20), text("be", 40)}, "let $x$ be"},
        {"punctuation after a formula", {formula(T::embedding, "x", 0), text(".", 20)}, "$x$."},
        {"touching formulas", {formula(T::embedding, "a", 0), formula(T::embedding, "b", 20)}, "$a$$b$"},
        {"display formula with a number", {formula(T::isolated, "E", 0), text("(1)", 40)}, "$$E$$ (1)"},
        {"lone display formula", {formula(T::isolated, "\\int f", 0)}, "$$\n\\int f\n$$"},
        {"lone inline formula", {formula(T::embedding, "y", 0)}, "$y$"},
        {"text ending in a dollar sign", {text("US$", 0), text("5", 20)}, "US$5"},
        {"hyphen after a formula", {formula(T::embedding, "n", 0), text("-th term", 20)}, "$n$-th term"},
        {"unicode hyphen after a formula", {formula(T::embedding, "k", 0), text("\u2010fold", 20)}, "$k$\u2010fold"},
        {"apostrophe after a formula", {formula(T::embedding, "f", 0), text("'s graph", 20)}, "$f$'s graph"},
        {"typographic apostrophe after a formula", {formula(T::embedding, "f", 0), text("\u2019s", 20)}, "$f$\u2019s"},
        {"minus sign word between words", {text("a", 0), text("-b", 20)}, "a -b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OCRLine line;
        line.segments = c.segments;
        // The segments were assigned directly, so the line's box has to be brought up to date by
        // hand.
        line.recomputeBoundingBox();
        EXPECT_EQ(LocalMixedOCRService::lineText(line), QString::fromUtf8(c.expected));
    }
}

TEST(LocalMixedOCRService, GroupsSegmentsIntoLinesTopToBottom)
{
    // Listed out of reading order on purpose. "first", x and "tail" start at y = 10, 8 and 12 and
    // overlap vertically, so they form one line; \sum at 50 to 80 and "second" at 100 to 120
    // overlap no other segment.
    std::vector<OCRSegment> segments = {
        OCRSegment::plainText(QStringLiteral("second"), {0, 100, 80, 20}),
        OCRSegment::plainText(QStringLiteral("first"), {0, 10, 60, 20}),
        OCRSegment::plainText(QStringLiteral("tail"), {200, 12, 60, 20}),
        OCRSegment::formula(T::embedding, QStringLiteral("x"), {100, 8, 50, 26}),
        OCRSegment::formula(T::isolated, QStringLiteral("\\sum"), {300, 50, 100, 30}),
    };
    const auto lines = LocalMixedOCRService::groupIntoLines(segments);
    ASSERT_EQ(lines.size(), 3u);
    // The line's box is the union of its three segments: the formula gives the top, 8, and the
    // bottom, 34, hence a height of 26, and "tail" ends at 260.
    EXPECT_EQ(lines[0].boundingBox, QRectF(0, 8, 260, 26));
    EXPECT_EQ(LocalMixedOCRService::pageText(lines), QStringLiteral("first $x$ tail\n$$\n\\sum\n$$\nsecond"));
}

TEST(LocalMixedOCRService, CropsAreClampedSnappedAndNeverEmpty)
{
    QImage image(100, 50, QImage::Format_RGB32);
    image.fill(Qt::white);
    // Edges snap outwards: x from 10.5 to 30.5 becomes 10 to 31, and y from 5.2 to 15.2 becomes 5
    // to 16, which gives 21 x 11.
    const auto inside = LocalMixedOCRService::cropImage(image, QRectF(10.5, 5.2, 20, 10));
    ASSERT_TRUE(inside.ok());
    EXPECT_EQ(inside->size(), QSize(21, 11));
    // The part past the image is cut off: 90 to 120 ends at 100 and 40 to 70 ends at 50.
    const auto partly = LocalMixedOCRService::cropImage(image, QRectF(90, 40, 30, 30));
    ASSERT_TRUE(partly.ok());
    EXPECT_EQ(partly->size(), QSize(10, 10));
    // Starts at x = 120 in an image 100 px wide, so nothing is left after clamping and an error is
    // returned instead of an empty image.
    const auto outside = LocalMixedOCRService::cropImage(image, QRectF(120, 10, 10, 10));
    ASSERT_FALSE(outside.ok());
    EXPECT_TRUE(outside.error().is(LocalMathOCRError::invalidImage));
    // Left -3.5 is clamped to 0 and right 6.5 goes up to 7; top 2.5 goes down to 2 and bottom 62.5
    // is clamped to 50, hence a height of 48.
    EXPECT_EQ(LocalMixedOCRService::clampedIntegralRect(QRectF(-3.5, 2.5, 10, 60), 100, 50), QRectF(0, 2, 7, 48));
}

TEST(LocalMixedOCRService, TextPassKeepsLinesBigEnoughAndNotCoveredByFormulas)
{
    QImage image(300, 120, QImage::Format_RGB32);
    image.fill(Qt::white);
    // The whole-page pass reports these lines; each gap read again comes back as "w<crop width>",
    // except crops 30 px wide, which hold nothing.
    const std::vector<RecognizedTextBlock> lines = {
        {QStringLiteral("3 px wide"), {20, 20, 3, 10}},    // 7 px after growth: dropped
        {QStringLiteral("4 px wide"), {50, 20, 4, 10}},    // 8 px after growth: kept
        {QStringLiteral("covered"), {100, 50, 40, 10}},    // under a display formula
        {QStringLiteral("empty gap"), {200, 20, 26, 10}},  // 30 px after growth, reads nothing
        {QStringLiteral("with formula"), {20, 90, 200, 12}},
    };
    // Lines grow by 2 px on each side, so "covered" becomes 98,48,44,14, exactly the display box,
    // and is left out. The inline box lies within the last line and splits it instead.
    const std::vector<DetectedFormulaBox> formulas = {
        {T::isolated, {98, 48, 44, 14}, 0.9f},
        {T::embedding, {100, 89, 40, 14}, 0.9f},
    };
    // The formula boxes are passed in as an argument, so the text reader is the one recogniser
    // this step is given.
    MixedOCRRecognizers recognizers;
    // allowEmpty tells the two uses apart: true for the pass over the whole page, false for
    // reading one gap again. Putting the crop's width into the text shows which region was read.
    recognizers.recognizeTextBlocks = [&](const QImage& crop, bool allowEmpty) -> OCRResult<std::vector<RecognizedTextBlock>> {
        if (allowEmpty)
            return lines;
        // Matches the 26 px line after growth. emptyRecognition on a gap merely leaves that gap
        // out; the other segments are kept.
        if (crop.width() == 30)
            return LocalTextOCRError::emptyRecognition;
        return std::vector<RecognizedTextBlock>{{QStringLiteral("w%1").arg(crop.width()), {0, 0, 5, 5}}};
    };
    const auto segments = LocalMixedOCRService::recognizeTextSegments(image, formulas, recognizers);
    ASSERT_TRUE(segments.ok());
    QStringList texts;
    for (const auto& s : *segments)
        texts << QStringLiteral("%1@%2").arg(s.text).arg(s.boundingBox.x());
    // The last line splits around its inline formula: 18..101 and 139..222.
    EXPECT_EQ(texts, (QStringList{QStringLiteral("w8@48"), QStringLiteral("w83@18"), QStringLiteral("w83@139")}));

    // Any other failure on a gap ends the pass.
    recognizers.recognizeTextBlocks = [&](const QImage&, bool allowEmpty) -> OCRResult<std::vector<RecognizedTextBlock>> {
        // The whole-page pass still succeeds, so the error can come from nowhere but a gap read.
        // In contrast to emptyRecognition, it must not be skipped.
        if (allowEmpty)
            return lines;
        return LocalTextOCRError::recognitionFailed;
    };
    const auto failed = LocalMixedOCRService::recognizeTextSegments(image, formulas, recognizers);
    ASSERT_FALSE(failed.ok());
    EXPECT_TRUE(failed.error().is(LocalTextOCRError::recognitionFailed));
}
