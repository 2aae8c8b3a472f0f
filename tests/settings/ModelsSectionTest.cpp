/*
 * Drives the model settings widgets the way a user would: it clicks switches and buttons, then
 * checks labels, stored preferences and opened guides. Preferences, model files and the download
 * manager are process-wide singletons, and server addresses come from environment variables, so
 * state outlives a test case. Tests that depend on this state therefore set it before they build a
 * widget, because widgets may read it when built or shown. Ollama and the model repository are
 * replaced by servers on loopback. Effects expected inside a call are checked directly, while
 * those that need the event loop, a server or a timer go through the waiting macros.
 */
#include "kit/Palette.h"
#include "kit/ToggleSwitch.h"
#include "ocr/MathOCRModelManager.h"
#include "ocr/OCRAssetsDownloadManager.h"
#include "platform/NotificationCenter.h"
#include "platform/Preferences.h"
#include "settings/GuideCards.h"
#include "settings/LocalOCRSettings.h"
#include "settings/ModelInfoView.h"
#include "settings/ModelRow.h"
#include "settings/ModelsSection.h"
#include "settings/OCRInfoView.h"
#include "settings/SettingsButtons.h"

#include "FakeHttpServer.h"
#include "Fixtures.h"
#include "SettingsTestSupport.h"

#include <QClipboard>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace {

Preferences& prefs() { return Preferences::shared(); }
// A missing key reads as false, so a false result does not tell "stored as off" from "never
// stored".
bool pref(const char* key) { return prefs().boolValue(QString::fromLatin1(key), false); }
void setPref(const char* key, const QVariant& value) { prefs().setValue(QString::fromLatin1(key), value); }

// Which model files are in place.
enum class Files { none, recognizerOnly, both };

// Builds the state from scratch on disk. The ASSERT inside only leaves this helper: the test is
// marked as failed, but the caller goes on running.
void installFiles(Files files)
{
    MathOCRModelManager& manager = MathOCRModelManager::shared();
    // Starts from an empty folder so that files from an earlier case cannot make a mode look
    // ready.
    QDir(manager.modelRoot()).removeRecursively();
    if (files == Files::none)
        return;
    ASSERT_TRUE(Fixtures::installDefaultModels(manager.modelRoot()));
    // The fixture installs both models, so the recogniser-only state is reached by deleting the
    // detector again.
    if (files == Files::recognizerOnly)
        QDir(manager.detectorDirectory()).removeRecursively();
}

// The local Ollama server on loopback: its model list and its answer to the test request.
struct OllamaFake {
    // Lives as long as the fake, so the fake has to be declared before the section that talks to
    // it and is then destroyed after it.
    FakeHttpServer server;
    OllamaFake(const QByteArray& tags, int generateStatus = 200)
    {
        // The port belongs to this server instance, so the variable is set anew for each fake. It
        // is not cleared on destruction, and a later test that needs another address must set its
        // own.
        qputenv("ORBIQUELL_OLLAMA_BASE", server.baseUrl().toUtf8());
        server.route("GET", "/api/tags", FakeResponse::json(tags));
        // The body is the same for every status, so a run with 500 differs from a good one by the
        // HTTP status alone.
        server.route("POST", "/api/generate", FakeResponse::json(R"({"response":"Hello","done":true})", generateStatus));
    }
};

// Writes the model list by hand in the shape the server returns. Names go in unescaped, so they
// must not contain quotes or backslashes. An empty list gives {"models":[]}, a valid answer with
// no models.
QByteArray tagsOf(const QStringList& names)
{
    QByteArray models;
    for (const QString& name : names) {
        // The comma is written before the second and later entries only, which keeps the JSON
        // valid for one name or none.
        if (!models.isEmpty())
            models += ',';
        models += R"({"name":")" + name.toUtf8() + R"(","model":")" + name.toUtf8() +
                  R"(","modified_at":"2024-01-01T00:00:00Z","size":1000,"digest":"d","details":{"parent_model":"","format":"gguf","family":"llama","families":["llama"],"parameter_size":"7B","quantization_level":"Q4"}})";
    }
    return R"({"models":[)" + models + "]}";
}

// Removes the keys instead of storing false, because a missing mode and a stored one are read
// differently. Only these four keys are cleared; others keep their value between tests.
void resetPreferences()
{
    for (const char* key : {PrefKey::useLocalOCR, PrefKey::useLocalLLM, PrefKey::localOCRMode, PrefKey::useLocalOCRTextRecognition})
        prefs().remove(QString::fromLatin1(key));
}

