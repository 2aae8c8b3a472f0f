/*
 * Drives the file-to-text screen through real widgets, found by object name and clicked with
 * synthesised mouse events, and checks what is then visible, on the clipboard and on disk. Where a
 * test converts, a reader held by a semaphore stands in for recognition, so progress, cancelling
 * and leaving the screen can be looked at in the middle of a run. Work done on other threads is
 * waited for with the event loop running, never with fixed sleeps. The history folder, the
 * installed models and the last opened folder live outside the view, so a test's starting state
 * depends on them.
 */
#include "FileToTextTestSupport.h"
#include "FullDisk.h"

#include "app/AppViewModel.h"
#include "filetotext/FileToTextControls.h"
#include "filetotext/FileToTextConverter.h"
#include "filetotext/FileToTextHistoryRow.h"
#include "filetotext/FileToTextView.h"
#include "ocr/MathOCRModelManager.h"
#include "platform/FileChooser.h"
#include "platform/Paths.h"
#include "platform/Preferences.h"
#include "platform/WallClock.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFileDialog>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

using namespace FileToTextTestSupport;

namespace {

// Upper bound for a wait, not a delay: qWaitFor returns as soon as its condition holds, so the
// full 30 seconds pass only when something has failed.
constexpr int deadlineMs = 30000;

// Searches the whole tree under the view by type and object name. A miss is recorded with the name
// but doesn't end the test, and null is returned, so a caller that dereferences it at once stops
// right after that message.
template <typename T = QWidget>
T* child(const QWidget& view, const char* name)
{
    T* found = view.findChild<T*>(QLatin1String(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
}

// isVisible() is true only if the ancestors are visible too, so the view must have been shown
// before this can give true.
bool shown(const QWidget& view, const char* name) { return child(view, name)->isVisible(); }

// Gives the whole text even where the label draws a shortened one. The elided type is looked for
// first, quietly, because most names belong to other labels; a name found as neither type fails in
// child().
QString labelText(const QWidget& view, const char* name)
{
    if (auto* elided = view.findChild<FileToTextElidedLabel*>(QLatin1String(name)))
        return elided->fullText();
    return child<QLabel>(view, name)->text();
}

// The event goes through the widget's own handling, so a disabled button ignores it as it would a
// user's click.
void click(QWidget* widget) { QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center()); }

// A page reader the test lets go one page at a time. At the end every page goes on and the runs
// are waited for, cancelled ones too: none may outlive the reader or the application.
struct GatedReader {
    // One permit lets one page through. Permits add up, so a test may release them before the run
    // starts.
    QSemaphore proceed;
    // Raised on the reading thread and polled by the test, hence atomic.
    std::atomic_int calls{0};
    ~GatedReader()
    {
        // Far more permits than the pages of any test here, so no call stays blocked in acquire()
        // and the wait that follows can end. In the other order that wait would hang on a held
        // page.
        proceed.release(1000);
        FileToTextConverter::waitForRunsToEnd();
    }
    FileToTextConverter::PageRecognizer recognizer()
    {
        // Captures this, so the reader must stay where it is and outlive the runs using it. Tests
        // declare it before the view, which is therefore destroyed first.
        return [this](const QImage&) -> OCRResult<QString> {
            // Counted before the gate: calls == 2 means that the second page has been handed over,
            // even while it is still held. The number is that of the call, not of the page, so it
            // goes on rising across runs and shows which run a text came from.
            const int call = ++calls;
            proceed.acquire();
            return QStringLiteral("text of page %1").arg(call);
        };
    }
};

std::shared_ptr<FileToTextConverter> gatedConverter(GatedReader& reader)
{
    FileToTextConverter::Services services;
    services.recognizePage = reader.recognizer();
    services.sendMetric = [](const QString&, int) {};
    return FileToTextConverter::create(services);
}

QString pdfOfPages(const QTemporaryDir& dir, int count, const QString& name)
{
    // The content stream fills a black 50 by 50 square. The gated reader ignores the picture, so
    // the page needs only to be one that can be rendered.
    std::vector<HandPage> pages(size_t(count), HandPage{QStringLiteral("0 0 200 100"), 0, "0 0 0 rg 10 10 50 50 re f"});
    const QString path = dir.filePath(name);
    EXPECT_TRUE(writeFile(path, handWrittenPdf(pages)));
    return path;
}

// Bare file names, without the folder. A folder that doesn't exist gives an empty list, so tests
// may call this after removing it.
QStringList historyFiles()
{
    return QDir(Paths::fileToTextHistoryDir()).entryList({QStringLiteral("*.json")}, QDir::Files);
}

}  // namespace

TEST(FileToTextView, SmallTextsOfTheScreen)
{
    const struct {
        double fraction;
        // Halves round up: 0.125 is 12.5 percent and gives 13%, where rounding to even would give
        // 12%. 0.994 stays at 99%, so 100% isn't shown early, and 1.5 shows that values above one
        // aren't clamped.
        const char* text;
    } percents[] = {{0.125, "13%"}, {0.025, "3%"}, {0, "0%"}, {1, "100%"}, {1.5, "150%"}, {0.994, "99%"}};
    for (const auto& c : percents)
        EXPECT_EQ(FileToTextView::percentText(c.fraction), QLatin1String(c.text)) << c.fraction;

    const struct {
        const char* source;
        // Folders are dropped and just the last extension is replaced, so archive.tar.gz keeps its
        // .tar. A leading dot doesn't start an extension, and a source that leaves no file name,
        // such as "dir/" or "..", falls back to the app's name.
        const char* name;
    } names[] = {{"paper.final.pdf", "paper.final.txt"}, {"scan", "scan.txt"},         {"archive.tar.gz", "archive.tar.txt"},
                 {"", "Orbiquell.txt"},                  {"../../etc/x.pdf", "x.txt"}, {"dir/", "Orbiquell.txt"},
                 {"..", "Orbiquell.txt"},                {".hidden", ".hidden.txt"}};
    for (const auto& c : names)
        EXPECT_EQ(FileToTextView::textFileName(QString::fromUtf8(c.source)), QLatin1String(c.name)) << c.source;

    // Three UTF-16 units but two characters as a reader sees them: the combining accent belongs to
    // the e. Counting with size() would give 3.
    EXPECT_EQ(FileToTextView::characterCountText(QStringLiteral("e\u0301∑")), QStringLiteral("2 characters"));
    // The wording has no singular form.
    EXPECT_EQ(FileToTextView::characterCountText(QStringLiteral("a")), QStringLiteral("1 characters"));
    EXPECT_EQ(FileToTextView::characterCountText(QString(2417, QLatin1Char('x'))), QStringLiteral("2417 characters"));
}

TEST(FileToTextView, ConvertIsOfferedOnlyForAChosenFileAndInstalledModels)
{
    QTemporaryDir dir;
    const QString path = pdfOfPages(dir, 1, QStringLiteral("paper.final.pdf"));
    AppViewModel model(nullptr);
    FileToTextView view(&model, [] {});
    view.show();
    EXPECT_EQ(labelText(view, "fileName"), QStringLiteral("Attach a PDF or image"));
    EXPECT_FALSE(shown(view, "convertButton"));
    EXPECT_TRUE(shown(view, "localOCRMissingPanel"));
    EXPECT_EQ(view.suggestedOutputFileName(), QStringLiteral("Orbiquell.txt"));

    view.selectFile(path);
    EXPECT_EQ(labelText(view, "fileName"), QStringLiteral("paper.final.pdf"));
    EXPECT_EQ(view.suggestedOutputFileName(), QStringLiteral("paper.final.txt"));
    auto* convert = child<QAbstractButton>(view, "convertButton");
    EXPECT_TRUE(convert->isVisible());
    // Without models the button is there but disabled; without a file, as checked above, it isn't
    // shown at all.
    EXPECT_FALSE(convert->isEnabled());
    EXPECT_TRUE(view.isConvertDisabled());
    EXPECT_DOUBLE_EQ(view.convertButtonOpacity(), 0.45);
    // Checks the effect really set on the button, not just the value the view reports.
    EXPECT_DOUBLE_EQ(static_cast<QGraphicsOpacityEffect*>(convert->graphicsEffect())->opacity(), 0.45);

    // Installed elsewhere: the next showing offers it.
    ASSERT_TRUE(Fixtures::installDefaultModels(Paths::mathOCRDir()));
    // The models are looked for again on showing. The button pointer taken earlier is used
    // afterwards, so the same widget has to be updated, not replaced.
    view.hide();
    view.show();
    EXPECT_TRUE(convert->isEnabled());
    EXPECT_DOUBLE_EQ(view.convertButtonOpacity(), 1);
    EXPECT_FALSE(shown(view, "localOCRMissingPanel"));
}

// The panels stand the layout's spacing apart, with or without local OCR installed: every
// wrapped text is as tall as its lines at the width it has, and no gap opens under it.
TEST(FileToTextView, PanelsStandTheirSpacingApartWithAndWithoutLocalOCR)
{
    // The order matters: nothing in the loop uninstalls the models, so the case without them must
    // come first.
    for (bool installed : {false, true}) {
        SCOPED_TRACE(installed ? "local OCR installed" : "no local OCR");
        if (installed)
            ASSERT_TRUE(Fixtures::installDefaultModels(Paths::mathOCRDir()));
        AppViewModel model(nullptr);
        FileToTextView view(&model, [] {});
        view.show();
        QWidget* attach = child(view, "attachPanel");
        ASSERT_NE(attach, nullptr);
        QWidget* column = attach->parentWidget();
        QList<QWidget*> panels;
        for (QObject* o : column->children())
            if (auto* w = qobject_cast<QWidget*>(o); w && w->isVisibleTo(column))
                panels << w;
        // With fewer than two panels the loop over the gaps would check nothing and pass.
        ASSERT_GE(panels.size(), 2);
        EXPECT_EQ(shown(view, "localOCRMissingPanel"), !installed);
        // Positions are zero until the layout has run, so it is waited for before anything is
        // measured.
        QTRY_VERIFY(attach->y() > 0);
        // children() doesn't follow the order on the screen, so the panels are sorted from top to
        // bottom to make neighbours in the list neighbours in the column.
        std::sort(panels.begin(), panels.end(), [](QWidget* a, QWidget* b) { return a->y() < b->y(); });
        // A panel at y 20 with height 50 ends at 70, so the next one has to start at 86.
        for (qsizetype i = 1; i < panels.size(); ++i)
            EXPECT_EQ(panels[i]->y() - (panels[i - 1]->y() + panels[i - 1]->height()), 16)
                << panels[i - 1]->objectName().toStdString() << " then " << panels[i]->objectName().toStdString();
        // A label taller than its text needs would look like a wider gap although the panels
        // themselves are 16 apart.
        for (QLabel* label : column->findChildren<QLabel*>())
            if (label->wordWrap() && label->isVisibleTo(column) && !label->text().isEmpty())
                EXPECT_EQ(label->height(), label->heightForWidth(label->width())) << label->text().toStdString();
    }
}

TEST(FileToTextView, RunCancelFinishAndChooseAgain)
{
    ASSERT_TRUE(Fixtures::installDefaultModels(Paths::mathOCRDir()));
    QTemporaryDir dir;
    const QString path = pdfOfPages(dir, 4, QStringLiteral("notes.pdf"));
    GatedReader reader;
    AppViewModel model(nullptr);
    model.setCurrentView(ViewType::fileToText);
    int popovers = 0;
    FileToTextView view(&model, [&popovers] { ++popovers; }, nullptr, gatedConverter(reader));
    view.show();
    view.presentOpenPanel();
    ASSERT_TRUE(view.openPanel());
    view.openPanel()->selectFile(path);
    // QFileDialog makes accept() protected while QDialog has it public; the call is virtual, so
    // the file dialog's own version still runs.
    static_cast<QDialog*>(view.openPanel())->accept();
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.selectedFilePath() == path; }, deadlineMs));
    EXPECT_EQ(popovers, 1);

    click(child<QWidget>(view, "convertButton"));
    // Checked with no wait: the click itself has to start the run and switch the panels.
    ASSERT_TRUE(view.converter().isRunning());
    EXPECT_TRUE(shown(view, "progressPanel"));
    EXPECT_TRUE(shown(view, "cancelButton"));
    EXPECT_FALSE(shown(view, "resultPanel"));
    EXPECT_FALSE(child<QAbstractButton>(view, "convertButton")->isEnabled());
    // A running conversion disables the button without dimming it; the 0.45 opacity is for a
    // conversion that can't be started.
    EXPECT_DOUBLE_EQ(view.convertButtonOpacity(), 1);
    // The reader holds page 1 at the gate, so this status stays until a permit is released and
    // can't be missed between two polls.
    ASSERT_TRUE(QTest::qWaitFor([&] { return labelText(view, "statusLabel") == QStringLiteral("Reading page 1 of 4…"); }, deadlineMs));
    EXPECT_EQ(labelText(view, "percentLabel"), QStringLiteral("0%"));
    // One permit finishes one page of four, which gives the 25% below.
    reader.proceed.release(1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return labelText(view, "percentLabel") == QStringLiteral("25%"); }, deadlineMs));

    // Back and paperclip do nothing while it runs.
    click(child<QWidget>(view, "backButton"));
    click(child<QWidget>(view, "attachButton"));
    EXPECT_EQ(model.currentView(), ViewType::fileToText);
    EXPECT_FALSE(view.openPanel());

    // Cancelled while page 2 is being read: that page's text is dropped, and the next run reads
    // every page afresh (pages 3 to 6 by the reader's count).
    ASSERT_TRUE(QTest::qWaitFor([&] { return reader.calls == 2; }, deadlineMs));
    click(child<QWidget>(view, "cancelButton"));
    // No wait again: cancelling clears the screen at once, though the reader is still blocked on
    // page 2. The chosen file is kept for another try.
    EXPECT_FALSE(shown(view, "progressPanel"));
    EXPECT_FALSE(shown(view, "errorPanel"));
    EXPECT_FALSE(shown(view, "resultPanel"));
    EXPECT_EQ(view.selectedFilePath(), path);
    // Five permits are needed: one for the abandoned page 2, which still waits at the gate, and
    // four for the next run.
    reader.proceed.release(100);

    click(child<QWidget>(view, "convertButton"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown(view, "resultPanel"); }, deadlineMs));
    // Several pages get a heading each and a blank line between them. A single page gets no
    // heading, as the saving test shows.
    const QString expected = QStringLiteral("--- Page 1 ---\ntext of page 3\n\n--- Page 2 ---\ntext of page 4\n\n"
                                            "--- Page 3 ---\ntext of page 5\n\n--- Page 4 ---\ntext of page 6");
    EXPECT_EQ(child<QTextEdit>(view, "resultText")->toPlainText(), expected);
    // size() counts UTF-16 units, which equals the count of characters here because the text is
    // plain ASCII.
    EXPECT_EQ(labelText(view, "characterCount"), QStringLiteral("%1 characters").arg(expected.size()));
    EXPECT_FALSE(shown(view, "progressPanel"));
    EXPECT_LE(child<QTextEdit>(view, "resultText")->height(), 140);

    // One record, listed first.
    ASSERT_EQ(view.historyItems().size(), 1);
    EXPECT_EQ(view.historyItems().first().sourceName, QStringLiteral("notes.pdf"));
    EXPECT_EQ(view.historyItems().first().text, expected);
    EXPECT_TRUE(shown(view, "historySection"));
    EXPECT_EQ(historyFiles(), QStringList{view.historyItems().first().fileName()});

    // Copy puts the text on the clipboard and shows the checkmark.
    auto* copy = view.findChild<QWidget*>(QStringLiteral("resultPanel"))->findChild<FileToTextCopyIconButton*>();
    ASSERT_TRUE(copy);
    click(copy);
    EXPECT_EQ(QApplication::clipboard()->text(), expected);
    EXPECT_TRUE(copy->isCopied());
    // The checkmark goes away by itself, with no further click.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !copy->isCopied(); }, deadlineMs));

    // Choosing the file again clears the result.
    view.selectFile(path);
    EXPECT_FALSE(shown(view, "resultPanel"));
    EXPECT_FALSE(view.converter().output().has_value());
    EXPECT_TRUE(child<QAbstractButton>(view, "convertButton")->isEnabled());

    // Back works again.
    click(child<QWidget>(view, "backButton"));
    EXPECT_EQ(model.currentView(), ViewType::history);
}

