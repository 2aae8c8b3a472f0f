/*
 * Checks the conversion of PDF and image files to text, from page sizes and drawn pages up to
 * whole runs that fail, are cancelled, start again or lose their owner. The run tests build a
 * converter with makeConverter, which sends its status changes and metrics into an Observed. Where
 * timing matters, a GatedReader stands in for the OCR: each page blocks in Gate::acquire away from
 * the test's thread until the test releases it, so the test can act at a known page. Meanwhile the
 * test waits with QTest::qWaitFor, which keeps the event loop going. The callbacks hold references
 * to the reader and the Observed, so both are declared before the converter.
 */
#include "FileToTextTestSupport.h"

#include "filetotext/FileToTextConverter.h"
#include "filetotext/FileToTextError.h"
#include "filetotext/FileToTextPages.h"
#include "ocr/LocalTextOCRService.h"

#include <QImage>
#include <QPainter>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <memory>
#include <mutex>
#include <set>

using namespace FileToTextTestSupport;

namespace {

// Upper limit in milliseconds for each single wait, not for a whole test; a wait returns as soon
// as its condition holds.
constexpr int deadlineMs = 60000;

// Pages waiting in a reader go on when the test lets them: any of them, or a chosen call. A
// chosen call goes on only itself, so a page that starts meanwhile cannot take its turn.
class Gate {
public:
    // Lets `count` waiting (or later) calls go on, whichever come first.
    void release(int count = 1)
    {
        {
            // The count adds up, so a release made before a page arrives is not lost: release(10)
            // before the start lets the next ten calls through without blocking.
            std::lock_guard lock(mutex_);
            anyCalls_ += count;
        }
        // Waiters wait for different call numbers, so all are woken and each checks its own
        // condition; waking just one could pick a call that may not go on.
        changed_.notify_all();
    }
    // Lets the call numbered `call` go on.
    void releaseCall(int call)
    {
        {
            std::lock_guard lock(mutex_);
            chosenCalls_.insert(call);
        }
        changed_.notify_all();
    }
    // Blocks until this call is chosen or a free pass is left. A chosen call uses up its own entry
    // first and leaves anyCalls_ alone; only a call that was not chosen takes one from the count.
    // With call 2 chosen and anyCalls_ at 1, call 2 passes and the count stays 1 for another call.
    void acquire(int call)
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return chosenCalls_.count(call) > 0 || anyCalls_ > 0; });
        if (chosenCalls_.erase(call) == 0)
            --anyCalls_;
    }

private:
    // Guards both anyCalls_ and chosenCalls_, which the test changes while pages wait on them.
    std::mutex mutex_;
    std::condition_variable changed_;
    int anyCalls_ = 0;
    std::set<int> chosenCalls_;
};

// A page reader the test lets go one page at a time; it answers "page <n>" for the n-th call,
// or the scripted answer for that call. At the end every page goes on and the runs are waited for.
struct GatedReader {
    Gate proceed;
    std::atomic_int calls{0};
    // Calls that have passed the gate. It goes up just before the answer is returned, so reaching
    // a number does not yet mean that the converter has handled that page.
    std::atomic_int finished{0};
    // Read without a lock while a run is going, so fill it before start() or between runs.
    QMap<int, OCRResult<QString>> answers;  // by 1-based call
    ~GatedReader()
    {
        // The gate must open before the wait: a page still held there would keep its run from
        // ending. The wait is needed in turn because the recognizer uses this object, which must
        // not go while a run may still call it.
        proceed.release(1000);
        FileToTextConverter::waitForRunsToEnd();
    }

    // The returned function keeps a pointer to this reader, so the reader must stay in place and
    // outlive every run that uses it.
    FileToTextConverter::PageRecognizer recognizer()
    {
        return [this](const QImage&) -> OCRResult<QString> {
            // Counted before blocking, so when `calls` reaches n the test knows that page call n
            // has begun and stays held unless the gate already lets it through. The numbers run on
            // across several runs of the same reader.
            const int call = ++calls;
            proceed.acquire(call);
            ++finished;
            return answers.value(call, QStringLiteral("page %1").arg(call));
        };
    }
};