// Fresh preferences with `mode` stored, and the model files `files` in place.
void startWith(Files files, const QString& mode)
{
    // Has to come before the mode is stored, since the reset removes that key as well.
    resetPreferences();
    installFiles(files);
    setPref(PrefKey::localOCRMode, mode);
}

}  // namespace

// Checks the helpers that the widgets build on, without any widget: which files a mode needs, how
// a fraction becomes a percentage, how a model name is shortened, and how the mode is read from
// two preference keys.
TEST(LocalOCRSettings, ReadinessPercentagesAndNames)
{
    struct Case {
        LocalOCRMode mode;
        Files files;
        bool ready;
    };
    // Text needs no files, formula needs the recogniser alone, and mixed needs the detector too.
    // The same recogniser-only state is therefore ready for one mode and not for the other.
    const QList<Case> cases{
        {LocalOCRMode::textOnly, Files::none, true},
        {LocalOCRMode::mathFormula, Files::none, false},
        {LocalOCRMode::mathFormula, Files::recognizerOnly, true},
        {LocalOCRMode::mixed, Files::recognizerOnly, false},
        {LocalOCRMode::mixed, Files::both, true},
    };
    for (const Case& c : cases) {
        installFiles(c.files);
        EXPECT_EQ(LocalOCRSettings::isReady(c.mode), c.ready) << c.mode.rawValue().toStdString() << int(c.files);
    }

    // Halves round up: 0.125 is 12.5 and gives 13%, and 0.005 is 0.5 and gives 1%, where rounding
    // to even would give 12% and 0%. 0.996 already shows 100%, and a fraction that is not a number
    // shows 0%.
    const QList<std::pair<double, QString>> percents{{0, "0%"}, {0.125, "13%"}, {0.005, "1%"}, {0.996, "100%"},
                                                      {1, "100%"}, {std::nan(""), "0%"}};
    for (const auto& [fraction, text] : percents)
        EXPECT_EQ(LocalOCRSettings::percentText(fraction), text) << fraction;

    EXPECT_EQ(LocalOCRSettings::displayModelName("mistral:latest"), "mistral");
    EXPECT_EQ(LocalOCRSettings::displayModelName("llama3:8b"), "llama3:8b");
    // The tag is taken out wherever it stands, not only at the end of the name.
    EXPECT_EQ(LocalOCRSettings::displayModelName("a:latest-b"), "a-b");

    struct ModeCase {
        QVariant stored;
        QVariant legacy;
        LocalOCRMode mode;
    };
    // The legacy flag counts only when a mode is stored but not recognised: "bogus" with true
    // reads as text only, with false as mixed. With nothing stored, the flag is ignored here; it
    // is a ModelsSection being shown that turns it into a stored mode.
    const QList<ModeCase> modes{
        {QVariant(), QVariant(), LocalOCRMode::mixed},
        {QVariant(), true, LocalOCRMode::mixed},  // the settings read "mixed" while nothing is stored
        {"textOnly", false, LocalOCRMode::textOnly},
        {"bogus", true, LocalOCRMode::textOnly},
        {"bogus", false, LocalOCRMode::mixed},
    };
    for (const ModeCase& m : modes) {
        resetPreferences();
        // An invalid QVariant stands for a key that is not stored at all, so it must not be
        // written.
        if (m.stored.isValid())
            setPref(PrefKey::localOCRMode, m.stored);
        if (m.legacy.isValid())
            setPref(PrefKey::useLocalOCRTextRecognition, m.legacy);
        EXPECT_EQ(LocalOCRSettings::currentMode(), m.mode) << m.stored.toString().toStdString();
    }
}

