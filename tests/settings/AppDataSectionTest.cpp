/*
 * Exercises the settings section that shows how much storage the app's data uses and lets the user
 * delete it. The tests write real files below the app's folders, show the section, wait for its
 * background size computation to be published, and compare the row texts. Deletes go through the
 * two-click buttons, after which both the rows and the disk are checked. The Ollama rows get their
 * models from a local HTTP server named by an environment variable, which has to be set before the
 * section is shown.
 */
#include "settings/AppDataSection.h"
#include "settings/ByteCountText.h"
#include "settings/OllamaModelRows.h"
#include "settings/SettingsButtons.h"

#include "FakeHttpServer.h"
#include "SettingsTestSupport.h"
#include "Fixtures.h"
#include "TestEnvironment.h"
#include "kit/ElidedLabel.h"
#include "kit/SymbolIcon.h"
#include "ocr/MathOCRModelManager.h"
#include "ocr/OCRAssetsDownloadManager.h"
#include "settings/AppDataStore.h"
#include "platform/Paths.h"
#include "platform/Preferences.h"

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <sys/stat.h>

using Row = AppDataSection::Row;

namespace {

// Uses the same paths as the app's own code, so files the tests write there are the ones the
// section counts.
AppDataSection::Folders folders()
{
    return {Paths::dataRoot(), Paths::snipsDir(), Paths::fileToTextHistoryDir()};
}

// Waits for the next computation to be on screen.
bool waitForSizes(AppDataSection& section, const std::function<void()>& action)
{
    // Connected before the action runs. wait() counts signals that arrive while it is waiting, so
    // this relies on the sizes being published later from the event loop and not inside the action
    // itself.
    QSignalSpy published(&section, &AppDataSection::sizesPublished);
    action();
    return published.wait(20000);
}

// The first click only arms the button and the second one deletes, after which the button must
// leave its confirming state at once. Sizes are published later, which is why callers wrap this in
// waitForSizes.
void confirmDelete(DeleteButton* button)
{
    button->click();
    ASSERT_TRUE(button->isConfirming());
    button->click();
    EXPECT_FALSE(button->isConfirming());
}

}  // namespace

