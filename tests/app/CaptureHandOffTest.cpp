#include "AppTestDoubles.h"
#include "FullDisk.h"
#include "StderrCapture.h"

#include "app/AppViewModel.h"
#include "app/CaptureHandOff.h"
#include "app/SnipRecognizer.h"
#include "platform/DebugLog.h"
#include "platform/Preferences.h"
#include "platform/ScreenGrab.h"
#include "platform/WallClock.h"

#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

namespace {

// A frozen 200 x 100 screen of one colour.
ScreenGrab frozenScreen()
{
    ScreenGrab grab;
    ScreenImage screen;
    screen.geometry = QRect(0, 0, 200, 100);
    screen.image = QImage(200, 100, QImage::Format_RGB32);
    screen.image.fill(qRgb(10, 20, 30));
    grab.screens = {screen};
    return grab;
}

// Recognisers that keep each request until the test answers it, from another thread as the
// cloud client would.
struct HeldRecognitions {
    QList<RecognitionCompletion> pending;
    QStringList routes;
    HeldRecognitions()
    {
        SnipRecognizers::shared().local = [this](const QByteArray&, RecognitionCompletion c) {
            routes << QStringLiteral("local");
            pending << std::move(c);
        };
        SnipRecognizers::shared().cloud = [this](const QByteArray&, RecognitionCompletion c) {
            routes << QStringLiteral("cloud");
            pending << std::move(c);
        };
    }
    void answer(int index, std::optional<QString> text, std::optional<ErrorType> error)
    {
        RecognitionCompletion completion = pending[index];
        QThread* thread = QThread::create([completion, text, error] { completion(text, error); });
        thread->start();
        thread->wait();
        delete thread;
    }
};

struct HandOffFixture {
    FakeAccount account;
    AppViewModel model{&account};
    RecordingStatusBar statusBar;
    CaptureHandOff handOff{&statusBar, &model};
    HeldRecognitions recognitions;
    bool overlayShown = false;
    HandOffFixture()
    {
        model.setStatusBarManager(&statusBar);
        handOff.isOverlayShown = [this] { return overlayShown; };
    }
    QList<QJsonObject> records() const
    {
        QList<QJsonObject> objects;
        const QDir dir(model.snipsURL());
        for (const QString& name : dir.entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name)) {
            QFile file(dir.filePath(name));
            file.open(QIODevice::ReadOnly);
            objects << QJsonDocument::fromJson(file.readAll()).object();
        }
        return objects;
    }
    QStringList latexOfRecords() const
    {
        QStringList texts;
        for (const QJsonObject& record : records())
            texts << record.value(QStringLiteral("latex")).toString();
        return texts;
    }
    // The loading state the overlay raises after a capture bound for recognition.
    void capture()
    {
        ASSERT_TRUE(handOff.captureSelection(QRectF(10, 10, 50, 40), frozenScreen()));
        model.setIsLoading(true);
    }
    void waitForResults(QSignalSpy& spy, int count) { ASSERT_TRUE(QTest::qWaitFor([&] { return spy.size() >= count; }, 20000)); }
};

}  // namespace

TEST(CaptureHandOff, RoutesByPreferenceAndShowsResultOrErrorCard)
{
    HandOffFixture f;
    QSignalSpy handled(&f.handOff, &CaptureHandOff::resultHandled);
    f.capture();
    Preferences::shared().setValue(QString::fromLatin1(PrefKey::useLocalOCR), true);
    f.capture();
    EXPECT_EQ(f.recognitions.routes, (QStringList{"cloud", "local"}));

    // The newest fails: error card, loading over, nothing stored.
    f.recognitions.answer(1, std::nullopt, ErrorType::usageLimit);
    f.waitForResults(handled, 1);
    EXPECT_FALSE(f.model.isLoading());
    EXPECT_EQ(f.model.ocrError(), std::optional<ErrorType>(ErrorType::usageLimit));
    EXPECT_EQ(f.statusBar.calls, (QStringList{"showPopover", "activate"}));
    EXPECT_TRUE(f.latexOfRecords().isEmpty());
}

