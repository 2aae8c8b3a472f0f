// Big, hostile and unusual inputs of the converter: pictures and pages up to the pixel bound,
// files beyond it, pages whose size alone would take gigabytes, files that are no regular files,
// and quitting while a page is being read. The files are generated here.
#include "FileToTextTestSupport.h"

#include "filetotext/FileToTextConverter.h"
#include "filetotext/FileToTextError.h"
#include "filetotext/FileToTextPages.h"
#include "ocr/LocalMixedOCRService.h"
#include "ocr/RecognitionThreads.h"
#include "platform/TextRecognizerEngine.h"

#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <gtest/gtest.h>

#include <atomic>
#include <new>
#include <stdexcept>

#include <sys/stat.h>

using namespace FileToTextTestSupport;

namespace {

constexpr int deadlineMs = 120000;

struct SeenPage {
    QSize size;
    QImage::Format format = QImage::Format_Invalid;
    int markGray = -1;  // the grey of the page at the drawn mark
};

// A page reader that notes what reached it and answers "read".
FileToTextConverter::PageRecognizer noting(std::vector<SeenPage>& seen, QPoint mark)
{
    return [&seen, mark](const QImage& page) -> OCRResult<QString> {
        seen.push_back({page.size(), page.format(), qGray(page.pixel(mark))});
        return QStringLiteral("read");
    };
}

OCRResult<QString> convert(const QString& path, const FileToTextConverter::PageRecognizer& recognizer)
{
    return FileToTextConverter::convertFile(path, recognizer, [] { return false; },
                                            [](const FileToTextConverter::ProgressUpdate&) {});
}

// A white picture with a black square at (100, 100), saved in `format`: a grey scan as PNG, a
// colour photo as JPEG.
bool writePicture(const QString& path, QSize size, const char* format)
{
    const bool photo = format == QByteArray("jpg");
    QImage image(size, photo ? QImage::Format_RGB32 : QImage::Format_Grayscale8);
    if (image.isNull())
        return false;
    image.fill(photo ? QColor(255, 250, 240) : QColor(Qt::white));
    QPainter(&image).fillRect(100, 100, 40, 40, Qt::black);
    return image.save(path, format, photo ? 90 : -1);
}

quint32 crc32Of(const QByteArray& bytes)
{
    quint32 crc = 0xffffffffu;
    for (const char c : bytes) {
        crc ^= quint8(c);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// A PNG whose header announces `size` but which holds the pixels of a 1 x 1 picture: what a
// hostile file looks like to a reader that trusts the header.
QByteArray pngAnnouncing(QSize size)
{
    QImage one(1, 1, QImage::Format_RGB32);
    one.fill(Qt::white);
    QByteArray png;
    {
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        one.save(&buffer, "PNG");
    }
    // Signature (8), then the IHDR chunk: length (4), type (4), width, height, ..., CRC.
    qToBigEndian(quint32(size.width()), png.data() + 16);
    qToBigEndian(quint32(size.height()), png.data() + 20);
    qToBigEndian(crc32Of(png.mid(12, 17)), png.data() + 29);
    return png;
}

// One page of `box` (PDF points) with a black square at (50, 50) from the top-left corner.
QByteArray pdfPage(const QString& box, double height)
{
    return handWrittenPdf({{box, 0, "0 0 0 rg 50 " + QByteArray::number(height - 70) + " 20 20 re f"}});
}

}  // namespace

// Ordinary big pictures and pages reach the recogniser whole, as images, up to the bound.
TEST(FileToTextLimits, BigPicturesAndPagesReachTheRecogniserWhole)
{
    QTemporaryDir dir;
    struct Case {
        const char* name;
        QSize pictureSize;  // a picture of this size, or
        double points = 0;  // a square PDF page of this many points
        QSize pageSize;
        QImage::Format format;  // grey stays grey, large pages are read in grey, others in RGBX
    };
    const Case cases[] = {
        {"a4-600dpi.png", {4960, 7016}, 0, {4960, 7016}, QImage::Format_Grayscale8},
        {"phone-12mp.jpg", {4000, 3000}, 0, {4000, 3000}, QImage::Format_RGBX8888},
        {"phone-48mp.jpg", {8064, 6048}, 0, {8064, 6048}, QImage::Format_Grayscale8},
        {"at-the-bound.png", {10000, 10000}, 0, {10000, 10000}, QImage::Format_Grayscale8},
        {"letter.pdf", {}, 612, {1224, 1224}, QImage::Format_RGBX8888},
        {"poster.pdf", {}, 3000, {6000, 6000}, QImage::Format_Grayscale8},
        {"big-poster.pdf", {}, 4999.5, {9999, 9999}, QImage::Format_Grayscale8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QLatin1String(c.name));
        // The square: (100, 100) to (140, 140) in the pictures, 20 points from (50, 50) on a page.
        const QPoint mark(120, 120);
        if (c.points > 0)
            ASSERT_TRUE(writeFile(path, pdfPage(QStringLiteral("0 0 %1 %1").arg(c.points), c.points)));
        else
            ASSERT_TRUE(writePicture(path, c.pictureSize, QFileInfo(path).suffix().toLatin1().constData()));
        std::vector<SeenPage> seen;
        const OCRResult<QString> text = convert(path, noting(seen, mark));
        ASSERT_TRUE(text.ok()) << text.error().description.toStdString();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].size, c.pageSize);
        EXPECT_EQ(seen[0].format, c.format);
        EXPECT_LT(seen[0].markGray, 60);
        QFile::remove(path);
    }
}