TEST(FileToTextView, SavingTheResultWritesItAndAFailedSaveIsShown)
{
    ASSERT_TRUE(Fixtures::installDefaultModels(Paths::mathOCRDir()));
    QTemporaryDir dir;
    const QString path = pdfOfPages(dir, 1, QStringLiteral("one.pdf"));
    GatedReader reader;
    // More permits than pages, given in advance: this run never stops at the gate.
    reader.proceed.release(10);
    AppViewModel model(nullptr);
    FileToTextView view(&model, [] {}, nullptr, gatedConverter(reader));
    view.show();
    view.selectFile(path);
    view.convertSelectedFile();
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown(view, "resultPanel"); }, deadlineMs));

    click(view.findChild<QWidget*>(QStringLiteral("resultPanel"))->findChild<FileToTextDownloadButton*>());
    ASSERT_TRUE(view.savePanel());
    EXPECT_EQ(view.savePanel()->findChild<QLineEdit*>()->text(), QStringLiteral("one.txt"));
    const QString target = dir.filePath(QStringLiteral("saved.txt"));
    view.savePanel()->selectFile(target);
    static_cast<QDialog*>(view.savePanel())->accept();
    QFile saved(target);
    ASSERT_TRUE(QTest::qWaitFor([&] { return saved.exists(); }, deadlineMs));
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(saved.readAll()), QStringLiteral("text of page 1"));
    EXPECT_FALSE(shown(view, "errorPanel"));

    {
        // Lives until the end of the block, which waits for the error panel, so the save has
        // already failed when this object goes.
        FullDisk full(4);
        view.saveOutput(*view.converter().output());
        ASSERT_TRUE(QTest::qWaitFor([&] { return bool(view.savePanel()); }, deadlineMs));
        view.savePanel()->selectFile(dir.filePath(QStringLiteral("second.txt")));
        static_cast<QDialog*>(view.savePanel())->accept();
        ASSERT_TRUE(QTest::qWaitFor([&] { return shown(view, "errorPanel"); }, deadlineMs));
    }
    // Just the beginning is compared, since the reason after it may differ between systems.
    EXPECT_TRUE(labelText(view, "errorMessage").startsWith(QStringLiteral("Could not save file: ")))
        << labelText(view, "errorMessage").toStdString();
    // A failed save keeps the result on the screen, so the user can try again.
    EXPECT_TRUE(shown(view, "resultPanel"));
    EXPECT_LT(child<QWidget>(view, "errorPanel")->y(), child<QWidget>(view, "resultPanel")->y());
}