// A second snip taken while the first is still recognised loses nothing: every result is
// stored and copied; only the newest is shown.
TEST(CaptureHandOff, SecondSnipWhileTheFirstIsRecognisedKeepsBoth)
{
    HandOffFixture f;
    QSignalSpy handled(&f.handOff, &CaptureHandOff::resultHandled);
    f.capture();
    f.capture();
    f.recognitions.answer(1, QStringLiteral("```latex\nsecond\n```"), std::nullopt);
    f.waitForResults(handled, 1);
    EXPECT_EQ(f.statusBar.calls, QStringList{"showResult"});
    f.recognitions.answer(0, QStringLiteral("first"), std::nullopt);
    f.waitForResults(handled, 2);
    EXPECT_EQ(f.statusBar.calls, QStringList{"showResult"});  // the older result is not shown
    EXPECT_EQ(f.latexOfRecords().size(), 2);
    EXPECT_TRUE(f.latexOfRecords().contains(QStringLiteral("first")));
    EXPECT_TRUE(f.latexOfRecords().contains(QStringLiteral("second")));
    const double now = double(WallClock::now().toMSecsSinceEpoch()) / 1000.0;
    for (const QJsonObject& record : f.records())
        EXPECT_NEAR(record.value(QStringLiteral("timestamp")).toDouble(), now, 60.0) << "dated by the app's clock";
}

// The first result arrives while a second overlay is up, and that overlay is then cancelled:
// the result is stored and becomes the view model's, and the loading state does not stay on.
TEST(CaptureHandOff, ResultDuringACancelledSecondOverlayDoesNotLeaveLoadingOn)
{
    HandOffFixture f;
    QSignalSpy handled(&f.handOff, &CaptureHandOff::resultHandled);
    f.capture();
    f.overlayShown = true;
    f.recognitions.answer(0, QStringLiteral("first"), std::nullopt);
    f.waitForResults(handled, 1);
    f.overlayShown = false;  // Escape on the second overlay
    EXPECT_FALSE(f.model.isLoading());
    EXPECT_EQ(f.model.latexContent(), std::optional<QString>(QStringLiteral("first")));
    EXPECT_TRUE(f.statusBar.calls.isEmpty());  // no popover over the overlay
    EXPECT_EQ(f.latexOfRecords(), QStringList{"first"});
}

TEST(CaptureHandOff, SelectionOutsideEveryScreenIsNotCaptured)
{
    HandOffFixture f;
    EXPECT_FALSE(f.handOff.captureSelection(QRectF(500, 500, 50, 50), frozenScreen()));
    EXPECT_EQ(f.statusBar.calls, QStringList{"closePopover"});
    EXPECT_TRUE(f.recognitions.routes.isEmpty());
}

// With no room left for the record, the snip still copies and shows its text; the lost record
// is logged, and no cut record is left to show up in the history.
TEST(CaptureHandOff, SnipWhoseRecordCannotBeSavedStillGivesItsText)
{
    qputenv("ORBIQUELL_DEBUG_LOG", "1");  // the debug log is where the app reports the lost record
    ASSERT_TRUE(debugLogEnabled()) << "the debug log was read before this test could turn it on";
    HandOffFixture f;
    QSignalSpy handled(&f.handOff, &CaptureHandOff::resultHandled);
    f.capture();
    StderrCapture log;
    {
        FullDisk full(16);  // less than any record
        f.recognitions.answer(0, QStringLiteral("x^2"), std::nullopt);
        f.waitForResults(handled, 1);
    }
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("x^2"));
    EXPECT_EQ(f.statusBar.calls, QStringList{"showResult"});
    EXPECT_TRUE(QDir(f.model.snipsURL()).entryList(QDir::Files | QDir::Hidden).isEmpty());
    EXPECT_TRUE(QTest::qWaitFor([&] { return log.text().contains("Error saving screenshot history: "); }, 20000))
        << log.text().toStdString();
}