// What a converter reported, in order. Both lists grow together: fractions[i] is the progress at
// the moment statuses[i] appeared.
struct Observed {
    QStringList statuses;
    QList<double> fractions;
    int metrics = 0;
};

// Builds a converter that reports into `observed`, which is held by reference and must outlive it.
// Passing an empty recognizer leaves recognizePage unset, as the test with the real recogniser
// does.
std::shared_ptr<FileToTextConverter> makeConverter(FileToTextConverter::PageRecognizer recognizer, Observed& observed)
{
    FileToTextConverter::Services services;
    services.recognizePage = std::move(recognizer);
    services.sendMetric = [&observed](const QString& name, int amount) {
        EXPECT_EQ(name, QStringLiteral("doc_to_text"));
        EXPECT_EQ(amount, 1);
        ++observed.metrics;
    };
    auto converter = FileToTextConverter::create(services);
    // The lambda holds a plain pointer, since a shared_ptr to the converter inside its own
    // connection would keep it alive for good. The converter is also the context object, so the
    // connection ends with it.
    QObject::connect(converter.get(), &FileToTextConverter::changed, converter.get(), [&observed, c = converter.get()] {
        const QString status = c->statusMessage().value_or(QStringLiteral("<none>"));
        // A change that leaves the status as it was is dropped, so the lists show each step once,
        // with the progress it began with, however often the signal comes.
        if (observed.statuses.isEmpty() || observed.statuses.last() != status) {
            observed.statuses << status;
            observed.fractions << c->progressFraction();
        }
    });
    return converter;
}

// Returns false if the run is still going at the deadline, so callers assert on it before they
// look at the result.
bool waitIdle(const FileToTextConverter& converter)
{
    return QTest::qWaitFor([&] { return !converter.isRunning(); }, deadlineMs);
}

// Writes a PDF of `count` equal pages, each with a black square, and returns its path. The content
// matters little where a GatedReader answers by call number and ignores the image.
QString pdfOfPages(const QTemporaryDir& dir, int count, const QString& name = QStringLiteral("doc.pdf"))
{
    std::vector<HandPage> pages(size_t(count), HandPage{QStringLiteral("0 0 200 100"), 0, "0 0 0 rg 10 10 50 50 re f"});
    const QString path = dir.filePath(name);
    // EXPECT rather than ASSERT, because GoogleTest's ASSERT macros work only in functions that
    // return void.
    EXPECT_TRUE(writeFile(path, handWrittenPdf(pages)));
    return path;
}

}  // namespace

// Each side is doubled, rounded and raised to at least 1: 100.25 gives 200.5 and so 201, while 0
// and -3 both give 1. The largest side allowed is 32767, so 16383.5 points still fit but 16384
// would give 32768 and yields no size, as do NaN and infinity.
TEST(FileToTextPages, PixelSizeIsTwicePointsRoundedHalfAwayFromZero)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        QSizeF points;
        std::optional<QSize> pixels;
    } cases[] = {
        {{612, 792}, QSize(1224, 1584)},  // US Letter
        {{100.25, 50.75}, QSize(201, 102)},
        {{0.4, 0.5}, QSize(1, 1)},
        {{0, -3}, QSize(1, 1)},
        {{16383.5, 10}, QSize(32767, 20)},
        {{16384, 10}, std::nullopt},
        {{nan, 10}, std::nullopt},
        {{10, inf}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.points.width());
        EXPECT_EQ(FileToTextPages::pixelSize(c.points), c.pixels);
    }
}