TEST(FileToTextView, HistoryListShowsCopiesDownloadsAndDeletesRecords)
{
    const QString folder = Paths::fileToTextHistoryDir();
    // Records left from before would upset the exact row counts below.
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    AppViewModel model(nullptr);
    {
        FileToTextView empty(&model, [] {});
        empty.show();
        EXPECT_FALSE(shown(empty, "historySection"));
    }
    // Both records have the same source name, so they must be stored under different file names.
    // Their times are two days apart, which leaves no doubt about the newest-first order.
    const auto older = FileToTextHistoryStore::save(folder, QStringLiteral("report.final.pdf"), QStringLiteral("older text"),
                                                    WallClock::now().addDays(-2));
    const auto newer = FileToTextHistoryStore::save(folder, QStringLiteral("report.final.pdf"), QStringLiteral("newer text"),
                                                    WallClock::now());
    ASSERT_TRUE(older && newer);

    FileToTextView view(&model, [] {});
    view.show();
    // Read off the main thread (opening the screen waits for no record): listed once read.
    EXPECT_TRUE(view.historyItems().isEmpty());
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown(view, "historySection"); }, deadlineMs));
    auto rows = view.findChild<FileToTextHistoryList*>()->rows();
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0]->item().id, newer->id);
    EXPECT_EQ(rows[1]->item().id, older->id);
    EXPECT_EQ(rows[0]->findChild<FileToTextElidedLabel*>(QStringLiteral("sourceName"))->fullText(),
              QStringLiteral("report.final.pdf"));
    EXPECT_EQ(rows[0]->findChild<QLabel*>(QStringLiteral("timestamp"))->text(),
              FileToTextHistoryRow::timestampText(newer->timestamp));

    // Taken from the second row, so copying "older text" proves that the menu acts on its own row
    // and not on the first. The titles are checked before the actions are used by index.
    QMenu* menu = rows[1]->makeContextMenu();
    QStringList titles;
    for (QAction* action : menu->actions())
        titles << action->text();
    EXPECT_EQ(titles, (QStringList{QStringLiteral("Copy text"), QStringLiteral("Download .txt"), QStringLiteral("Delete")}));
    menu->actions()[0]->trigger();
    EXPECT_TRUE(QTest::qWaitFor([] { return QApplication::clipboard()->text() == QStringLiteral("older text"); }, deadlineMs));

    menu->actions()[1]->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return bool(view.savePanel()); }, deadlineMs));
    EXPECT_EQ(view.savePanel()->findChild<QLineEdit*>()->text(), QStringLiteral("report.final.txt"));
    // Closes the panel without saving, so no file is written.
    view.savePanel()->reject();

    menu->actions()[2]->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.historyItems().size() == 1; }, deadlineMs));
    EXPECT_EQ(historyFiles(), QStringList{newer->fileName()});
    // Fetched again because the rows held from before the deletion may no longer exist.
    rows = view.findChild<FileToTextHistoryList*>()->rows();
    ASSERT_EQ(rows.size(), 1);
    view.deleteHistoryItem(rows[0]->item());
    EXPECT_FALSE(shown(view, "historySection"));
    EXPECT_TRUE(historyFiles().isEmpty());
}