// One real reading of a big page: a 600-dpi A4 scan of a line of print, through the mixed OCR
// with the real text recogniser.
TEST(FileToTextLimits, AFullSizeScanIsReadByTheRealRecogniser)
{
    ASSERT_TRUE(installModelsWithoutFormulas());
    QTemporaryDir dir;
    QImage scan(4960, 7016, QImage::Format_Grayscale8);
    scan.fill(255);
    {
        QPainter painter(&scan);
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setPixelSize(100);  // 12-point print at 600 dpi
        painter.setFont(font);
        painter.setPen(Qt::black);
        painter.drawText(400, 800, QStringLiteral("Plain words on a picture"));
    }
    const QString path = dir.filePath(QStringLiteral("scan.png"));
    ASSERT_TRUE(scan.save(path, "PNG", 0));
    scan = QImage();
    const OCRResult<QString> text =
        convert(path, [](const QImage& page) { return LocalMixedOCRService::recognize(page); });
    ASSERT_TRUE(text.ok()) << text.error().description.toStdString();
    EXPECT_EQ(TextImages::words(*text), TextImages::words(QStringLiteral("Plain words on a picture")));
}

// A page above the grey bound keeps the contrast of coloured print: on a photo of a slide or a
// whiteboard, print of one colour on a ground of another, of the same brightness, is still read by
// the real text recogniser; black print beside a picture of strong colours stays readable too.
TEST(FileToTextLimits, ColouredPrintOnAColouredGroundIsReadInGrey)
{
    const QString words = QStringLiteral("Colours keep their contrast");
    const QPoint origin(200, 400);
    const struct {
        const char* name;
        QColor ink;
        QColor ground;
        bool stripes;  // red and green stripes below the print, as a picture on the page
    } cases[] = {
        // Each pair is one grey in Qt's own conversion.
        {"red on green", QColor(255, 0, 0), QColor(0, 151, 0), false},
        {"red on grey", QColor(255, 0, 0), QColor(130, 130, 130), false},
        {"green on red", QColor(0, 151, 0), QColor(255, 0, 0), false},
        {"blue on grey", QColor(0, 0, 255), QColor(70, 70, 70), false},
        {"magenta on olive", QColor(230, 0, 230), QColor(120, 130, 0), false},
        {"black on white beside a coloured picture", Qt::black, Qt::white, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QImage photo(4200, 4000, QImage::Format_RGB32);
        ASSERT_GT(qint64(photo.width()) * photo.height(), FileToTextPages::largePagePixels);
        photo.fill(c.ground);
        {
            QPainter painter(&photo);
            if (c.stripes) {
                for (int x = 0; x < photo.width(); x += 32) {
                    painter.fillRect(x, 1000, 16, 3000, QColor(255, 0, 0));
                    painter.fillRect(x + 16, 1000, 16, 3000, QColor(0, 175, 0));
                }
            }
            painter.setRenderHint(QPainter::TextAntialiasing, true);
            painter.setFont(TextImages::font(80));
            painter.setPen(c.ink);
            painter.drawText(origin, words);
        }
        const OCRResult<QImage> page = FileToTextPages::decodeImage(TextImages::png(photo));
        ASSERT_TRUE(page.ok()) << page.error().description.toStdString();
        ASSERT_EQ(page->format(), QImage::Format_Grayscale8);
        const QRect box = TextImages::textBox(words, origin, 80).adjusted(-60, -60, 60, 60);
        const auto lines = TextRecognizerEngine::recognizeLines(page->copy(box));
        ASSERT_TRUE(lines.has_value());
        QString read;
        for (const TextRecognizerLine& line : *lines)
            read += line.text + QLatin1Char(' ');
        EXPECT_EQ(TextImages::words(read), TextImages::words(words)) << read.toStdString();
    }
}

// Beyond the bound the file is refused with its size and the bound in the message, before any
// pixel is drawn or decoded; a hostile page of a few hundred bytes cannot take gigabytes.
TEST(FileToTextLimits, PicturesAndPagesBeyondTheBoundAreRefusedBeforeTheyAreDrawn)
{
    QTemporaryDir dir;
    const QString hostile = dir.filePath(QStringLiteral("hostile.pdf"));
    ASSERT_TRUE(writeFile(hostile, pdfPage(QStringLiteral("0 0 8000 16383"), 16383)));
    ASSERT_LT(QFileInfo(hostile).size(), 1000);
    const QString tooWide = dir.filePath(QStringLiteral("too-wide.pdf"));
    ASSERT_TRUE(writeFile(tooWide, pdfPage(QStringLiteral("0 0 20000 10"), 10)));
    const QString overBound = dir.filePath(QStringLiteral("over-the-bound.pdf"));
    ASSERT_TRUE(writeFile(overBound, pdfPage(QStringLiteral("0 0 5000.5 5000"), 5000)));  // 10001 x 10000
    // A good first page, then a hostile one: the run ends at the hostile page.
    const QString second = dir.filePath(QStringLiteral("second.pdf"));
    ASSERT_TRUE(writeFile(second, handWrittenPdf({{QStringLiteral("0 0 200 100"), 0, "0 0 0 rg 10 10 50 50 re f"},
                                                  {QStringLiteral("0 0 14142 14142"), 0, ""}})));
    const QString announced = dir.filePath(QStringLiteral("announced.png"));
    ASSERT_TRUE(writeFile(announced, pngAnnouncing({30000, 30000})));
    const QString justOver = dir.filePath(QStringLiteral("just-over.png"));
    ASSERT_TRUE(writeFile(justOver, pngAnnouncing({10001, 10000})));

    const struct {
        QString path;
        int code;
        QString description;
        int pagesRead;
    } cases[] = {
        {hostile, 6,
         QStringLiteral("Could not prepare page 1 for OCR: at 144 dpi it is 16000 × 32766 pixels, more than the 100 "
                        "million pixels that local OCR reads."),
         0},
        {tooWide, 6,
         QStringLiteral("Could not prepare page 1 for OCR: at 144 dpi it is 40000 × 20 pixels, more than the 100 "
                        "million pixels that local OCR reads."),
         0},
        {overBound, 6,
         QStringLiteral("Could not prepare page 1 for OCR: at 144 dpi it is 10001 × 10000 pixels, more than the 100 "
                        "million pixels that local OCR reads."),
         0},
        {second, 6,
         QStringLiteral("Could not prepare page 2 for OCR: at 144 dpi it is 28284 × 28284 pixels, more than the 100 "
                        "million pixels that local OCR reads."),
         1},
        {announced, 3,
         QStringLiteral("The selected image is too large for OCR: 30000 × 30000 pixels, more than the 100 million "
                        "pixels that local OCR reads."),
         0},
        {justOver, 3,
         QStringLiteral("The selected image is too large for OCR: 10001 × 10000 pixels, more than the 100 million "
                        "pixels that local OCR reads."),
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        int reads = 0;
        const OCRResult<QString> result = convert(c.path, [&reads](const QImage&) -> OCRResult<QString> {
            ++reads;
            return QStringLiteral("x");
        });
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().domain, FileToTextError::domain);
        EXPECT_EQ(result.error().code, c.code);
        EXPECT_EQ(result.error().description, c.description);
        EXPECT_EQ(reads, c.pagesRead);
    }
}

// A FIFO or a device named like a document is refused at once as a file that cannot be opened;
// nothing waits for a writer that never comes.
TEST(FileToTextLimits, FilesThatAreNoRegularFilesCannotBeOpened)
{
    QTemporaryDir dir;
    const QString fifoPdf = dir.filePath(QStringLiteral("pipe.pdf"));
    const QString fifoPng = dir.filePath(QStringLiteral("pipe.png"));
    ASSERT_EQ(mkfifo(QFile::encodeName(fifoPdf).constData(), 0600), 0);
    ASSERT_EQ(mkfifo(QFile::encodeName(fifoPng).constData(), 0600), 0);
    const QString folderPdf = dir.filePath(QStringLiteral("folder.pdf"));
    ASSERT_TRUE(QDir().mkpath(folderPdf));
    const struct {
        QString path;
        OCRError error;
    } cases[] = {
        {fifoPdf, FileToTextError::pdfUnreadable()},
        {fifoPng, FileToTextError::imageUnreadable()},
        {folderPdf, FileToTextError::pdfUnreadable()},
        {QStringLiteral("/dev/zero"), FileToTextError::imageUnreadable()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        const OCRResult<QString> result = convert(c.path, [](const QImage&) -> OCRResult<QString> { return QStringLiteral("x"); });
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error(), c.error);
    }

    // Through the converter as the window runs it: the run ends with the message, and Cancel is
    // never needed.
    auto converter = FileToTextConverter::create({[](const QImage&) -> OCRResult<QString> { return QStringLiteral("x"); },
                                                  [](const QString&, int) {}});
    converter->start(fifoPdf);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !converter->isRunning(); }, deadlineMs));
    EXPECT_EQ(converter->errorMessage(), QStringLiteral("The selected PDF could not be opened."));
}