// All four pages must come out in their stored orientation whatever their rotation entry says. The
// 100.25 by 300 point page turned by 90 degrees gives 201 by 600 pixels, the same as its unturned
// copy, and not 600 by 201.
TEST(FileToTextPages, PdfPagesAreDrawnAtTwicePointsWithTheirRotationCancelled)
{
    QTemporaryDir dir;
    // A bar near the left edge of a page stored upright; the first copy is turned for display.
    const QByteArray bar = "0 0 0 rg 10 10 20 280 re f";
    // The suffix is in capitals on purpose of the check: such a file must still be opened as a PDF
    // with its four pages.
    const QString path = dir.filePath(QStringLiteral("boxes.PDF"));
    ASSERT_TRUE(writeFile(path, handWrittenPdf({{QStringLiteral("0 0 100.25 300"), 90, bar},
                                                {QStringLiteral("0 0 100.25 300"), 0, bar},
                                                {QStringLiteral("0 0 612 792"), 180, bar},
                                                {QStringLiteral("0 0 0.4 300"), 270, bar}})));
    OCRResult<FileToTextPages> pages = FileToTextPages::open(path);
    ASSERT_TRUE(pages.ok()) << pages.error().description.toStdString();
    ASSERT_EQ(pages->count(), 4);
    const QSize sizes[] = {{201, 600}, {201, 600}, {1224, 1584}, {1, 600}};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const OCRResult<QImage> page = pages->pageImage(i);
        ASSERT_TRUE(page.ok()) << page.error().description.toStdString();
        const QImage& image = page.value();
        ASSERT_EQ(image.size(), sizes[i]);
        // This page is 0.4 points wide and so one pixel, too narrow for the samples below; only
        // its size is checked.
        if (i == 3)
            continue;
        // Upright as stored: the bar (x 20..60, y from the top 600-580 = 20 on a 300 pt page).
        const int barTop = image.height() - 580;
        // The three samples fix the bar's place: inside it, to its right and just above it. On the
        // 1584 pixel page barTop is 1004, so a page left turned by 180 degrees would have the bar
        // near the top right and fail.
        EXPECT_EQ(qGray(image.pixel(40, barTop + 100)), 0);
        EXPECT_EQ(qGray(image.pixel(80, barTop + 100)), 255);
        EXPECT_EQ(qGray(image.pixel(40, barTop - 10)), 255);
    }
}

TEST(FileToTextPages, ImageFilesAreOnePageAtTheirOwnSize)
{
    QTemporaryDir dir;
    QImage image(123, 45, QImage::Format_RGB32);
    image.fill(Qt::white);
    // The painter is a temporary that ends with this statement, so the drawing is finished before
    // the image is saved.
    QPainter(&image).fillRect(10, 10, 30, 20, Qt::black);
    for (const char* format : {"png", "jpg", "bmp", "tiff", "webp"}) {
        SCOPED_TRACE(format);
        const QString path = dir.filePath(QStringLiteral("picture.") + QLatin1String(format));
        ASSERT_TRUE(image.save(path, format));
        OCRResult<FileToTextPages> pages = FileToTextPages::open(path);
        ASSERT_TRUE(pages.ok()) << pages.error().description.toStdString();
        ASSERT_EQ(pages->count(), 1);
        const OCRResult<QImage> page = pages->pageImage(0);
        ASSERT_TRUE(page.ok());
        const QImage& read = page.value();
        EXPECT_EQ(read.size(), image.size());
        // The point lies inside the black rectangle. A limit is used instead of exact black
        // because JPEG, among these formats, may shift the values.
        EXPECT_LT(qGray(read.pixel(20, 20)), 40);
    }
}

