/*
 * Runs formula recognition from picture bytes to LaTeX text: a picture becomes three 384 x 384
 * planes of values from -1 to 1, the models yield logits, the greatest one gives the next token
 * until the end token or 1024 tokens, and the ids are decoded and trimmed. Preprocessing is
 * compared with a plain Qt version of the same work. Token choice is tested on bare arrays and
 * through decoders generated with scripted output. The tests use one shared service, so once a
 * pipeline is cached, replaced model files take effect only after it is dropped.
 */
#include "ocr/LocalMathOCRService.h"

#include "Fixtures.h"
#include "FormulaTestSupport.h"
#include "ocr/MathOCRModelManager.h"
#include "platform/NotificationCenter.h"
#include "platform/PngEncoder.h"

#include <QBuffer>
#include <QColorSpace>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <thread>

using namespace FormulaTestSupport;

namespace {

constexpr int kVocab = LocalMathOCRService::vocabularySize;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Ids of the fixture tokenizer (scripts/make_fixtures.py): 0-3 special, printable ASCII from 4.
constexpr std::int64_t ascii(char c) { return 4 + (c - 32); }
// Printable ASCII ends at '~' with id 4 + 94 = 98, so these tokens of several characters lie above
// it. 'x' is 4 + 88 = 92.
constexpr std::int64_t kSquared = 104;  // "^{2}"
constexpr std::int64_t kSpaceX = 105;   // " x"

using TextImages::png;

QString mathOCRDir() { return MathOCRModelManager::shared().modelRoot(); }
QString decoderPath() { return MathOCRModelManager::shared().recognizerDirectory() + "/decoder_model.onnx"; }

// Installs the default fixtures with a decoder that yields `tokens` (the last one repeats).
void installWithDecoder(const QString& tokens, int vocab = kVocab)
{
    // The full set comes first and the scripted decoder then replaces one file of it; the other
    // way round the default decoder would win. A failed ASSERT leaves only this helper, and the
    // calling test goes on.
    ASSERT_TRUE(Fixtures::installDefaultModels(mathOCRDir()));
    ASSERT_TRUE(Fixtures::generate({"decoder", "--out", decoderPath(), "--tokens", tokens, "--vocab", QString::number(vocab)}));
}

// Installs a decoder whose logits row at length L is rows[L - 1] (the last row repeats).
void installWithDecoderRows(const std::vector<std::vector<float>>& rows)
{
    ASSERT_TRUE(Fixtures::installDefaultModels(mathOCRDir()));
    QTemporaryDir dir;
    const QString npy = dir.filePath("table.npy");
    // A NumPy file of version 1.0: magic, version and a two-byte header length, then the header
    // text and the raw floats. Row-major order makes each input row one row of the table.
    QByteArray header = QString("{'descr': '<f4', 'fortran_order': False, 'shape': (%1, %2), }")
                            .arg(rows.size())
                            .arg(kVocab)
                            .toLatin1();
    // The 10 bytes in front, the header and its closing newline together have to fill a multiple
    // of 64 bytes; spaces make up the rest.
    while ((10 + header.size() + 1) % 64)
        header += ' ';
    header += '\n';
    // The length is given because the version ends in a zero byte, where a plain C string would
    // stop.
    QByteArray data("\x93NUMPY\x01\x00", 8);
    // Stored low byte first. The length includes the padding and the newline, so it can only be
    // written now.
    data += char(header.size() & 0xFF);
    data += char(header.size() >> 8);
    data += header;
    for (const auto& row : rows) {
        ASSERT_EQ(int(row.size()), kVocab);
        // Copies the floats as they lie in memory, which matches '<f4' on a little-endian machine.
        data.append(reinterpret_cast<const char*>(row.data()), qsizetype(row.size() * sizeof(float)));
    }
    QFile f(npy);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(data);
    // The table has to be closed before the generator reads it, and used before dir goes out of
    // scope and deletes it.
    f.close();
    ASSERT_TRUE(Fixtures::generate({"decoder-table", "--out", decoderPath(), "--npy", npy}));
}

std::vector<float> row(std::initializer_list<std::pair<int, float>> values, float rest = 0.0f)
{
    std::vector<float> r(kVocab, rest);
    for (const auto& [i, v] : values)
        r[std::size_t(i)] = v;
    return r;
}

std::vector<float> endRow() { return row({{2, 10.0f}}); }

// The preprocessing done the plain way, to compare with: the image read by QImageReader, in
// sRGB, scaled by QImage and painted over a white canvas by QPainter.
std::vector<float> drawnReference(const QImage& image)
{
    QImage source = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // Pixels without a colour space are taken as they are; only a valid one other than sRGB is
    // converted.
    if (source.colorSpace().isValid() && source.colorSpace() != QColorSpace(QColorSpace::SRgb))
        source.convertToColorSpace(QColorSpace(QColorSpace::SRgb));
    const QImage scaled = source.scaled(384, 384, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // This format stores red, green, blue and alpha as bytes in that order on any machine, so
    // channel c is byte 4 * x + c.
    QImage canvas(384, 384, QImage::Format_RGBA8888_Premultiplied);
    canvas.fill(Qt::white);
    QPainter(&canvas).drawImage(QRect(0, 0, 384, 384), scaled);
    constexpr int plane = 384 * 384;
    // One whole plane per colour, not interleaved. Byte 255 becomes (1 - 0.5) * 2 = 1 and byte 0
    // becomes -1.
    std::vector<float> values(3 * plane);
    for (int y = 0; y < 384; ++y)
        for (int x = 0; x < 384; ++x)
            for (int c = 0; c < 3; ++c)
                values[std::size_t(c * plane + y * 384 + x)] = (float(canvas.constScanLine(y)[4 * x + c]) / 255.0f - 0.5f) * 2.0f;
    return values;
}

std::vector<float> drawnReference(const QByteArray& bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    return drawnReference(reader.read());
}

// Black text and a slanted stroke on nothing, like a formula cut from a page with a transparent
// background.
QImage transparentFormula(QSize size)
{
    QImage image(size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    // Smoothed edges give pixels of partial alpha, where blending differences would show.
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Qt::black, 2.5));
    painter.drawLine(QPointF(1.5, size.height() - 2.5), QPointF(size.width() - 1.5, 3.5));
    painter.setFont(TextImages::font(std::max(6, size.height() / 2)));
    painter.drawText(image.rect(), Qt::AlignCenter, QStringLiteral("√(a² + b²) ≤ |a| + |b|"));
    return image;
}

// Colours with every alpha value, varying across the image.
QImage translucentColours(QSize size)
{
    QImage image(size, QImage::Format_ARGB32);
    // The colours depend only on the position, so each run gets the same picture. Pixel (0, 0) has
    // alpha 0, which makes the 1 x 1 case a single transparent pixel.
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            image.setPixel(x, y, qRgba((x * 7) % 256, (y * 13) % 256, (x * y) % 256, (x + 3 * y) % 256));
    return image;
}


}  // namespace