// Free Mode is all or nothing. Each case clicks the switch once and expects either both local
// preferences on, or neither of them together with an alert that names what is missing.
TEST(ModelsSection, FreeModeSetsBothSwitchesOnlyWhenTheRequirementsAreMet)
{
    struct Case {
        QString mode;
        Files files;
        QStringList models;
        QString missing;  // "" when both switches go on
    };
    // A part counts as missing when the stored mode lacks its files (OCR) or the server lists no
    // model (Chat). Recogniser only with "mixed" and no models fails on both, hence "OCR and
    // Chat".
    const QList<Case> cases{
        {"textOnly", Files::none, {"llama3:8b"}, ""},
        {"mathFormula", Files::recognizerOnly, {"llama3:8b"}, ""},
        {"mixed", Files::recognizerOnly, {}, "OCR and Chat"},
        {"mixed", Files::both, {}, "Chat"},
        {"mixed", Files::none, {"llama3:8b"}, "OCR"},
    };
    for (const Case& c : cases) {
        startWith(c.files, c.mode);
        OllamaFake ollama(tagsOf(c.models));
        ModelsSection section;
        section.show();
        // Waits for the request first: where the expected list is empty, the comparison below
        // could match before the server has been asked.
        WAIT_TRUE(ollama.server.requestCount() > 0, 10000);
        WAIT_EQ(section.state()->availableModels(), c.models, 5000);

        QTest::mouseClick(section.freeModeSwitch(), Qt::LeftButton);
        if (c.missing.isEmpty()) {
            // The preferences are checked right after the click, without waiting, while the switch
            // is given time to follow them.
            EXPECT_TRUE(pref(PrefKey::useLocalOCR) && pref(PrefKey::useLocalLLM)) << c.mode.toStdString();
            WAIT_TRUE(section.freeModeSwitch()->isOn(), 5000);
            EXPECT_EQ(section.requirementsAlert(), nullptr);
            // Off again clears both, and both rows show off.
            QTest::mouseClick(section.freeModeSwitch(), Qt::LeftButton);
            EXPECT_FALSE(pref(PrefKey::useLocalOCR) || pref(PrefKey::useLocalLLM));
            WAIT_TRUE(!section.ocrRow()->runLocallySwitch()->isOn() &&
                                         !section.chatRow()->runLocallySwitch()->isOn(), 5000);
            continue;
        }
        // Neither preference may change, even if one half is met: with both model files but no
        // chat model, local OCR stays off too.
        EXPECT_FALSE(pref(PrefKey::useLocalOCR) || pref(PrefKey::useLocalLLM));
        QMessageBox* alert = section.requirementsAlert();
        ASSERT_NE(alert, nullptr) << c.mode.toStdString();
        EXPECT_EQ(alert->windowTitle(), "Requirements Missing");
        EXPECT_EQ(alert->text(), "To enable Free Mode, you need to install the local " + c.missing +
                                     " requirements first. Please follow the instructions in the Get Started guides.");
        QStringList buttons;
        for (QAbstractButton* b : alert->buttons())
            buttons << b->text();
        // Only the number and the texts of the buttons are checked, not their order.
        EXPECT_EQ(buttons.size(), 3);
        EXPECT_TRUE(buttons.contains("OCR Setup") && buttons.contains("Chat Setup") && buttons.contains("OK"));
        // "OCR Setup" opens the local OCR guide.
        for (QAbstractButton* b : alert->buttons())
            if (b->text() == "OCR Setup")
                b->click();
        // The guide pointer can be null until the guide has been opened, so it is tested before
        // use on every poll.
        WAIT_TRUE(section.ocrInfoView() && section.ocrInfoView()->isVisible(), 5000);
        EXPECT_FALSE(section.freeModeSwitch()->isOn());
    }
}

TEST(ModelsSection, AppearanceStoresTheModeAndPicksAServerModelWhenMistralIsMissing)
{
    struct Case {
        QVariant legacy;
        QStringList models;
        QString stored;
        QString selected;
    };
    // "mistral" stays selected when the server has it or lists nothing; otherwise the first listed
    // model is taken, here "llama3:8b". The stored mode follows the legacy flag: true gives
    // "textOnly", false or no flag gives "mixed".
    const QList<Case> cases{
        {true, {"llama3:8b", "phi3:latest"}, "textOnly", "llama3:8b"},
        {false, {"phi3:latest", "mistral"}, "mixed", "mistral"},
        {QVariant(), {}, "mixed", "mistral"},
    };
    for (const Case& c : cases) {
        // Leaves no mode stored, so the value checked below must have been written by showing the
        // section.
        resetPreferences();
        if (c.legacy.isValid())
            setPref(PrefKey::useLocalOCRTextRecognition, c.legacy);
        OllamaFake ollama(tagsOf(c.models));
        ModelsSection section;
        section.show();
        EXPECT_EQ(prefs().stringValue(QString::fromLatin1(PrefKey::localOCRMode)), c.stored);
        WAIT_TRUE(ollama.server.requestCount() > 0, 10000);
        WAIT_EQ(section.state()->availableModels(), c.models, 5000);
        EXPECT_EQ(section.state()->selectedModel(), c.selected);
    }
    // A stored text that names no mode is left alone.
    setPref(PrefKey::localOCRMode, "bogus");
    // No fake server is set up here, as only the stored text is checked and not the model list.
    ModelsSection section;
    section.show();
    EXPECT_EQ(prefs().stringValue(QString::fromLatin1(PrefKey::localOCRMode)), "bogus");
}