// Before the first computation every row says so; afterwards each shows its own folder, and
// each delete takes only what its row names.
TEST(AppDataSection, RowsCountTheirFoldersAndEachDeleteTakesOnlyItsOwnData)
{
    // Points the Ollama rows at a loopback port set for the test, so that models of a server
    // running on the machine do not appear.
    qputenv("ORBIQUELL_OLLAMA_BASE", "http://127.0.0.1:9");
    const QString outside = TestEnvironment::root() + QStringLiteral("/outside");
    writeTestFile(outside + QStringLiteral("/mine.json"), 10);
    const QString snips = Paths::snipsDir();
    // writeTestFile returns the size the rows are expected to count for the file. It is kept for
    // files that belong in a total and ignored for those that must be left out.
    const qint64 snip = writeTestFile(snips + QStringLiteral("/screenshot_1.json"), 3000);
    writeTestFile(snips + QStringLiteral("/picture.png"), 4000);
    // In a subfolder and with an upper-case extension, so the count must go into folders and
    // ignore case.
    const qint64 nested = writeTestFile(snips + QStringLiteral("/old/screenshot_0.JSON"), 2000);
    ASSERT_TRUE(QFile::link(outside + QStringLiteral("/mine.json"), snips + QStringLiteral("/link.json")));
    const qint64 chat = writeTestFile(Paths::chatHistoryDir() + QStringLiteral("/a.json"), 100) +
        writeTestFile(Paths::chatHistoryDir() + QStringLiteral("/sub/b.json"), 100);
    const qint64 converted = writeTestFile(Paths::fileToTextHistoryDir() + QStringLiteral("/c.json"), 100);
    // A link to a whole folder. If the count followed it, mine.json would make the chats three
    // items instead of two.
    ASSERT_TRUE(QFile::link(outside, Paths::chatHistoryDir() + QStringLiteral("/out")));

    AppDataSection section(folders(), nullptr);
    // The section has not been shown yet, so no computation has run and the rows hold their
    // placeholder texts.
    EXPECT_EQ(section.rowText(Row::snips), QStringLiteral("0 items | Calculating... "));
    EXPECT_EQ(section.rowText(Row::localOCR), QStringLiteral("Calculating..."));
    ASSERT_TRUE(waitForSizes(section, [&] { section.show(); }));
    // Two items: screenshot_1.json and the nested screenshot_0.JSON. The picture has the wrong
    // extension and link.json is a link, so neither adds to the count or the size.
    EXPECT_EQ(section.rowText(Row::snips), QStringLiteral("2 items | ") + byteCountText(snip + nested) + ' ');
    EXPECT_EQ(section.rowText(Row::chats), QStringLiteral("2 items | ") + byteCountText(chat) + ' ');
    EXPECT_EQ(section.rowText(Row::fileToText), QStringLiteral("1 items | ") + byteCountText(converted) + ' ');
    EXPECT_EQ(section.rowText(Row::localOCR), byteCountText(0));

    // Snips: the records directly in the folder go; the nested one, the picture and the file
    // behind the link stay.
    ASSERT_TRUE(waitForSizes(section, [&] { confirmDelete(section.deleteButton(Row::snips)); }));
    // The nested record is still counted although the delete leaves it, so the row goes to one
    // item and not to zero.
    EXPECT_EQ(section.rowText(Row::snips), QStringLiteral("1 items | ") + byteCountText(nested) + ' ');
    EXPECT_FALSE(QFile::exists(snips + QStringLiteral("/screenshot_1.json")));
    EXPECT_TRUE(QFile::exists(snips + QStringLiteral("/picture.png")));
    EXPECT_TRUE(QFile::exists(outside + QStringLiteral("/mine.json")));
    // The chats row must be unchanged by a delete in another row.
    EXPECT_EQ(section.rowText(Row::chats), QStringLiteral("2 items | ") + byteCountText(chat) + ' ');

    // Chats: the whole folder; the link in it goes, the folder it points to stays.
    ASSERT_TRUE(waitForSizes(section, [&] { confirmDelete(section.deleteButton(Row::chats)); }));
    EXPECT_FALSE(QFileInfo::exists(Paths::chatHistoryDir()));
    EXPECT_TRUE(QFile::exists(outside + QStringLiteral("/mine.json")));
    EXPECT_EQ(section.rowText(Row::chats), QStringLiteral("0 items | ") + byteCountText(0) + ' ');

    // File to text, also when its folder is missing (it is made again, empty).
    ASSERT_TRUE(waitForSizes(section, [&] { confirmDelete(section.deleteButton(Row::fileToText)); }));
    EXPECT_EQ(QDir(Paths::fileToTextHistoryDir()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList());
    // Takes the folder itself away, so the next delete starts from a missing path. It must still
    // publish sizes and leave an empty folder behind.
    ASSERT_TRUE(QDir(Paths::fileToTextHistoryDir()).removeRecursively());
    ASSERT_TRUE(waitForSizes(section, [&] { confirmDelete(section.deleteButton(Row::fileToText)); }));
    EXPECT_TRUE(QFileInfo(Paths::fileToTextHistoryDir()).isDir());
}

// The models' size is everything in both model folders; deleting them switches local OCR off.
TEST(AppDataSection, LocalOCRRowSizesTheModelsAndItsDeleteTurnsLocalOCROff)
{
    qputenv("ORBIQUELL_OLLAMA_BASE", "http://127.0.0.1:9");
    const MathOCRModelManager& models = MathOCRModelManager::shared();
    ASSERT_TRUE(Fixtures::installDefaultModels(models.modelRoot()));
    // Not a model file, yet it lies in a model folder and therefore counts towards the row and
    // goes with the delete.
    const qint64 extra = writeTestFile(models.detectorDirectory() + QStringLiteral("/notes.txt"), 5000);
    // A download cut short left its staging folder: "Delete" takes it too.
    writeTestFile(models.stagingRoot() + QStringLiteral("/pix2text-mfr-1.5/encoder_model.onnx"), 5000);
    // Switched on beforehand, so that the check at the end sees a change made by the delete.
    Preferences::shared().setValue(QString::fromLatin1(PrefKey::useLocalOCR), true);

    AppDataSection section(folders(), nullptr);
    ASSERT_TRUE(waitForSizes(section, [&] { section.show(); }));
    const QString installed = section.rowText(Row::localOCR);
    // Neither nothing nor the extra file alone: the installed models themselves must be part of
    // the figure.
    EXPECT_NE(installed, byteCountText(0));
    EXPECT_NE(installed, byteCountText(extra));

    ASSERT_TRUE(waitForSizes(section, [&] { confirmDelete(section.deleteButton(Row::localOCR)); }));
    EXPECT_EQ(section.rowText(Row::localOCR), byteCountText(0));
    EXPECT_FALSE(models.assetsAvailability().formulaRecognizer.isDownloaded());
    EXPECT_FALSE(QFileInfo::exists(models.stagingRoot()));
    // The fallback is true, so this passes only if false was really stored; a removed setting
    // would read as true.
    EXPECT_FALSE(Preferences::shared().boolValue(QString::fromLatin1(PrefKey::useLocalOCR), true));
}

// Models installed while the section is open (the guide's install in the same settings session)
// show their size once the installation ends, without the section being shown again.
TEST(AppDataSection, LocalOCRSizeIsReadAgainWhenAnInstallationEnds)
{
    qputenv("ORBIQUELL_OLLAMA_BASE", "http://127.0.0.1:9");
    FakeHttpServer repository;
    // Sends the downloads to the local server. It is set before the download starts, and the base
    // ends in a slash.
    qputenv("ORBIQUELL_MODEL_REPOSITORY_BASE", (repository.baseUrl() + "/").toUtf8());
    // Publishes one fixture file under the address the downloader asks for, such as
    // /pix2text-mfr-1.5/resolve/main/tokenizer.json. The folder names in the fixtures are shorter
    // than the model names, hence the separate arguments.
    const auto serve = [&](const QString& model, const QString& folder, const QString& file) {
        QFile f(Fixtures::dir() + "/" + folder + "/" + file);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        FakeResponse response;
        response.body = f.readAll();
        repository.route("GET", ("/" + model + "/resolve/main/" + file).toUtf8(), response);
    };
    for (const char* file : {"decoder_model.onnx", "encoder_model.onnx", "tokenizer.json"})
        serve("pix2text-mfr-1.5", "mfr", file);
    serve("pix2text-mfd-1.5", "mfd", "pix2text-mfd-1.5.onnx");

    AppDataSection section(folders(), nullptr);
    ASSERT_TRUE(waitForSizes(section, [&] { section.show(); }));
    // Starting from zero makes sure the later figure comes from this installation.
    ASSERT_EQ(section.rowText(Row::localOCR), byteCountText(0));

    OCRAssetsDownloadManager& downloads = OCRAssetsDownloadManager::shared();
    downloads.startDownload();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !downloads.isDownloading(); }, 60000));
    ASSERT_TRUE(downloads.didSucceed()) << downloads.lastStatus().value_or(QString()).toStdString();
    const MathOCRModelManager& models = MathOCRModelManager::shared();
    // The expected text is worked out from the disk after the download, with both model folders
    // added up, so it does not depend on the sizes of the fixture files.
    const QString installed = byteCountText(AppDataStore::allocatedSize(models.recognizerDirectory())
                                            + AppDataStore::allocatedSize(models.detectorDirectory()));
    ASSERT_NE(installed, byteCountText(0));
    // Polls because the new size is computed after the download has ended. The section is not
    // shown again, so the end of the installation must have started that computation.
    EXPECT_TRUE(QTest::qWaitFor([&] { return section.rowText(Row::localOCR) == installed; }, 20000))
        << section.rowText(Row::localOCR).toStdString() << " instead of " << installed.toStdString();
}