TEST(LocalMathOCRService, PreprocessingStretchesOntoWhite)
{
    QImage transparent(50, 20, QImage::Format_ARGB32);
    transparent.fill(Qt::transparent);
    const auto white = LocalMathOCRService::makePixelValues(png(transparent));
    ASSERT_TRUE(white.ok());
    ASSERT_EQ(white->size(), 3u * 384 * 384);
    EXPECT_TRUE(std::all_of(white->begin(), white->end(), [](float v) { return v == 1.0f; }));

    // 1000 x 100, black left half: squeezed into the square, no padding above or below.
    QImage wide(1000, 100, QImage::Format_RGB32);
    wide.fill(Qt::white);
    QPainter(&wide).fillRect(0, 0, 500, 100, Qt::black);
    // The edge lands at 500 * 0.384 = 192; columns 185 and 198 keep clear of the blur that scaling
    // leaves around it. Rows 0 and 383 would be background if the shape were kept, as 100 * 0.384
    // is only about 38 rows.
    const auto squeezed = LocalMathOCRService::makePixelValues(png(wide));
    ASSERT_TRUE(squeezed.ok());
    constexpr int plane = 384 * 384;
    for (int c = 0; c < 3; ++c) {
        for (int y : {0, 1, 191, 382, 383}) {
            for (int x : {0, 100, 185}) {
                EXPECT_EQ((*squeezed)[c * plane + y * 384 + x], -1.0f) << c << "," << y << "," << x;
            }
            for (int x : {198, 300, 383}) {
                EXPECT_EQ((*squeezed)[c * plane + y * 384 + x], 1.0f) << c << "," << y << "," << x;
            }
        }
    }

    // Planes are red, green, blue, from the stored bytes: (b / 255 - 0.5) x 2.
    QImage colour(10, 10, QImage::Format_RGB32);
    colour.fill(QColor(255, 0, 51));
    const auto planes = LocalMathOCRService::makePixelValues(png(colour));
    ASSERT_TRUE(planes.ok());
    // Offsets 0, plane and 2 * plane are the first pixel's red, green and blue. Blue 51 gives (0.2
    // - 0.5) * 2 = -0.6.
    EXPECT_EQ((*planes)[0], 1.0f);
    EXPECT_EQ((*planes)[plane], -1.0f);
    EXPECT_FLOAT_EQ((*planes)[2 * plane], (51.0f / 255.0f - 0.5f) * 2.0f);

    // An orientation recorded in the file (EXIF 6: turn a quarter clockwise) is applied: the
    // black left half of the stored picture ends up on top.
    QImage stored(100, 50, QImage::Format_RGB32);
    stored.fill(Qt::white);
    QPainter(&stored).fillRect(0, 0, 50, 50, Qt::black);
    QByteArray jpeg;
    {
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        ASSERT_TRUE(stored.save(&buffer, "JPEG", 100));
    }
    // The size is passed because the segment holds zero bytes. The literal is split before Exif
    // since E is a hex digit and would be read as part of the escape in front of it.
    const QByteArray exif("\xFF\xE1\x00\x22" "Exif\0\0" "MM\x00\x2A\x00\x00\x00\x08"
                          "\x00\x01" "\x01\x12\x00\x03\x00\x00\x00\x01\x00\x06\x00\x00" "\x00\x00\x00\x00", 36);
    // A JPEG opens with a two-byte start marker, and the segment goes right behind it.
    jpeg.insert(2, exif);
    const auto oriented = LocalMathOCRService::makePixelValues(jpeg);
    ASSERT_TRUE(oriented.ok());
    // Turned, the picture is 50 x 100 with black in the upper half, so rows 0 to 191 are dark. The
    // limits of 0.9 leave room for JPEG losses.
    EXPECT_LT((*oriented)[60 * 384 + 100], -0.9f);  // top
    EXPECT_GT((*oriented)[320 * 384 + 100], 0.9f);  // bottom

    for (const QByteArray& bad : {QByteArray(), QByteArray("not an image"), png(QImage()).left(20)}) {
        const auto r = LocalMathOCRService::makePixelValues(bad);
        ASSERT_FALSE(r.ok());
        EXPECT_TRUE(r.error().is(LocalMathOCRError::invalidImage));
    }
}