// Follows one chat model from picker to request, once with a good answer and once with a server
// error. The picker shows short names, but the selection and the request must keep the full name,
// tag included.
TEST(ModelRow, ChatRowPicksAModelAndTestsItAgainstTheServer)
{
    for (int status : {200, 500}) {
        resetPreferences();
        OllamaFake ollama(tagsOf({"mistral:latest", "llama3:8b-instruct"}), status);
        ModelsSection section;
        section.resize(700, 200);  // room for the picker at its full width
        section.show();
        ModelRow* chat = section.chatRow();
        // Visibility is asked relative to the row, so the answer does not depend on whether the
        // row itself is on screen.
        EXPECT_FALSE(chat->picker()->isVisibleTo(chat));
        QTest::mouseClick(chat->runLocallySwitch(), Qt::LeftButton);
        EXPECT_TRUE(pref(PrefKey::useLocalLLM));
        WAIT_EQ(chat->picker()->count(), 2, 10000);
        EXPECT_EQ(chat->picker()->itemText(0), "mistral");
        EXPECT_EQ(chat->picker()->itemText(1), "llama3:8b-instruct");
        // The width comes from the shortened names plus 40 pixels, so a hidden ":latest" does not
        // widen the picker.
        EXPECT_EQ(chat->picker()->width(),
                  ModelRow::widestWidth({"mistral", "llama3:8b-instruct"}) + 40);
        EXPECT_EQ(section.state()->selectedModel(), "mistral:latest");

        // First tap opens the button, the second runs the test with the full name.
        chat->actionButtonTapped();
        EXPECT_TRUE(chat->isActionExpanded());
        EXPECT_EQ(chat->actionLabel(), "Test Installation");
        chat->actionButtonTapped();
        EXPECT_EQ(chat->actionLabel(), "Testing...");
        const QString expected = status == 200 ? "Success !" : "Error";
        WAIT_EQ(chat->actionLabel(), expected, 10000);
        const QList<RecordedRequest> tests = ollama.server.requests("/api/generate");
        // Must be fatal, because first() below may not be called on an empty list. It also shows
        // that opening the button sent no request of its own.
        ASSERT_EQ(tests.size(), 1);
        EXPECT_TRUE(tests.first().body.contains(R"("model":"mistral:latest")")) << tests.first().body.toStdString();
        // The result shows for 2 s, then the button folds; opened again it shows the last result.
        WAIT_TRUE(!chat->isActionExpanded(), 5000);
        // This tap only opens the button again; a new run would show "Testing..." instead of the
        // last result.
        chat->actionButtonTapped();
        EXPECT_EQ(chat->actionLabel(), expected);
        // Choosing another model folds the button and clears the result.
        chat->selectModel("llama3:8b-instruct");
        EXPECT_FALSE(chat->isActionExpanded());
        EXPECT_EQ(chat->actionLabel(), "Test Installation");
        EXPECT_EQ(section.state()->selectedModel(), "llama3:8b-instruct");
        EXPECT_FALSE(prefs().contains(QString::fromLatin1(PrefKey::selectedModel))) << "view state only";
    }
}

// Unlike Free Mode, the chat row's own switch does not require a model: it goes on, and the row
// says that there are none.
TEST(ModelRow, NoServerStillLetsChatRunLocallyAndShowsNoModels)
{
    resetPreferences();
    // Port 1 on loopback, where no server is expected to answer.
    qputenv("ORBIQUELL_OLLAMA_BASE", "http://127.0.0.1:1");
    ModelsSection section;
    section.show();
    QTest::mouseClick(section.chatRow()->runLocallySwitch(), Qt::LeftButton);
    EXPECT_TRUE(pref(PrefKey::useLocalLLM));
    WAIT_TRUE(section.chatRow()->noModelsLabel()->isVisible(), 5000);
    EXPECT_EQ(section.chatRow()->noModelsLabel()->text(), "No models");
    EXPECT_TRUE(section.chatRow()->actionButton()->isVisible());
}