// Calls convertFile directly, without a converter object, and expects each bad file to fail with
// its own domain and code before a page reaches the reader.
TEST(FileToTextConverter, FilesThatCannotBeReadEndWithTheirError)
{
    QTemporaryDir dir;
    const QString text = dir.filePath(QStringLiteral("notes.txt"));
    ASSERT_TRUE(writeFile(text, "just some words\n"));
    const QString fakePdf = dir.filePath(QStringLiteral("notes.pdf"));
    ASSERT_TRUE(writeFile(fakePdf, "just some words\n"));
    const QString damaged = dir.filePath(QStringLiteral("damaged.pdf"));
    // Only the first 60 bytes are kept, so the file breaks off early.
    ASSERT_TRUE(writeFile(damaged, handWrittenPdf({{QStringLiteral("0 0 200 100"), 0, "0 0 0 rg"}}).left(60)));
    const QString empty = dir.filePath(QStringLiteral("empty.pdf"));
    ASSERT_TRUE(writeFile(empty, handWrittenPdf({})));
    // This file has pages but none that can be read, which gives code 1; the file with no pages at
    // all gives code 5.
    const QString noFetchable = dir.filePath(QStringLiteral("lost.pdf"));
    ASSERT_TRUE(writeFile(noFetchable, handWrittenPdf({{QStringLiteral("0 0 200 100"), 0, ""},
                                                       {QStringLiteral("0 0 200 100"), 0, ""}},
                                                      2, {0, 1})));
    // Encrypted with a user password (the empty one does not open it).
    const QString locked = dir.filePath(QStringLiteral("locked.pdf"));
    // The standard security handler's /O and /U entries are 32 bytes long here, written as 64 hex
    // digits each.
    const QByteArray key32(32, 'A');
    ASSERT_TRUE(writeFile(locked, handWrittenPdf({{QStringLiteral("0 0 200 100"), 0, "0 0 0 rg 10 10 50 50 re f"}}, -1, {},
                                                 "/ID [<00112233445566778899aabbccddeeff> <00112233445566778899aabbccddeeff>] "
                                                 "/Encrypt << /Filter /Standard /V 1 /R 2 /P -4 /O <" + key32.toHex() +
                                                     "> /U <" + key32.toHex() + "> >>")));
    // A folder with an image suffix exists yet cannot be read as a picture, so it gives code 3,
    // unlike the missing gone.png, which gives a read error from the "file" domain.
    const QString folder = dir.filePath(QStringLiteral("folder.png"));
    ASSERT_TRUE(QDir().mkpath(folder));

    const struct {
        QString path;
        QString domain;
        int code;
        QString description;
    } cases[] = {
        {text, FileToTextError::domain, 3, QStringLiteral("The selected image could not be opened.")},
        {fakePdf, FileToTextError::domain, 4, QStringLiteral("The selected PDF could not be opened.")},
        {damaged, FileToTextError::domain, 4, QStringLiteral("The selected PDF could not be opened.")},
        {dir.filePath(QStringLiteral("gone.pdf")), FileToTextError::domain, 4,
         QStringLiteral("The selected PDF could not be opened.")},
        {locked, FileToTextError::domain, 4, QStringLiteral("The selected PDF could not be opened.")},
        {empty, FileToTextError::domain, 5, QStringLiteral("The selected PDF has no pages.")},
        {noFetchable, FileToTextError::domain, 1,
         QStringLiteral("The selected file contains no pages that Orbiquell can read.")},
        {dir.filePath(QStringLiteral("gone.png")), QStringLiteral("file"), 2, QString()},  // the system's read error
        {folder, FileToTextError::domain, 3, QStringLiteral("The selected image could not be opened.")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        int reads = 0;
        const OCRResult<QString> result = FileToTextConverter::convertFile(
            c.path, [&reads](const QImage&) -> OCRResult<QString> { ++reads; return QStringLiteral("x"); },
            [] { return false; }, [](const FileToTextConverter::ProgressUpdate&) {});
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().domain, c.domain);
        EXPECT_EQ(result.error().code, c.code);
        // An empty expected description marks text that comes from the system and can differ
        // between machines, so it only has to be present.
        if (!c.description.isEmpty())
            EXPECT_EQ(result.error().description, c.description);
        else
            EXPECT_FALSE(result.error().description.isEmpty());
        EXPECT_EQ(reads, 0);
    }
}

// A single page is returned without a header, and fails if nothing but whitespace is left. With
// two or more pages each gets a header, and a page without text gets a placeholder, so even two
// empty pages succeed. Blank lines around a page's text go, while those inside it stay.
TEST(FileToTextConverter, PageTextsJoinUnderHeadersAndEmptyResultsFail)
{
    const struct {
        QStringList pages;
        QString text;  // empty: fails with code 2
    } cases[] = {
        {{QStringLiteral("only page")}, QStringLiteral("only page")},
        {{QString()}, QString()},
        {{QStringLiteral("\n\n  ")}, QString()},
        {{QStringLiteral("one"), QString(), QStringLiteral("three")},
         QStringLiteral("--- Page 1 ---\none\n\n--- Page 2 ---\n[No text detected]\n\n--- Page 3 ---\nthree")},
        {{QString(), QString()}, QStringLiteral("--- Page 1 ---\n[No text detected]\n\n--- Page 2 ---\n[No text detected]")},
        {{QStringLiteral("\n\nfirst\n\nsecond\n\n")}, QStringLiteral("first\n\nsecond")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pages.join(QLatin1Char('|')).toStdString());
        const OCRResult<QString> joined = FileToTextConverter::joinPageTexts(c.pages);
        if (c.text.isEmpty()) {
            ASSERT_FALSE(joined.ok());
            EXPECT_EQ(joined.error(), FileToTextError::noTextDetected());
        } else {
            ASSERT_TRUE(joined.ok());
            EXPECT_EQ(joined.value(), c.text);
        }
    }
    // The page index counts from zero but is shown from one: index 2 reads as page 3.
    EXPECT_EQ(FileToTextConverter::readingStatus(2, 12), QStringLiteral("Reading page 3 of 12…"));
}