// The screen may be dropped while its conversion runs (a snip switches screens): the run
// still ends and its record is written.
TEST(FileToTextView, AConversionOutlivesItsScreenAndIsStillRecorded)
{
    ASSERT_TRUE(Fixtures::installDefaultModels(Paths::mathOCRDir()));
    // The folder isn't made again here, so the app has to create it for the record to be written.
    QDir(Paths::fileToTextHistoryDir()).removeRecursively();
    AppViewModel model(nullptr);
    QTemporaryDir dir;
    const QString path = pdfOfPages(dir, 2, QStringLiteral("left.pdf"));
    GatedReader reader;
    {
        // The test keeps no pointer to the converter, so once the view is gone nothing here keeps
        // the run alive.
        FileToTextView view(&model, [] {}, nullptr, gatedConverter(reader));
        view.show();
        view.selectFile(path);
        view.convertSelectedFile();
        // Page 1 is held at the gate when the block ends, so the view is destroyed while its run
        // is unfinished.
        ASSERT_TRUE(QTest::qWaitFor([&] { return reader.calls == 1; }, deadlineMs));
    }
    reader.proceed.release(2);
    ASSERT_TRUE(QTest::qWaitFor([] { return historyFiles().size() == 1; }, deadlineMs));
    const auto items = FileToTextHistoryStore::load(Paths::fileToTextHistoryDir());
    ASSERT_TRUE(items && items->size() == 1);
    EXPECT_EQ(items->first().sourceName, QStringLiteral("left.pdf"));
    EXPECT_LE(qAbs(items->first().timestamp.secsTo(WallClock::now())), 60) << "dated by the app's clock";
}