TEST(ModelRow, ModeChoiceStoresTheModeAndTurnsLocalOCROffWhenItIsNotReady)
{
    struct Case {
        LocalOCRMode mode;
        bool staysOn;
        bool legacy;
    };
    // The recogniser is present, the detector missing.
    const QList<Case> cases{{LocalOCRMode::mathFormula, true, false},
                            {LocalOCRMode::textOnly, true, true},
                            {LocalOCRMode::mixed, false, false}};
    for (const Case& c : cases) {
        // Every case begins in a mode that is ready with local OCR on, so a switch found off was
        // turned off by the choice itself.
        startWith(Files::recognizerOnly, "mathFormula");
        setPref(PrefKey::useLocalOCR, true);
        ModelsSection section;
        section.show();
        section.ocrRow()->selectOCRMode(c.mode);
        EXPECT_EQ(prefs().stringValue(QString::fromLatin1(PrefKey::localOCRMode)), c.mode.rawValue());
        EXPECT_EQ(pref(PrefKey::useLocalOCRTextRecognition), c.legacy);
        EXPECT_EQ(pref(PrefKey::useLocalOCR), c.staysOn) << c.mode.rawValue().toStdString();
        EXPECT_EQ(section.state()->showOCRInfo(), !c.staysOn);
    }

    // Mixed without the detector: the switch is disabled, and asking for it opens the guide.
    resetPreferences();
    // With no mode stored, mixed applies, and the detector is still missing from the last case
    // above.
    ModelsSection section;
    section.show();
    ModelRow* ocr = section.ocrRow();
    EXPECT_FALSE(ocr->runLocallySwitch()->isEnabled());
    // Called directly because a disabled switch takes no clicks. The preference must stay off on
    // this path too.
    ocr->setLocalOCR(true);
    EXPECT_FALSE(pref(PrefKey::useLocalOCR));
    WAIT_TRUE(section.ocrInfoView() && section.ocrInfoView()->isVisible(), 5000);
}

// The first tap opens the button with the idle label of the mode, the second starts the run. A
// formula run without files ends in "Error" and red text; the successful runs end in green.
TEST(ModelRow, OCRValidationShowsTheResultOfTheModeItRan)
{
    struct Case {
        QString mode;
        Files files;
        QString idle;
        QString result;
    };
    const QList<Case> cases{
        {"textOnly", Files::none, "Validate Vision", "Vision Ready"},
        {"mathFormula", Files::both, "Validate Formula", "Ready"},
        {"mixed", Files::both, "Validate Mixed", "Mixed Ready"},
        {"mathFormula", Files::none, "Validate Formula", "Error"},
    };
    for (const Case& c : cases) {
        startWith(c.files, c.mode);
        ModelsSection section;
        section.show();
        ModelRow* ocr = section.ocrRow();
        ocr->actionButtonTapped();
        EXPECT_EQ(ocr->actionLabel(), c.idle);
        ocr->actionButtonTapped();
        EXPECT_EQ(ocr->actionLabel(), "Testing...");
        WAIT_EQ(ocr->actionLabel(), c.result, 30000);
        // Guards the call below, since the colour is a callable that may be unset.
        ASSERT_NE(ocr->actionButton()->look().expandedTextColour, nullptr);
        EXPECT_EQ(ocr->actionButton()->look().expandedTextColour(),
                  c.result == "Error" ? Color::systemRed() : Color::systemGreen());
    }

    // The mode changes while a formula validation runs: the label still names the formula run.
    startWith(Files::both, "mathFormula");
    ModelsSection section;
    section.show();
    ModelRow* ocr = section.ocrRow();
    ocr->actionButtonTapped();
    ocr->actionButtonTapped();
    setPref(PrefKey::localOCRMode, "textOnly");
    // Waits for the end of the run, not for a label, so that a wrong label fails the next check at
    // once. Text mode would have given "Vision Ready".
    WAIT_TRUE(!ocr->isRunning(), 30000);
    EXPECT_EQ(ocr->actionLabel(), "Ready");
}

TEST(ModelRow, ExpandedButtonFoldsAfterFiveSecondsWithoutARun)
{
    resetPreferences();
    // Text mode is ready without model files, so the test does not depend on what an earlier one
    // installed.
    setPref(PrefKey::localOCRMode, "textOnly");
    setPref(PrefKey::useLocalOCR, true);
    ModelsSection section;
    section.show();
    ModelRow* ocr = section.ocrRow();
    QElapsedTimer tapped;
    tapped.start();
    ocr->actionButtonTapped();
    EXPECT_TRUE(ocr->isActionExpanded());
    // Gives the time from the tap to the fold, or a negative value if it never came. The limit of
    // 4000 ms leaves slack below the nominal 5 s.
    const qint64 expandedFor = msUntil(tapped, [&] { return !ocr->isActionExpanded(); });
    ASSERT_GE(expandedFor, 0) << "the button never folded";
    EXPECT_GE(expandedFor, 4000);
    EXPECT_FALSE(ocr->isRunning());
}