// The real road: pages drawn by the PDF renderer, read by the mixed OCR with the real text
// recogniser (the formula detector finds nothing), statuses in order, one metric.
TEST(FileToTextConverter, ReadsAPdfAndAnImageWithTheRealRecogniser)
{
    // Must come before the first run, since the converter below has no recognizer of its own and
    // reads with the installed models.
    ASSERT_TRUE(installModelsWithoutFormulas());
    QTemporaryDir dir;
    const QString pdf = dir.filePath(QStringLiteral("lecture.pdf"));
    ASSERT_TRUE(writeTextPdf(pdf, {{QStringLiteral("The quick brown fox"), QStringLiteral("jumps over the lazy dog")},
                                   {},
                                   {QStringLiteral("Seven hundred apples")}}));
    const QString image = dir.filePath(QStringLiteral("scan.png"));
    ASSERT_TRUE(TextImages::render(QSize(700, 120), {{QStringLiteral("Plain words on a picture"), {20, 70}}})
                    .save(image, "PNG"));

    Observed observed;
    auto converter = makeConverter({}, observed);
    converter->start(pdf);
    ASSERT_TRUE(waitIdle(*converter));
    ASSERT_TRUE(converter->output().has_value()) << converter->errorMessage().value_or(QString()).toStdString();
    const QString text = *converter->output();
    // Pages are parted by a blank line, so three parts also show that the two lines recognised on
    // page 1 were not parted by one.
    const QStringList parts = text.split(QStringLiteral("\n\n"));
    ASSERT_EQ(parts.size(), 3) << text.toStdString();
    EXPECT_TRUE(parts[0].startsWith(QStringLiteral("--- Page 1 ---\n")));
    // section() drops the header line, and comparing words leaves out how the recogniser broke the
    // lines.
    EXPECT_EQ(TextImages::words(parts[0].section(QLatin1Char('\n'), 1)),
              TextImages::words(QStringLiteral("The quick brown fox jumps over the lazy dog")));
    EXPECT_EQ(parts[1], QStringLiteral("--- Page 2 ---\n[No text detected]"));
    EXPECT_EQ(TextImages::words(parts[2].section(QLatin1Char('\n'), 1)), TextImages::words(QStringLiteral("Seven hundred apples")));
    EXPECT_EQ(observed.statuses,
              (QStringList{QStringLiteral("Preparing…"), QStringLiteral("Reading page 1 of 3…"),
                           QStringLiteral("Reading page 2 of 3…"), QStringLiteral("Reading page 3 of 3…"),
                           QStringLiteral("Finalizing…"), QStringLiteral("Done.")}));
    // Progress counts finished pages, and a page is announced before it is read: page 3 of 3
    // starts at 2/3. The list compares doubles exactly, so the converter has to reach the same
    // values as these divisions.
    EXPECT_EQ(observed.fractions, (QList<double>{0, 0, 1.0 / 3, 2.0 / 3, 1, 1}));
    EXPECT_EQ(observed.metrics, 1);
    EXPECT_FALSE(converter->errorMessage().has_value());

    // Cleared in place, because the converter's callbacks still refer to this very object.
    observed = {};
    converter->start(image);
    ASSERT_TRUE(waitIdle(*converter));
    ASSERT_TRUE(converter->output().has_value()) << converter->errorMessage().value_or(QString()).toStdString();
    EXPECT_EQ(*converter->output(), QStringLiteral("Plain words on a picture"));
    EXPECT_EQ(observed.statuses, (QStringList{QStringLiteral("Preparing…"), QStringLiteral("Reading page 1 of 1…"),
                                              QStringLiteral("Finalizing…"), QStringLiteral("Done.")}));
    EXPECT_EQ(observed.fractions, (QList<double>{0, 0, 1, 1}));

    // One blank page is no result at all.
    const QString blank = dir.filePath(QStringLiteral("blank.pdf"));
    ASSERT_TRUE(writeTextPdf(blank, {{}}));
    converter->start(blank);
    ASSERT_TRUE(waitIdle(*converter));
    EXPECT_EQ(converter->errorMessage(), FileToTextError::noTextDetected().description);
    EXPECT_EQ(converter->statusMessage(), QStringLiteral("Failed."));
    EXPECT_FALSE(converter->output().has_value());
    // Still the one metric of the image run: `observed` was cleared before that run, and the
    // failed one added none.
    EXPECT_EQ(observed.metrics, 1);
}