namespace {

// Columns of `image` holding any pixel that differs from its top-left (background) pixel.
int inkColumns(const QImage& image)
{
    // RGB32 has no transparency, so pixels are compared by colour alone.
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    const QRgb background = rgb.pixel(0, 0);
    int columns = 0;
    for (int x = 0; x < rgb.width(); ++x) {
        for (int y = 0; y < rgb.height(); ++y) {
            if (rgb.pixel(x, y) != background) {
                ++columns;
                // One differing pixel is enough for a column: a stroke 2 pixels wide and 10 tall
                // adds 2, not 20.
                break;
            }
        }
    }
    return columns;
}

// Looks for pure red, the colour the test picture is filled with; a blended or nearly red pixel
// doesn't count.
bool hasRedPixel(const QImage& image)
{
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < rgb.height(); ++y)
        for (int x = 0; x < rgb.width(); ++x)
            if (QColor(rgb.pixel(x, y)) == QColor(Qt::red))
                return true;
    return false;
}

}  // namespace

// File names and stored record names are the user's: they are drawn as the characters they
// are, never as markup (a name that is an image tag shows no image).
TEST(FileToTextView, NamesAreDrawnAsPlainText)
{
    QTemporaryDir dir;
    QImage red(40, 20, QImage::Format_RGB32);
    red.fill(Qt::red);
    const QString redPath = dir.filePath(QStringLiteral("red.png"));
    // The picture must really exist: if the name were taken as markup, the image tag would load it
    // and red would appear.
    ASSERT_TRUE(red.save(redPath));
    const QString folder = Paths::fileToTextHistoryDir();
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    AppViewModel model(nullptr);

    const QString names[] = {QStringLiteral("a<b>c</b>d.pdf"), QStringLiteral("<img src=\"%1\">").arg(redPath),
                             QStringLiteral("<h1>big</h1>.png")};
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        const auto record = FileToTextHistoryStore::save(folder, name, QStringLiteral("text"), QDateTime::currentDateTimeUtc());
        ASSERT_TRUE(record);
        const QString path = dir.filePath(QStringLiteral("chosen.pdf"));
        FileToTextView view(&model, [] {});
        view.resize(550, 450);
        view.show();
        view.selectFile(path);  // the name label only; the file need not exist for that
        auto* list = view.findChild<FileToTextHistoryList*>();
        ASSERT_TRUE(QTest::qWaitFor([&] { return list->rows().size() == 1; }, deadlineMs));
        // Set once the screen has settled (its history is read off the main thread meanwhile).
        auto* chosen = child<FileToTextElidedLabel>(view, "fileName");
        // Set on the label directly because these names contain slashes, which a path would treat
        // as folder separators.
        chosen->setFullText(name);
        auto* stored = list->rows()[0]->findChild<FileToTextElidedLabel*>(QStringLiteral("sourceName"));
        ASSERT_TRUE(stored);

        for (FileToTextElidedLabel* label : {chosen, stored}) {
            // Wide enough that nothing is elided; a shortened name would differ from the reference
            // for reasons unrelated to markup.
            label->resize(2000, label->sizeHint().height());
            QLabel reference;
            // A plain QLabel guesses the format and would treat such names as rich text, so the
            // reference is told not to. Font, palette and size are copied to make the drawings
            // comparable.
            reference.setTextFormat(Qt::PlainText);
            reference.setFont(label->font());
            reference.setPalette(label->palette());
            reference.setText(name);
            reference.resize(label->size());
            const QImage drawn = label->grab().toImage();
            // Two blank drawings would agree with each other, so some ink is required first.
            ASSERT_GT(inkColumns(drawn), 0);
            EXPECT_FALSE(hasRedPixel(drawn));
            EXPECT_EQ(inkColumns(drawn), inkColumns(reference.grab().toImage()));
            EXPECT_EQ(label->text(), name);
        }
        // Leaves the folder empty for the next name, whose pass waits for exactly one row.
        QFile::remove(QDir(folder).filePath(record->fileName()));
    }
}

