/*
 * Follows a picture through the formula detector: fitted into a 768 x 768 square with grey
 * margins, run through a model, then turned from raw output into boxes in the picture's own
 * pixels. Letterboxing, decoding, overlap suppression and reading order are first tested apart
 * with hand-made data. The last two tests use the shared service with generated model files on
 * disk. Their steps depend on order, since the service keeps a loaded pipeline until a
 * notification or an explicit call drops it, though it also notices when the file is gone.
 */
#include "Fixtures.h"
#include "TextImages.h"

#include "ocr/LocalFormulaDetectorService.h"
#include "ocr/MathOCRModelManager.h"
#include "platform/NotificationCenter.h"
#include "platform/Paths.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <cmath>

namespace {

using Detector = LocalFormulaDetectorService;

QByteArray blankPNG(int width, int height, QColor colour = Qt::white)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    return TextImages::png(image);
}

// An output laid out channel-major from rows of (cx, cy, w, h, s0, s1).
std::vector<float> channelMajor(const std::vector<std::array<float, 6>>& candidates)
{
    // Each channel fills a run of n values, so candidate i has channel c at c * n + i. With two
    // candidates, the cy of the second is at 1 * 2 + 1 = 3.
    const std::size_t n = candidates.size();
    std::vector<float> out(6 * n);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t c = 0; c < 6; ++c)
            out[c * n + i] = candidates[i][c];
    return out;
}

DetectorInput inputFor(int width, int height)
{
    auto input = Detector::makeDetectorInput(blankPNG(width, height), 768, 768);
    EXPECT_TRUE(input.ok());
    return *input;
}

QString detectorPath()
{
    return Paths::mathOCRDir() + QStringLiteral("/pix2text-mfd-1.5/pix2text-mfd-1.5.onnx");
}

// Installs a detector model whose output is the given candidates.
bool installDetector(const QString& boxes, const QString& outputName = QStringLiteral("output0"))
{
    QDir().mkpath(QFileInfo(detectorPath()).path());
    // Clears the path first, so a failed generation cannot leave an earlier model to be tested by
    // mistake.
    QFile::remove(detectorPath());
    return Fixtures::generate({QStringLiteral("detector"), QStringLiteral("--out"), detectorPath(),
                               QStringLiteral("--boxes"), boxes, QStringLiteral("--output-name"), outputName});
}

}  // namespace