// One tap shows "Delete"; without a second one the button returns to the trash symbol and
// nothing is deleted. Each row's button is its own.
TEST(AppDataSection, DeleteButtonReturnsToIdleWithoutASecondTap)
{
    qputenv("ORBIQUELL_OLLAMA_BASE", "http://127.0.0.1:9");
    writeTestFile(Paths::snipsDir() + QStringLiteral("/screenshot_2.json"), 10);
    AppDataSection section(folders(), nullptr);
    DeleteButton* snips = section.deleteButton(Row::snips);
    snips->click();
    EXPECT_TRUE(snips->isConfirming());
    EXPECT_FALSE(section.deleteButton(Row::chats)->isConfirming());
    // The label appears after the button has begun to widen, so it is waited for and not checked
    // at once.
    QTRY_VERIFY_WITH_TIMEOUT(snips->isLabelVisible(), 5000);
    // Waits the button's own time limit plus 5 seconds of slack for slow machines.
    QTRY_VERIFY_WITH_TIMEOUT(!snips->isConfirming(), DeleteButton::confirmTimeoutMs + 5000);
    // The state changes first and the width follows, so the collapsed width needs a wait of its
    // own.
    QTRY_COMPARE_WITH_TIMEOUT(snips->buttonWidth(), qreal(ExpandingButton::collapsedWidth), 5000);
    EXPECT_TRUE(QFile::exists(Paths::snipsDir() + QStringLiteral("/screenshot_2.json")));
}