TEST(GuideCards, InfoAndCommandCards)
{
    InfoSection plain(std::nullopt, "Just text");
    EXPECT_EQ(plain.titleLabel(), nullptr);
    EXPECT_EQ(plain.linkLabel(), nullptr);
    EXPECT_TRUE(plain.contentLabel()->textInteractionFlags() & Qt::TextSelectableByMouse);
    // A link needs both its text and its address; with either one missing no label is made.
    EXPECT_EQ(InfoSection("T", "c", QString("x.org"), std::nullopt).linkLabel(), nullptr);
    EXPECT_EQ(InfoSection("T", "c", std::nullopt, QUrl("https://x.org")).linkLabel(), nullptr);

    // Takes the place of the browser for https links, so the click is recorded and nothing is
    // opened on the desktop.
    UrlRecorder browser;
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &browser, "open");
    InfoSection linked("T", "c", QString("x.org/models"), QUrl("https://x.org/models"));
    linked.show();
    ASSERT_NE(linked.linkLabel(), nullptr);
    EXPECT_TRUE(linked.linkLabel()->text().contains("x.org/models"));
    // Clicks near the left edge, because the label may be wider than its text and the middle could
    // miss the link.
    QTest::mouseClick(linked.linkLabel(), Qt::LeftButton, {}, QPoint(10, linked.linkLabel()->height() / 2));
    EXPECT_EQ(browser.opened, (QList<QUrl>{QUrl("https://x.org/models")}));
    // The recorder is a local object, so the handler is removed before it goes out of scope.
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));

    // Puts an image on the clipboard first, to show that copying replaces the whole content and
    // does not just add text. The clipboard takes ownership of the object.
    auto* mime = new QMimeData;
    mime->setImageData(QImage(4, 4, QImage::Format_RGB32));
    QGuiApplication::clipboard()->setMimeData(mime);
    CommandSection command(std::nullopt, "ollama pull mistral");
    command.show();
    QElapsedTimer clicked;
    clicked.start();
    QTest::mouseClick(command.copyButton(), Qt::LeftButton);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "ollama pull mistral");
    EXPECT_FALSE(QGuiApplication::clipboard()->mimeData()->hasImage());
    EXPECT_TRUE(command.copyButton()->isCopied());
    QTest::qWait(700);
    // Example: with the second click at about 700 ms, the mark should go at about 1200 ms. Had
    // that click restarted the time, it would stay until about 1900 ms, which is the limit checked
    // below.
    const qint64 secondClick = clicked.elapsed();
    QTest::mouseClick(command.copyButton(), Qt::LeftButton);
    // The first click's return still comes 1.2 s after it, not 1.2 s after the second.
    const qint64 returned = msUntil(clicked, [&] { return !command.copyButton()->isCopied(); });
    ASSERT_GE(returned, 0) << "the copy mark never went";
    EXPECT_LT(returned, secondClick + 1200);
}