TEST(LocalFormulaDetectorService, LetterboxScalesAndCentresTheImage)
{
    struct Case {
        int w, h;
        double scale, newW, newH, padX, padY;
    };
    // The scale is the smaller of 768 / w and 768 / h, the scaled sides are rounded to whole
    // pixels, and each padding is half of what is left. For 1000 x 301, 301 * 0.768 = 231.168 is
    // rounded to 231, and (768 - 231) / 2 = 268.5. For 10000 x 10 the height of 0.768 becomes 1.
    const Case cases[] = {
        {800, 600, 0.96, 768, 576, 0, 96},
        {1000, 301, 0.768, 768, 231, 0, 268.5},
        {100, 301, 768.0 / 301, 255, 768, 256.5, 0},
        {10000, 10, 0.0768, 768, 1, 0, 383.5},
        {1, 1, 768, 768, 768, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
        const DetectorInput input = inputFor(c.w, c.h);
        EXPECT_DOUBLE_EQ(input.scale, c.scale);
        EXPECT_DOUBLE_EQ(input.padX, c.padX);
        EXPECT_DOUBLE_EQ(input.padY, c.padY);
        EXPECT_EQ(input.originalSize, QSizeF(c.w, c.h));
        EXPECT_EQ(input.targetSize, QSizeF(768, 768));
        ASSERT_EQ(input.tensor.size(), 3u * 768 * 768);
        // The white image sits in the middle of the grey margins, in all three planes.
        const float grey = 114.0f / 255.0f;
        for (int plane = 0; plane < 3; ++plane) {
            const float* p = input.tensor.data() + plane * 768 * 768;
            // The centre belongs to the image in each case. With 10000 x 10 the image is one row
            // tall, and its offset of 383.5 has to land on row 384.
            EXPECT_FLOAT_EQ(p[384 * 768 + 384], 1.0f);
            // Only a padded side has grey at the edge; without padding the image itself reaches
            // it.
            if (c.padY >= 1) {
                EXPECT_FLOAT_EQ(p[0 * 768 + 384], grey);
            }
            if (c.padX >= 1) {
                EXPECT_FLOAT_EQ(p[384 * 768 + 0], grey);
            }
        }
    }
}

TEST(LocalFormulaDetectorService, LetterboxKeepsChannelOrderAndShowsGreyThroughTransparency)
{
    QImage image(4, 2, QImage::Format_ARGB32);
    // The fourth column stays transparent and has to take the grey of the margins.
    image.fill(Qt::transparent);
    for (int y = 0; y < 2; ++y) {
        image.setPixelColor(0, y, QColor(255, 0, 0));
        image.setPixelColor(1, y, QColor(0, 255, 0));
        image.setPixelColor(2, y, QColor(0, 0, 255));
    }
    auto input = Detector::makeDetectorInput(TextImages::png(image), 768, 768);
    ASSERT_TRUE(input.ok());
    // Scale 192: each source pixel becomes a 192-pixel column band; sample the band centres.
    const auto at = [&](int plane, int x, int y) { return input->tensor[plane * 768 * 768 + y * 768 + x]; };
    // The picture is 384 rows tall after scaling and starts at row 192, so row 384 is its middle.
    const int y = 384;
    EXPECT_FLOAT_EQ(at(0, 96, y), 1.0f);
    EXPECT_FLOAT_EQ(at(1, 96, y), 0.0f);
    EXPECT_FLOAT_EQ(at(1, 288, y), 1.0f);
    EXPECT_FLOAT_EQ(at(2, 480, y), 1.0f);
    EXPECT_FLOAT_EQ(at(0, 672, y), 114.0f / 255.0f);
    EXPECT_FLOAT_EQ(at(2, 672, y), 114.0f / 255.0f);
}

TEST(LocalFormulaDetectorService, RejectsDataThatIsNotAnImage)
{
    const auto input = Detector::makeDetectorInput(QByteArray("not an image"), 768, 768);
    ASSERT_FALSE(input.ok());
    EXPECT_TRUE(input.error().is(LocalFormulaDetectionError::invalidImage));
    EXPECT_EQ(input.error().description,
              QStringLiteral("The selected image could not be prepared for local formula detection."));
}

TEST(LocalFormulaDetectorService, DecodesThresholdsAndFiltersCandidates)
{
    // The cases below keep references to these two, which avoids a copy of 3 * 768 * 768 floats
    // per case and requires both to outlive the table.
    const DetectorInput input800 = inputFor(800, 600);
    const DetectorInput input768 = inputFor(768, 768);  // scale 1, no margins
    struct Case {
        const char* name;
        const DetectorInput& input;
        std::array<float, 6> candidate;
        std::optional<DetectedFormulaBox> expected;
    };
    using T = FormulaSegmentType;
    // Edges are moved back by the padding, divided by the scale, then widened to whole pixels.
    // Left is (384 - 50) / 0.96 = 347.9, down to 347, and right is 434 / 0.96 = 452.1, up to 453,
    // so the width is 106. Top is (359 - 96) / 0.96 = 273.96, down to 273, and bottom 326.04, up
    // to 327, giving 54. In the box cut at the left edge, 30 / 0.96 = 31.25 becomes 32.
    const Case cases[] = {
        {"worked example", input800, {384, 384, 100, 50, 0.3f, 0.1f}, DetectedFormulaBox{T::embedding, {347, 273, 106, 54}, 0.3f}},
        {"threshold passes", input800, {384, 384, 100, 50, 0.25f, 0.1f}, DetectedFormulaBox{T::embedding, {347, 273, 106, 54}, 0.25f}},
        {"below threshold", input800, {384, 384, 100, 50, 0.2499f, 0.2499f}, std::nullopt},
        {"tie is inline", input800, {384, 384, 100, 50, 0.4f, 0.4f}, DetectedFormulaBox{T::embedding, {347, 273, 106, 54}, 0.4f}},
        {"display class", input800, {384, 384, 100, 50, 0.3f, 0.7f}, DetectedFormulaBox{T::isolated, {347, 273, 106, 54}, 0.7f}},
        {"partly left of the image", input800, {10, 384, 40, 50, 0.9f, 0}, DetectedFormulaBox{T::embedding, {0, 273, 32, 54}, 0.9f}},
        {"wholly left of the image", input800, {-100, 384, 40, 50, 0.9f, 0}, std::nullopt},
        {"in the bottom margin", input800, {384, 740, 100, 20, 0.9f, 0}, std::nullopt},
        {"3 px wide dropped", input768, {100.5f, 100, 3, 20, 0.9f, 0}, std::nullopt},
        {"4 px wide kept", input768, {101, 100, 4, 20, 0.9f, 0}, DetectedFormulaBox{T::embedding, {99, 90, 4, 20}, 0.9f}},
        {"3 px high dropped", input768, {100, 100.5f, 20, 3, 0.9f, 0}, std::nullopt},
        {"NaN scores", input800, {384, 384, 100, 50, NAN, NAN}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A score has to reach 0.25, the limit included. With one candidate per run, the overlap
        // limit of 0.45 has no say.
        const auto boxes = Detector::decodeDetections(channelMajor({c.candidate}), c.input, 0.25f, 0.45);
        ASSERT_TRUE(boxes.ok());
        if (!c.expected) {
            EXPECT_TRUE(boxes->empty());
            continue;
        }
        ASSERT_EQ(boxes->size(), 1u);
        EXPECT_EQ(boxes->front().type, c.expected->type);
        EXPECT_EQ(boxes->front().boundingBox, c.expected->boundingBox);
        EXPECT_FLOAT_EQ(boxes->front().score, c.expected->score);
    }
}

TEST(LocalFormulaDetectorService, DecodingRejectsOutputsThatAreNotSixChannels)
{
    const DetectorInput input = inputFor(800, 600);
    // 13 values cannot be split into six equal channels. No values at all can, into zero
    // candidates, so the empty output below is a success without boxes.
    const auto ragged = Detector::decodeDetections(std::vector<float>(13, 0.5f), input, 0.25f, 0.45);
    ASSERT_FALSE(ragged.ok());
    EXPECT_TRUE(ragged.error().is(LocalFormulaDetectionError::inferenceFailed));
    EXPECT_EQ(ragged.error().description, QStringLiteral("The formula detector did not return a valid result."));

    const auto empty = Detector::decodeDetections({}, input, 0.25f, 0.45);
    ASSERT_TRUE(empty.ok());
    EXPECT_TRUE(empty->empty());
}

TEST(LocalFormulaDetectorService, SuppressionKeepsHigherScoresWhateverTheType)
{
    using T = FormulaSegmentType;
    struct Case {
        const char* name;
        std::vector<DetectedFormulaBox> boxes;
        std::vector<float> keptScores;
    };
    // Overlap is intersection over union. In the first case the boxes share x from 11 to 29, so 18
    // * 10 = 180, and the union is 290 + 290 - 180 = 400. The second case mixes types and still
    // drops the weaker box, and the last shows the result ordered by falling score.
    const Case cases[] = {
        // Overlap 180 / 400 = 0.45 exactly: not above the threshold.
        {"overlap 0.45", {{T::embedding, {0, 0, 29, 10}, 0.9f}, {T::isolated, {11, 0, 29, 10}, 0.8f}}, {0.9f, 0.8f}},
        // Overlap 460 / 1000 = 0.46.
        {"overlap 0.46", {{T::isolated, {0, 0, 73, 10}, 0.5f}, {T::embedding, {27, 0, 73, 10}, 0.8f}}, {0.8f}},
        {"disjoint", {{T::embedding, {0, 0, 10, 10}, 0.3f}, {T::embedding, {50, 0, 10, 10}, 0.6f}}, {0.6f, 0.3f}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto kept = Detector::nonMaximumSuppression(c.boxes, 0.45);
        std::vector<float> scores;
        for (const auto& box : kept)
            scores.push_back(box.score);
        EXPECT_EQ(scores, c.keptScores);
    }

    // Equal scores, overlap 300 / 500 = 0.6: the one decoded first survives.
    const auto kept = Detector::nonMaximumSuppression(
        {{T::embedding, {10, 0, 40, 10}, 0.7f}, {T::isolated, {0, 0, 40, 10}, 0.7f}}, 0.45);
    ASSERT_EQ(kept.size(), 1u);
    // Position does not break the tie: the survivor lies further right and only comes first in the
    // input. An unstable sort by score could swap the two.
    EXPECT_EQ(kept.front().boundingBox, QRectF(10, 0, 40, 10));
}

TEST(LocalFormulaDetectorService, ReadingOrderIsTheInsertionSortOrderOfItsToleranceRule)
{
    using T = FormulaSegmentType;
    const auto order = [](std::vector<QRectF> rects) {
        std::vector<DetectedFormulaBox> boxes;
        for (const auto& r : rects)
            boxes.push_back({T::embedding, r, 0.5f});
        // Sorts in place. Type and score are the same for each box, so only the rectangles can
        // decide the order.
        Detector::sortIntoReadingOrder(boxes);
        std::vector<QRectF> out;
        for (const auto& b : boxes)
            out.push_back(b.boundingBox);
        return out;
    };
    const QRectF topRight(200, 100, 10, 10), lowerLeft(10, 104, 10, 10), lowerLeft5(10, 105, 10, 10);
    // Tops within 4 px: by left edge; 5 px apart: by top edge.
    EXPECT_EQ(order({topRight, lowerLeft}), (std::vector<QRectF>{lowerLeft, topRight}));
    EXPECT_EQ(order({lowerLeft5, topRight}), (std::vector<QRectF>{topRight, lowerLeft5}));

    // Not transitive: a (top 6) and c (top 0) are 6 apart, each only 3 from b. Insertion sort
    // leaves a, b, c as they are because c stops at b and b stops at a.
    const QRectF a(0, 6, 10, 10), b(50, 3, 10, 10), c(100, 0, 10, 10);
    EXPECT_EQ(order({a, b, c}), (std::vector<QRectF>{a, b, c}));
    // b moves before c (tops 3 apart, further left); a stops at c (6 apart, lower).
    EXPECT_EQ(order({c, b, a}), (std::vector<QRectF>{b, c, a}));
    const QRectF far(0, 50, 10, 10);
    // Each of a, b and c is over 40 px above far and so passes it, then stops where it did without
    // far.
    EXPECT_EQ(order({far, a, b, c}), (std::vector<QRectF>{a, b, c, far}));
}

TEST(LocalFormulaDetectorService, DetectsWithTheInstalledModel)
{
    // 800 x 600: scale 0.96, padY 96. Three candidates: the worked example, a weaker copy that
    // overlaps it completely, and a display formula higher up.
    ASSERT_TRUE(installDetector(QStringLiteral("384,384,100,50,0.3,0.1;384,384,100,50,0.2,0.28;"
                                               "200,150,96,48,0.1,0.9")));
    const auto boxes = Detector::shared().detect(blankPNG(800, 600));
    ASSERT_TRUE(boxes.ok()) << boxes.error().description.toStdString();
    // The copy scores 0.28 and passes the 0.25 limit, so it is suppression by the 0.3 box that
    // removes it.
    ASSERT_EQ(boxes->size(), 2u);
    EXPECT_EQ((*boxes)[0].type, FormulaSegmentType::isolated);
    // Left is 152 / 0.96 = 158.3 and right 258.3, so 158 to 259; top is (126 - 96) / 0.96 = 31.25
    // and bottom 81.25, so 31 to 82.
    EXPECT_EQ((*boxes)[0].boundingBox, QRectF(158, 31, 101, 51));
    EXPECT_EQ((*boxes)[1], (DetectedFormulaBox{FormulaSegmentType::embedding, {347, 273, 106, 54}, 0.3f}));

    // An image the decoder cannot read fails after the model has loaded.
    const auto bad = Detector::shared().detect(QByteArray("\x89PNG broken"));
    ASSERT_FALSE(bad.ok());
    EXPECT_TRUE(bad.error().is(LocalFormulaDetectionError::invalidImage));
}

TEST(LocalFormulaDetectorService, FailsWhenTheModelGoesAwayOrLacksItsOutput)
{
    // Needs a data folder without a detector model, so one left there by another test would make
    // this fail.
    const auto missing = Detector::shared().preparedPipeline();
    ASSERT_FALSE(missing.ok());
    EXPECT_TRUE(missing.error().is(LocalFormulaDetectionError::modelNotAvailable));
    EXPECT_EQ(missing.error().description, QStringLiteral("The local formula detector is not available."));

    ASSERT_TRUE(installDetector(QStringLiteral("384,384,100,50,0.3,0.1")));
    ASSERT_TRUE(Detector::shared().detect(blankPNG(800, 600)).ok());
    // Removed while a pipeline is cached: still not available.
    ASSERT_TRUE(QFile::remove(detectorPath()));
    // No notification was posted, so the service has to look for the file itself and not rely on
    // the cached session.
    const auto removed = Detector::shared().detect(blankPNG(800, 600));
    ASSERT_FALSE(removed.ok());
    EXPECT_TRUE(removed.error().is(LocalFormulaDetectionError::modelNotAvailable));

    // A model under the same path but without "output0", loaded after the notification dropped
    // the cached session.
    ASSERT_TRUE(installDetector(QStringLiteral("384,384,100,50,0.3,0.1"), QStringLiteral("boxes")));
    NotificationCenter::shared().post(QString::fromLatin1(NotificationName::mathOCRModelAvailabilityDidChange));
    const auto renamed = Detector::shared().detect(blankPNG(800, 600));
    ASSERT_FALSE(renamed.ok());
    EXPECT_TRUE(renamed.error().is(LocalFormulaDetectionError::inferenceFailed));

    // A file that is no model: the runtime's own error.
    QFile junk(detectorPath());
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly | QIODevice::Truncate));
    junk.write("not a model");
    // Closing writes out the buffered bytes before the loader reads the file.
    junk.close();
    Detector::shared().invalidateCachedPipeline();
    const auto broken = Detector::shared().preparedPipeline();
    ASSERT_FALSE(broken.ok());
    EXPECT_EQ(broken.error().domain, QStringLiteral("onnxruntime"));
}