// The Ollama rows list what the server reports; the button shows the remove command, then
// copies exactly that to the clipboard, and falls back after 10 s.
TEST(AppDataSection, OllamaRowsListTheServersModelsAndCopyTheirRemoveCommand)
{
    FakeHttpServer ollama;
    qputenv("ORBIQUELL_OLLAMA_BASE", ollama.baseUrl().toUtf8());
    // Builds one model entry as the server would list it. The first arg call fills both places of
    // %1 and the second fills the size.
    auto entry = [](const char* name, qint64 size) {
        return QStringLiteral(R"({"name":"%1","model":"%1","modified_at":"2024-05-01T10:00:00Z","size":%2,)"
                              R"("digest":"d","details":{"parent_model":"","format":"gguf","family":"llama",)"
                              R"("families":["llama"],"parameter_size":"7B","quantization_level":"Q4_0"}})")
            .arg(QString::fromUtf8(name))
            .arg(size);
    };
    ollama.route("GET", "/api/tags",
                 FakeResponse::json((QStringLiteral(R"({"models":[)") + entry("mistral:latest", 4'100'000'000) + ',' +
                                     entry("qwen2:0.5b", 352'000'000) + ',' + entry("bad;name", 1000) + "]}")
                                        .toUtf8()));

    AppDataSection section(folders(), nullptr);
    section.show();
    OllamaModelRows* rows = section.ollamaRows();
    // The reply has not been handled yet, so the summary starts at zero items without a
    // placeholder text.
    EXPECT_EQ(rows->summaryText(), QStringLiteral("0 items | ") + byteCountText(0) + ' ');
    QTRY_COMPARE_WITH_TIMEOUT(rows->models().size(), 3, 20000);
    // 4,100,000,000 + 352,000,000 + 1,000 = 4,452,001,000 bytes. The model with the odd name is
    // counted like the others.
    EXPECT_EQ(rows->summaryText(), QStringLiteral("3 items | ") + byteCountText(4'452'001'000) + ' ');
    // The ":latest" tag is left out because it is the default, while any other tag, such as
    // ":0.5b", is kept. The rows follow the server's order, which the button indexes below rely
    // on.
    const QList<QPair<QString, QString>> expected = {
        {QStringLiteral("  • mistral"), byteCountText(4'100'000'000)},
        {QStringLiteral("  • qwen2:0.5b"), byteCountText(352'000'000)},
        {QStringLiteral("  • bad;name"), byteCountText(1000)},
    };
    EXPECT_EQ(rows->rowTexts(), expected);

    OllamaDeleteButton* mistral = rows->deleteButtons().at(0);
    EXPECT_EQ(mistral->modelName(), QStringLiteral("mistral:latest"));
    // A known text on the clipboard shows that the first click reveals the command without copying
    // it.
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    EXPECT_EQ(mistral->iconButton()->symbol(), QStringLiteral("trash"));
    mistral->iconButton()->click();
    EXPECT_TRUE(mistral->commandLabel()->isVisibleTo(&section));
    // The label may shorten what it draws to fit the row, so the full text is read instead of the
    // visible one.
    EXPECT_EQ(static_cast<ElidedLabel*>(mistral->commandLabel())->fullText(), QStringLiteral("ollama rm mistral"));
    EXPECT_EQ(mistral->iconButton()->symbol(), QStringLiteral("doc.on.doc"));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("before"));
    mistral->iconButton()->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("ollama rm mistral"));
    EXPECT_EQ(mistral->iconButton()->symbol(), QStringLiteral("checkmark.circle.fill"));
    // After the reset the button must be back at its first step, with the trash symbol and the
    // command hidden.
    QTRY_VERIFY_WITH_TIMEOUT(!mistral->isConfirming(), OllamaDeleteButton::resetMs + 5000);
    EXPECT_EQ(mistral->iconButton()->symbol(), QStringLiteral("trash"));
    EXPECT_FALSE(mistral->commandLabel()->isVisibleTo(&section));

    // A reported name that could run something offers no command at all.
    OllamaDeleteButton* bad = rows->deleteButtons().at(2);
    bad->iconButton()->click();
    EXPECT_FALSE(bad->isConfirming());
    // The semicolon in the name would end the command in a shell and start another, so the command
    // stays empty and the click does not arm the button.
    EXPECT_EQ(bad->command(), QString());
}

// Without an answering server the summary row stays, with nothing under it.
TEST(AppDataSection, NoOllamaServerLeavesOnlyTheSummaryRow)
{
    FakeHttpServer ollama;
    qputenv("ORBIQUELL_OLLAMA_BASE", ollama.baseUrl().toUtf8());
    // The entry has a name but none of the other fields, and the test expects such a reply to give
    // no models.
    ollama.route("GET", "/api/tags", FakeResponse::json(R"({"models":[{"name":"x"}]})"));
    AppDataSection section(folders(), nullptr);
    // The rows look the same before and after this reply, so the signal is the sign that it has
    // been handled. Without waiting for it the checks would pass on the starting state.
    QSignalSpy answered(section.ollamaRows(), &OllamaModelRows::modelsChanged);
    section.show();
    ASSERT_TRUE(answered.wait(20000));
    EXPECT_EQ(section.ollamaRows()->summaryText(), QStringLiteral("0 items | ") + byteCountText(0) + ' ');
    EXPECT_TRUE(section.ollamaRows()->rowTexts().isEmpty());
}