TEST(GuideCards, LocalLLMGuideCopiesItsCommandsAndLinksTheOllamaSite)
{
    // The trailing slash is deliberate input: the links must come out without it, and the search
    // path must not get a double slash.
    qputenv("ORBIQUELL_OLLAMA_WEBSITE", "https://ollama.example/");
    ModelInfoView guide;
    guide.show();
    EXPECT_EQ(guide.size(), QSize(500, 400));
    EXPECT_EQ(guide.windowTitle(), "Local LLM");
    QStringList commands;
    for (CommandSection* section : guide.findChildren<CommandSection*>())
        commands << section->command();
    EXPECT_EQ(commands, (QStringList{"ollama pull mistral", "ollama list"}));
    QStringList links;
    for (QLabel* label : guide.findChildren<QLabel*>(QStringLiteral("guideLink")))
        links << label->text();
    ASSERT_EQ(links.size(), 2);
    // The closing quote pins the end of the address and the angle brackets pin the visible text,
    // so extra characters in either one fail.
    EXPECT_TRUE(links[0].contains("https://ollama.example\"") && links[0].contains(">ollama.example<"));
    EXPECT_TRUE(links[1].contains("https://ollama.example/search\"") && links[1].contains(">ollama.example/search<"));
    guide.findChildren<CommandSection*>().first()->copyCommand();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "ollama pull mistral");

    // Each line that leads to a link reads as one line, with its link right after it.
    for (const QString& lead : {QStringLiteral("1. Download and install Ollama from:"), QStringLiteral("Browse available models at")}) {
        SCOPED_TRACE(lead.toStdString());
        QLabel* text = nullptr;
        for (QLabel* label : guide.findChildren<QLabel*>())
            if (label->text() == lead)
                text = label;
        ASSERT_NE(text, nullptr);
        QLabel* link = text->parentWidget()->findChild<QLabel*>(QStringLiteral("guideLink"));
        ASSERT_NE(link, nullptr);
        const QFontMetrics metrics(text->font());
        QTRY_VERIFY(text->width() >= metrics.horizontalAdvance(lead));
        // A wrapped text would be at least two line spacings high.
        EXPECT_LT(text->height(), 2 * metrics.lineSpacing()) << "one line";
        // Both labels are mapped to the guide's coordinates, so their positions compare correctly
        // whatever their parents are.
        const QRect textBox(text->mapTo(&guide, QPoint(0, 0)), text->size());
        const QRect linkBox(link->mapTo(&guide, QPoint(0, 0)), link->size());
        EXPECT_GE(linkBox.left(), textBox.right()) << "the link follows the text";
        EXPECT_LE(linkBox.left() - textBox.right(), 12) << "the link follows the text";
        // The centres may differ by less than half the font height, which allows for labels of
        // unequal height but not for a link on the next line.
        EXPECT_LT(qAbs(linkBox.center().y() - textBox.center().y()), metrics.height() / 2) << "on the same line";
    }
    QTest::mouseClick(guide.doneButton(), Qt::LeftButton);
    EXPECT_FALSE(guide.isVisible());
}

TEST(OCRGuide, ShowsTheBlockOfTheModeAndFollowsTheModelFiles)
{
    struct Case {
        QString mode;
        Files files;
        QString visible;  // which block of the action area shows
    };
    // The three blocks exclude each other, and each case checks all of them: text mode offers
    // validation, missing files offer the installation, and a complete set shows the installed
    // row.
    const QList<Case> cases{
        {"textOnly", Files::none, "ocrValidateText"},
        {"mathFormula", Files::recognizerOnly, "ocrInstall"},
        {"mixed", Files::both, "installedRow"},
    };
    for (const Case& c : cases) {
        startWith(c.files, c.mode);
        OCRInfoView guide;
        guide.show();
        EXPECT_EQ(guide.size(), QSize(500, 420));
        EXPECT_EQ(guide.validateTextButton()->isVisible(), c.visible == "ocrValidateText") << c.mode.toStdString();
        EXPECT_EQ(guide.installButton()->isVisible(), c.visible == "ocrInstall");
        EXPECT_EQ(guide.installedRow()->isVisible(), c.visible == "installedRow");
        if (c.visible == "installedRow") {
            EXPECT_EQ(guide.testButton()->text(), "Test");
            EXPECT_EQ(guide.testButton()->width(), 120);
        }
    }

    // Removed while the guide is open: the installation comes back without reopening it.
    resetPreferences();
    // No mode is stored at this point, so mixed applies and both models are needed for the
    // installed row.
    installFiles(Files::both);
    OCRInfoView guide;
    guide.show();
    ASSERT_TRUE(guide.installedRow()->isVisible());
    ASSERT_TRUE(MathOCRModelManager::shared().removeModels().ok());
    WAIT_TRUE(guide.installButton()->isVisible(), 5000);
    EXPECT_EQ(guide.installButton()->text(), "Install Local OCR");
    // One removal leads to exactly one refresh of the open guide.
    EXPECT_EQ(guide.refreshTick(), 1);
}