// The open panel starts in the user's home, later in the folder of the file last opened (home
// again once that folder is gone), and lists PDFs and the common picture types only.
TEST(FileToTextView, OpenPanelStartsAtHomeOrTheLastFolderWithTheAcceptedTypes)
{
    QTemporaryDir dir;
    const QString path = pdfOfPages(dir, 1, QStringLiteral("one.pdf"));
    AppViewModel model(nullptr);
    model.setCurrentView(ViewType::fileToText);
    FileToTextView view(&model, [] {}, nullptr);
    view.show();

    view.presentOpenPanel();
    ASSERT_TRUE(view.openPanel());
    EXPECT_EQ(view.openPanel()->directory().absolutePath(), QDir(QDir::homePath()).absolutePath());
    const QString filter = view.openPanel()->nameFilters().value(0);
    // A pattern must be followed by a space or the closing bracket, so that a longer extension
    // beginning with the same letters doesn't count as a match.
    for (const char* listed : {"*.pdf", "*.PDF", "*.png", "*.jpg", "*.jpeg", "*.tiff", "*.bmp"})
        EXPECT_TRUE(filter.contains(QString::fromLatin1(listed) + QLatin1Char(' ')) || filter.contains(QString::fromLatin1(listed) + QLatin1Char(')')))
            << listed;
    for (const char* exotic : {"*.ico", "*.xpm", "*.pbm", "*.cur", "*.icns", "*.svg"})
        EXPECT_FALSE(filter.contains(QString::fromLatin1(exotic))) << exotic;
    view.openPanel()->selectFile(path);
    static_cast<QDialog*>(view.openPanel())->accept();
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.selectedFilePath() == path; }, deadlineMs));

    view.presentOpenPanel();
    ASSERT_TRUE(view.openPanel());
    EXPECT_EQ(view.openPanel()->directory().absolutePath(), QDir(dir.path()).absolutePath());
    static_cast<QDialog*>(view.openPanel())->reject();
    // The closed panel goes away through the event loop, so its end is waited for before the
    // folder is removed.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view.openPanel(); }, deadlineMs));

    ASSERT_TRUE(dir.remove());
    // The remembered folder is still in the preferences but no longer on disk, so the stored value
    // alone must not decide.
    EXPECT_EQ(FileChooser::startFolder(QString::fromLatin1(PrefKey::fileToTextOpenFolder)), QDir::homePath());
}