// With page 2 of 4 failing, one page is done, so the progress stays at 0.25; the two reader calls
// show that pages 3 and 4 were not tried.
TEST(FileToTextConverter, AFailingPageEndsTheRunAndKeepsItsProgress)
{
    QTemporaryDir dir;
    const QString path = pdfOfPages(dir, 4);
    GatedReader reader;
    reader.answers.insert(2, LocalTextOCRError::invalidImage);
    // Enough for both runs: the first uses two passes and leaves eight, and the second needs four.
    reader.proceed.release(10);
    Observed observed;
    auto converter = makeConverter(reader.recognizer(), observed);
    converter->start(path);
    ASSERT_TRUE(waitIdle(*converter));
    EXPECT_EQ(converter->errorMessage(), QStringLiteral("The selected image could not be prepared for local text OCR."));
    EXPECT_EQ(converter->statusMessage(), QStringLiteral("Failed."));
    EXPECT_DOUBLE_EQ(converter->progressFraction(), 0.25);
    EXPECT_FALSE(converter->output().has_value());
    EXPECT_EQ(reader.calls, 2);
    EXPECT_EQ(observed.metrics, 0);

    // Starting again clears the error; an empty page in between is no failure.
    reader.calls = 0;
    reader.answers = {{2, OCRResult<QString>(LocalTextOCRError::emptyRecognition)}};
    converter->start(path);
    // Checked before any waiting, so start() itself must have cleared the old error.
    EXPECT_FALSE(converter->errorMessage().has_value());
    ASSERT_TRUE(waitIdle(*converter));
    ASSERT_TRUE(converter->output().has_value());
    EXPECT_TRUE(converter->output()->contains(QStringLiteral("--- Page 2 ---\n[No text detected]")));
    EXPECT_EQ(observed.metrics, 1);
}

TEST(FileToTextConverter, CancelStopsBeforeTheNextPageAndAFreshRunIsUntouchedByTheOldOne)
{
    QTemporaryDir dir;
    const QString path = pdfOfPages(dir, 5);
    GatedReader reader;
    Observed observed;
    auto converter = makeConverter(reader.recognizer(), observed);
    converter->start(path);
    converter->start(path);  // while running: nothing
    // Lets page 1 finish and leaves page 2 held in the reader.
    reader.proceed.release(1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return reader.calls == 2; }, deadlineMs));
    // Waited for separately, since the reader's count and the progress shown by the converter need
    // not change at the same moment. One of five pages is done, hence 0.2.
    ASSERT_TRUE(QTest::qWaitFor([&] { return converter->progressFraction() == 0.2; }, deadlineMs));

    converter->cancel();
    // The converter counts as stopped at once, although the reader still holds the cancelled run's
    // page 2.
    EXPECT_FALSE(converter->isRunning());
    EXPECT_EQ(converter->statusMessage(), QStringLiteral("Cancelled."));
    EXPECT_DOUBLE_EQ(converter->progressFraction(), 0.2);

    // A new run starts while the cancelled run's page 2 is still being read.
    converter->start(path);
    // Call 3 is the new run's page 1, while call 2 of the old run is still waiting. A plain
    // release could let either of them go first, so both are chosen by number below.
    ASSERT_TRUE(QTest::qWaitFor([&] { return reader.calls == 3; }, deadlineMs));
    EXPECT_TRUE(converter->isRunning());
    EXPECT_EQ(converter->statusMessage(), QStringLiteral("Reading page 1 of 5…"));
    reader.proceed.releaseCall(2);  // the old run's page 2 goes on
    reader.proceed.releaseCall(3);  // and the new run's page 1
    ASSERT_TRUE(QTest::qWaitFor([&] { return reader.finished == 3; }, deadlineMs));
    // The old run read no further page and reported nothing; the new one is on its page 2, which
    // it reports before it draws the page and hands it to the reader.
    ASSERT_TRUE(QTest::qWaitFor([&] { return converter->statusMessage() == QStringLiteral("Reading page 2 of 5…"); }, deadlineMs));
    EXPECT_TRUE(converter->isRunning());
    ASSERT_TRUE(QTest::qWaitFor([&] { return reader.calls == 4; }, deadlineMs));
    reader.proceed.release(10);
    ASSERT_TRUE(waitIdle(*converter));
    ASSERT_TRUE(converter->output().has_value());
    // Two calls by the cancelled run and five by the new one. A page read on by the old run, or a
    // second run from the doubled start(), would raise the total.
    EXPECT_EQ(reader.calls, 7);
    EXPECT_EQ(observed.metrics, 1);
    // The list covers both runs, and the new one rightly reaches page 3. Only a page 3 status
    // before "Cancelled." would come from the old run. The contains() check is needed because
    // indexOf() gives -1 for a missing entry, which would count as earlier.
    EXPECT_FALSE(observed.statuses.contains(QStringLiteral("Reading page 3 of 5…")) &&
                 observed.statuses.indexOf(QStringLiteral("Reading page 3 of 5…")) <
                     observed.statuses.indexOf(QStringLiteral("Cancelled.")));

    // Reset after a success clears everything.
    converter->reset();
    EXPECT_FALSE(converter->output().has_value());
    EXPECT_FALSE(converter->statusMessage().has_value());
    EXPECT_DOUBLE_EQ(converter->progressFraction(), 0);
}