// A worker's exception never ends the process: a recognition step that runs out of memory comes
// back to the page's thread, and the page fails with its error.
TEST(FileToTextLimits, ExceptionsOfWorkerThreadsReachTheRunAsAPageError)
{
    EXPECT_THROW(
        {
            RecognitionThreads::Task task([] { throw std::bad_alloc(); });
            task.wait();
        },
        std::bad_alloc);
    std::atomic_int ran{0};
    EXPECT_THROW(RecognitionThreads::forEachIndex(64,
                                                  [&ran](std::size_t i) {
                                                      ++ran;
                                                      if (i % 7 == 3)
                                                          throw std::bad_alloc();
                                                  }),
                 std::bad_alloc);
    EXPECT_EQ(ran, 64);
    {
        // Left without a wait, the destructor waits and keeps the exception to itself.
        RecognitionThreads::Task task([] { throw std::runtime_error("dropped"); });
    }

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("three.pdf"));
    ASSERT_TRUE(writeFile(path, handWrittenPdf(std::vector<HandPage>(3, {QStringLiteral("0 0 200 100"), 0, ""}))));
    int reads = 0;
    const OCRResult<QString> result = convert(path, [&reads](const QImage& page) -> OCRResult<QString> {
        if (++reads == 2) {
            // As the mixed OCR runs its steps: on helper threads, waited for by the page.
            RecognitionThreads::Task step([&page] {
                if (!page.isNull())
                    throw std::bad_alloc();
            });
            step.wait();
        }
        return QStringLiteral("page");
    });
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), FileToTextError::pagePreparation(2));
    EXPECT_EQ(reads, 2);
}