TEST(OCRGuide, ValidationStatesAndTheirReset)
{
    startWith(Files::none, "textOnly");
    OCRInfoView guide;
    guide.show();
    EXPECT_EQ(guide.validateTextButton()->text(), "Validate Text OCR");
    QTest::mouseClick(guide.validateTextButton(), Qt::LeftButton);
    // The state changes within the click, before any result can arrive.
    EXPECT_EQ(guide.validationState(), OCRInfoView::ValidationState::testing);
    EXPECT_EQ(guide.validateTextButton()->text(), "");
    WAIT_EQ(guide.validationState(), OCRInfoView::ValidationState::ready, 30000);
    EXPECT_EQ(guide.validateTextButton()->text(), "Ready");

    // A failing formula validation shows "Error" for 2.5 s; a mode change returns to idle at once.
    installFiles(Files::recognizerOnly);
    setPref(PrefKey::localOCRMode, "mathFormula");
    // The "ready" of the text run must not carry over to the new mode.
    WAIT_EQ(guide.validationState(), OCRInfoView::ValidationState::idle, 5000);
    // With the recogniser gone, the formula run has nothing to work with and is certain to fail.
    QDir(MathOCRModelManager::shared().recognizerDirectory()).removeRecursively();
    guide.runValidation();
    WAIT_EQ(guide.validationState(), OCRInfoView::ValidationState::failed, 30000);
    WAIT_EQ(guide.validationState(), OCRInfoView::ValidationState::idle, 5000);
    // A second failure is needed because the first has already timed out; the mode must change
    // while "Error" is still showing.
    guide.runValidation();
    WAIT_EQ(guide.validationState(), OCRInfoView::ValidationState::failed, 30000);
    setPref(PrefKey::localOCRMode, "textOnly");
    // At once: by the time work queued after the change has run, not when the error's time is up.
    bool queuedAfter = false;
    // If only the error's own timer led back to idle, the state would still be failed when this
    // queued call has run. The flag is captured by reference, so the wait must end before the
    // function does.
    QMetaObject::invokeMethod(qApp, [&queuedAfter] { queuedAfter = true; }, Qt::QueuedConnection);
    WAIT_TRUE(queuedAfter, 20000);
    EXPECT_EQ(guide.validationState(), OCRInfoView::ValidationState::idle);
}

// A failed installation says why in the guide and in the models row, in red, until the next
// attempt starts.
TEST(OCRGuide, AFailedInstallationShowsItsReasonUntilTheNextAttempt)
{
    // Without any files the guide offers its install button, which this test needs to click.
    startWith(Files::none, "mixed");
    FakeHttpServer repository;  // every file answers 404
    // The variable must be set before the click that starts the download.
    qputenv("ORBIQUELL_MODEL_REPOSITORY_BASE", (repository.baseUrl() + "/").toUtf8());
    OCRInfoView guide;
    guide.show();
    ModelsSection section;
    section.show();
    QLabel* rowFailure = section.ocrRow()->downloadFailure();
    ASSERT_TRUE(rowFailure);
    EXPECT_FALSE(guide.downloadFailure()->isVisible());
    EXPECT_FALSE(rowFailure->isVisible());

    OCRAssetsDownloadManager& download = OCRAssetsDownloadManager::shared();
    QTest::mouseClick(guide.installButton(), Qt::LeftButton);
    ASSERT_TRUE(download.isDownloading());
    WAIT_TRUE(!download.isDownloading(), 30000);
    const QString reason = QStringLiteral("Download failed: The local math OCR model is not available.");
    for (QLabel* label : {guide.downloadFailure(), rowFailure}) {
        EXPECT_TRUE(label->isVisible());
        EXPECT_EQ(label->text(), reason);
        // Plain text keeps characters such as "<" in a reason from being read as markup.
        EXPECT_EQ(label->textFormat(), Qt::PlainText);
        const QImage drawn = label->grab().toImage().convertToFormat(QImage::Format_RGB32);
        bool reddish = false;
        for (int y = 0; y < drawn.height() && !reddish; ++y)
            for (int x = 0; x < drawn.width() && !reddish; ++x) {
                const QColor c(drawn.pixel(x, y));
                // One matching pixel is enough, as the smoothed edges of letters blend with the
                // background. White fails on green and blue, black or grey text on the limits for
                // red or green.
                reddish = c.red() > 150 && c.green() < 110 && c.blue() < 110;
            }
        EXPECT_TRUE(reddish) << "the reason is drawn in red";
    }
    EXPECT_TRUE(guide.installButton()->isVisible());
    EXPECT_EQ(guide.installButton()->text(), "Install Local OCR");

    // The next attempt clears it at once.
    QTest::mouseClick(guide.installButton(), Qt::LeftButton);
    ASSERT_TRUE(download.isDownloading());
    EXPECT_FALSE(guide.downloadFailure()->isVisible());
    EXPECT_FALSE(rowFailure->isVisible());
    // The download manager outlives this test, so the second attempt has to finish before the
    // local server is destroyed.
    WAIT_TRUE(!download.isDownloading(), 30000);
    EXPECT_TRUE(guide.downloadFailure()->isVisible());
    // The server goes away with this test, so later downloads must not be sent to its address.
    qunsetenv("ORBIQUELL_MODEL_REPOSITORY_BASE");
}