// Whatever way an image takes (the quick PNG reader or the general one, Qt's scaling up or down),
// the values are exactly those of reading, scaling and painting it over white the plain way.
TEST(LocalMathOCRService, PreprocessingGivesThePaintedValuesExactly)
{
    QImage screen = TextImages::render(QSize(900, 260), {{QStringLiteral("a² + b² = c²"), QPoint(40, 150)}});
    QImage p3 = translucentColours(QSize(120, 90));
    // Only labels the pixels as Display P3 without changing them, so a conversion to sRGB is left
    // for the code that reads them.
    p3.setColorSpace(QColorSpace(QColorSpace::DisplayP3));
    // 384 x 384 needs no scaling, while 385 x 383 shrinks one way and grows the other. The last
    // cases vary how the file stores its pixels.
    const struct {
        const char* what;
        QByteArray bytes;
    } cases[] = {
        {"transparent formula 2000 x 2000", png(transparentFormula(QSize(2000, 2000)))},
        {"transparent formula 1000 x 100", png(transparentFormula(QSize(1000, 100)))},
        {"translucent colours 333 x 77", png(translucentColours(QSize(333, 77)))},
        {"exactly 384 x 384", png(translucentColours(QSize(384, 384)))},
        {"385 x 383", png(translucentColours(QSize(385, 383)))},
        {"small, scaled up both ways", png(translucentColours(QSize(50, 20)))},
        {"one pixel", png(translucentColours(QSize(1, 1)))},
        {"tall and thin", png(transparentFormula(QSize(7, 3000)))},
        {"wide and low", png(translucentColours(QSize(3000, 7)))},
        {"opaque", png(screen)},
        {"snip encoder, opaque", encodePNG(screen)},
        {"snip encoder, transparent", encodePNG(transparentFormula(QSize(640, 480)))},
        {"palette", png(transparentFormula(QSize(300, 100)).convertToFormat(QImage::Format_Indexed8))},
        {"16 bits per channel", png(translucentColours(QSize(90, 60)).convertToFormat(QImage::Format_RGBA64))},
        {"colour profile", png(p3)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto values = LocalMathOCRService::makePixelValues(c.bytes);
        ASSERT_TRUE(values.ok());
        const std::vector<float> expected = drawnReference(c.bytes);
        ASSERT_EQ(values->size(), expected.size());
        // This form of mismatch does not check the end of the second range, so the sizes have to
        // be equal first. The message is evaluated only on a failure, when got points at a value.
        const auto [got, want] = std::mismatch(values->begin(), values->end(), expected.begin());
        EXPECT_TRUE(got == values->end()) << "value " << (got - values->begin()) << ": " << *got << " vs " << *want;
    }

    // Every premultiplied colour with every alpha, already at the input size: only painting over
    // white and the scaling to -1...1 are left.
    QImage every(384, 384, QImage::Format_ARGB32_Premultiplied);
    int i = 0;
    // For each alpha a, red runs from 0 to a and green is a - red, so no channel exceeds alpha, as
    // the premultiplied format demands. That makes 256 * 257 / 2 = 32896 pixels; opaque greens
    // fill the rest of the 147456.
    for (int a = 0; a < 256; ++a)
        for (int c = 0; c <= a; ++c, ++i)
            every.setPixel(i % 384, i / 384, qRgba(c, a - c, c / 2, a));
    for (; i < 384 * 384; ++i)
        every.setPixel(i % 384, i / 384, qRgba(0, i % 256, 0, 255));
    // Passed as an image, because PNG stores colours that are not premultiplied and a round trip
    // could alter these.
    const auto values = LocalMathOCRService::makePixelValues(every);
    ASSERT_TRUE(values.ok());
    EXPECT_TRUE(*values == drawnReference(every));
}

TEST(LocalMathOCRService, NextTokenIsTheFirstGreatestOfTheLastPosition)
{
    struct Case {
        const char* what;
        std::vector<float> logits;
        std::int64_t sequenceLength;
        std::int64_t expected;
    };
    // Two positions end to end: the first favours 7 and the second 9, so the answer shows which
    // one was read.
    std::vector<float> two = row({{7, 1.0f}});
    const auto second = row({{9, 2.0f}});
    two.insert(two.end(), second.begin(), second.end());
    // The search cannot take the first value as its starting best: no greater-than comparison with
    // NaN is true, so a NaN at id 0 would stay in front of -5. Position L starts at (L - 1) *
    // kVocab, hence length 2 needs 2 * kVocab values, and when they are missing the end token
    // stops the decoding.
    const Case cases[] = {
        {"one position", row({{5, 3.0f}}), 1, 5},
        {"length 0 reads position 0", row({{5, 3.0f}}), 0, 5},
        {"the last of two positions", two, 2, 9},
        {"ties go to the lower id", row({{40, 2.0f}, {12, 2.0f}}), 1, 12},
        {"NaN never wins", row({{3, kNaN}, {4, 1.0f}}), 1, 4},
        {"NaN before a lower value", row({{0, kNaN}}, -5.0f), 1, 1},
        {"all NaN gives 0", row({}, kNaN), 1, 0},
        {"nothing above -infinity gives 0", row({}, -kInf), 1, 0},
        {"+infinity wins", row({{6, kInf}, {7, 1e30f}}), 1, 6},
        {"negative values", row({{11, -0.5f}}, -1.0f), 1, 11},
        {"too short for the position ends", row({{5, 3.0f}}), 2, LocalMathOCRService::endTokenID},
        {"shorter than one row ends", std::vector<float>(kVocab - 1, 1.0f), 1, LocalMathOCRService::endTokenID},
        {"no data ends", {}, 1, LocalMathOCRService::endTokenID},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LocalMathOCRService::nextTokenID(c.logits, c.sequenceLength, kVocab), c.expected) << c.what;
}

TEST(LocalMathOCRService, GreedyDecodingWithScriptedDecoders)
{
    const std::string empty = "error: No LaTeX formula was detected in the image.";
    struct Case {
        const char* what;
        QString tokens;
        int vocab;
        std::string expected;
    };
    // The first script is 92,104,2, read as x, ^{2} and end. White space alone is trimmed to
    // nothing and so counts as no formula. With 100 logits per step the row is shorter than the
    // expected vocabulary, and the end token is taken although the script asks for 92.
    const Case cases[] = {
        {"the default script", QString("%1,%2,2").arg(ascii('x')).arg(kSquared), kVocab, "x^{2}"},
        {"end token first", "2", kVocab, empty},
        {"white space only", QString("%1,%1,2").arg(ascii(' ')), kVocab, empty},
        {"trimmed", QString("%1,%2,2").arg(kSpaceX).arg(ascii(' ')), kVocab, "x"},
        {"ids past the tokenizer are skipped", QString("1500,%1,2").arg(ascii('y')), kVocab, "y"},
        {"start and pad tokens are not text", QString("0,1,%1,2").arg(ascii('z')), kVocab, "z"},
        {"logits shorter than the vocabulary end at once", QString::number(ascii('x')), 100, empty},
    };
    for (const Case& c : cases) {
        installWithDecoder(c.tokens, c.vocab);
        // The new decoder sits under the same path, so without this the sessions of the previous
        // case could still answer.
        LocalMathOCRService::shared().invalidateCachedPipeline();
        EXPECT_EQ(describe(LocalMathOCRService::shared().recognize(formulaPNG())), c.expected) << c.what;
    }
}

TEST(LocalMathOCRService, ADecoderThatNeverEndsStopsAfter1024Tokens)
{
    installWithDecoder(QString::number(ascii('x')));
    const auto r = LocalMathOCRService::shared().recognize(formulaPNG());
    ASSERT_TRUE(r.ok()) << r.error().description.toStdString();
    // The script never yields the end token, so the limit ends the loop, and each of the 1024
    // tokens adds one character.
    EXPECT_EQ(*r, QString(1024, QLatin1Char('x')));
}

TEST(LocalMathOCRService, TiesAndNaNInRealLogits)
{
    struct Case {
        const char* what;
        std::vector<std::vector<float>> rows;
        std::string expected;
    };
    // 'a' is id 69 and 'b' 70, so the first tie goes to 'a'. In the third case 2 is below 69 and
    // ends the text at once; choosing 'a' would go on to 'k' and not give an empty result. The
    // last case repeats the tie with 'j' = 78 and 'k' = 79 one step later.
    const Case cases[] = {
        {"a tie goes to the lower id", {row({{ascii('b'), 4.0f}, {ascii('a'), 4.0f}}), endRow()}, "a"},
        {"NaN never wins", {row({{ascii('a'), 1.0f}, {ascii('q'), kNaN}, {2, kNaN}}), endRow()}, "a"},
        {"the end token wins a tie with higher ids", {row({{ascii('a'), 7.0f}, {2, 7.0f}}), row({{ascii('k'), 1.0f}})},
         "error: No LaTeX formula was detected in the image."},
        {"a tie at the second position", {row({{ascii('a'), 1.0f}}), row({{ascii('k'), 3.0f}, {ascii('j'), 3.0f}}), endRow()},
         "aj"},
    };
    for (const Case& c : cases) {
        installWithDecoderRows(c.rows);
        LocalMathOCRService::shared().invalidateCachedPipeline();
        EXPECT_EQ(describe(LocalMathOCRService::shared().recognize(formulaPNG())), c.expected) << c.what;
    }
}

TEST(LocalMathOCRService, PipelineIsCachedUntilTheModelsChange)
{
    auto& service = LocalMathOCRService::shared();
    // Has to run before the models are installed. The failure must not keep the later calls from
    // succeeding.
    const auto missing = service.recognize(formulaPNG());
    ASSERT_FALSE(missing.ok());
    EXPECT_TRUE(missing.error().is(LocalMathOCRError::modelNotAvailable));
    EXPECT_EQ(missing.error().description, "The local math OCR model is not available.");

    ASSERT_TRUE(Fixtures::installDefaultModels(mathOCRDir()));
    const auto first = service.preparedPipeline();
    const auto again = service.preparedPipeline();
    ASSERT_TRUE(first.ok() && again.ok());
    EXPECT_EQ(first->encoderSession, again->encoderSession);
    EXPECT_EQ(first->modelDirectory, MathOCRModelManager::shared().recognizerDirectory());

    // The files are untouched, so the notification alone has to cause the reload.
    NotificationCenter::shared().post(NotificationName::mathOCRModelAvailabilityDidChange);
    const auto reloaded = service.preparedPipeline();
    ASSERT_TRUE(reloaded.ok());
    EXPECT_NE(reloaded->encoderSession, first->encoderSession);
    EXPECT_NE(reloaded->decoderSession, first->decoderSession);

    // Two recognitions at once share the sessions.
    OCRResult<QString> a = QString(), b = QString();
    // Each thread writes its own result, and both are joined before the results are read.
    std::thread t1([&] { a = service.recognize(formulaPNG()); });
    std::thread t2([&] { b = service.recognize(formulaPNG()); });
    t1.join();
    t2.join();
    EXPECT_EQ(describe(a), "x^{2}");
    EXPECT_EQ(describe(b), "x^{2}");
}

TEST(LocalMathOCRService, ModelsRemovedDuringARecognition)
{
    // A decoder that never ends keeps the recognition busy for 1024 runs.
    installWithDecoder(QString::number(ascii('x')));
    auto& service = LocalMathOCRService::shared();
    // Loading ends before the removal starts, so the recognition has to get by with what is
    // already in memory.
    const auto pipeline = service.preparedPipeline();
    ASSERT_TRUE(pipeline.ok());
    const QImage image = QImage::fromData(formulaPNG());

    OCRResult<QString> running = QString();
    std::thread recognition([&] { running = LocalMathOCRService::recognize(*pipeline, image); });
    // May happen before the thread's first step or in the middle of its runs; the expected result
    // is the same.
    ASSERT_TRUE(MathOCRModelManager::shared().removeModels().ok());
    recognition.join();

    ASSERT_TRUE(running.ok()) << running.error().description.toStdString();
    EXPECT_EQ(running->size(), 1024);
    const auto next = service.recognize(formulaPNG());
    ASSERT_FALSE(next.ok());
    EXPECT_EQ(next.error().description, "The local math OCR model is not available.");
}

TEST(LocalMathOCRService, DamagedModelFilesFail)
{
    auto& service = LocalMathOCRService::shared();
    const QString dir = MathOCRModelManager::shared().recognizerDirectory();
    // The file closes when f goes out of scope, so the bytes are written before the next
    // recognition reads them.
    const auto writeFile = [](const QString& path, const QByteArray& bytes) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    };

    ASSERT_TRUE(Fixtures::installDefaultModels(mathOCRDir()));
    // Ids 1 to 4 have no token, and such holes make the vocabulary unusable.
    writeFile(dir + "/tokenizer.json", R"({"model":{"vocab":{"a":0,"b":5}}})");
    auto r = service.recognize(formulaPNG());
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().is(LocalMathOCRError::invalidTokenizer));

    writeFile(dir + "/tokenizer.json", "{");
    // Reads the changed file without any invalidation in between, since the failed load before it
    // left no pipeline cached.
    r = service.recognize(formulaPNG());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().domain, "json");

    ASSERT_TRUE(Fixtures::installDefaultModels(mathOCRDir()));
    writeFile(dir + "/encoder_model.onnx", "not a model");
    r = service.recognize(formulaPNG());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().domain, "onnxruntime");
    EXPECT_FALSE(r.error().description.isEmpty());

    // A model without the expected output is the recogniser's own failure.
    ASSERT_TRUE(Fixtures::installDefaultModels(mathOCRDir()));
    // QFile::copy does not overwrite, so the old encoder has to go first.
    QFile::remove(dir + "/encoder_model.onnx");
    ASSERT_TRUE(QFile::copy(dir + "/decoder_model.onnx", dir + "/encoder_model.onnx"));
    r = service.recognize(formulaPNG());
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().is(LocalMathOCRError::inferenceFailed)) << r.error().description.toStdString();

    // Good files again (installed behind the manager's back, so announced by hand): the failed
    // attempts left nothing behind that blocks a new pipeline.
    ASSERT_TRUE(Fixtures::installDefaultModels(mathOCRDir()));
    NotificationCenter::shared().post(NotificationName::mathOCRModelAvailabilityDidChange);
    EXPECT_EQ(describe(service.recognize(formulaPNG())), "x^{2}");
}