// Quitting while a page is being read: the reading gives up, no later page starts, and the wait
// for the conversion's thread ends. (Each test runs in a process of its own, so the quit stays
// in this one.)
TEST(FileToTextLimits, QuittingGivesUpThePageBeingReadAndEndsTheConversion)
{
    ASSERT_TRUE(installModelsWithoutFormulas());
    QTemporaryDir dir;
    // Pages full of print: a page takes seconds to read, so the quit comes in its middle.
    std::vector<QStringList> pages;
    for (int page = 0; page < 4; ++page) {
        QStringList lines;
        for (int line = 0; line < 18; ++line)
            lines << QStringLiteral("line %1 of page %2 with words to read").arg(line + 1).arg(page + 1);
        pages.push_back(lines);
    }
    const QString path = dir.filePath(QStringLiteral("long.pdf"));
    ASSERT_TRUE(writeTextPdf(path, pages));

    std::atomic_int entered{0};
    std::atomic_int left{0};
    std::atomic_bool pageFailed{false};
    FileToTextConverter::Services services;
    services.recognizePage = [&](const QImage& page) {
        ++entered;
        const OCRResult<QString> text = LocalMixedOCRService::recognize(page);
        pageFailed = !text.ok();
        ++left;
        return text;
    };
    services.sendMetric = [](const QString&, int) {};
    auto converter = FileToTextConverter::create(services);
    converter->start(path);
    ASSERT_TRUE(QTest::qWaitFor([&] { return entered == 1; }, deadlineMs));

    FileToTextConverter::stopAllForQuit();
    EXPECT_EQ(entered, 1);  // no later page started
    EXPECT_EQ(left, 1);     // and the page's reading has ended
    EXPECT_TRUE(pageFailed);  // given up, not read to its end
    // The run then ends without a result.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !converter->isRunning(); }, deadlineMs));
    EXPECT_FALSE(converter->output().has_value());
}