// Here no page is left at which the run could stop: the last one is read to its end after the
// cancel, and its text must still be dropped, without a "Finalizing…" status or a metric.
TEST(FileToTextConverter, CancelDuringTheLastPageShowsNoResult)
{
    QTemporaryDir dir;
    const QString path = pdfOfPages(dir, 2);
    GatedReader reader;
    Observed observed;
    auto converter = makeConverter(reader.recognizer(), observed);
    converter->start(path);
    reader.proceed.release(1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return reader.calls == 2; }, deadlineMs));
    converter->cancel();
    reader.proceed.release(1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return reader.finished == 2; }, deadlineMs));
    // Nothing is supposed to happen, so there is no condition to wait for; this fixed time lets a
    // late result arrive and be caught by the checks below.
    QTest::qWait(300);
    EXPECT_FALSE(converter->output().has_value());
    EXPECT_FALSE(observed.statuses.contains(QStringLiteral("Finalizing…")));
    EXPECT_EQ(converter->statusMessage(), QStringLiteral("Cancelled."));
    EXPECT_EQ(observed.metrics, 0);
}

// The window may go while its conversion runs: the conversion still ends, its result still
// reaches the result handler, and only then is the converter released.
TEST(FileToTextConverter, ARunningConversionOutlivesItsOwner)
{
    QTemporaryDir dir;
    const QString path = pdfOfPages(dir, 2, QStringLiteral("kept.pdf"));
    GatedReader reader;
    Observed observed;
    auto converter = makeConverter(reader.recognizer(), observed);
    QStringList results;
    converter->setResultHandler([&results](const QString& source, const QString& text) { results << source << text; });
    converter->start(path);
    // A QPointer does not keep the object alive and turns null when it is destroyed, which is how
    // the release is seen.
    QPointer<FileToTextConverter> alive(converter.get());
    // Drops the test's shared_ptr and is not the converter's own reset(). Both pages are still
    // held by the gate, so the run is certain to be unfinished at this point.
    converter.reset();
    reader.proceed.release(2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !results.isEmpty(); }, deadlineMs));
    EXPECT_EQ(results, (QStringList{path, QStringLiteral("--- Page 1 ---\npage 1\n\n--- Page 2 ---\npage 2")}));
    // The converter may go a little after the handler was called, so its end is waited for rather
    // than checked at once.
    EXPECT_TRUE(QTest::qWaitFor([&] { return alive.isNull(); }, deadlineMs));
    EXPECT_EQ(observed.metrics, 1);
}
