// The settings screen end to end through the start-up path: a signed-in account, the popover
// shown at start, the gear of the snip history clicked, and then the profile, a model download
// from the model repository and the local OCR it enables, used as a user would.
#include "ImageBytes.h"
#include "../app/AppTestDoubles.h"
#include "../services/AccountFakes.h"

#include "app/AppViewModel.h"
#include "app/SnipRecognizer.h"
#include "kit/ToggleSwitch.h"
#include "kit/TopBarButton.h"
#include "shell/AppDelegate.h"
#include "shell/RootView.h"
#include "shell/StatusBarManager.h"
#include "ocr/MathOCRModelManager.h"
#include "platform/Preferences.h"
#include "platform/TrayPopoverHost.h"
#include "settings/ModelRow.h"
#include "settings/ModelsSection.h"
#include "settings/OCRInfoView.h"
#include "settings/ProfileSection.h"
#include "settings/SettingsButtons.h"
#include "settings/SettingsView.h"

#include "FakeAuthClient.h"
#include "FakeHttpServer.h"
#include "Fixtures.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QScrollArea>
#include <QTest>

#include <gtest/gtest.h>

namespace {

QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

template <typename T>
T* findVisible(QWidget* root, const std::function<bool(T*)>& match = {})
{
    for (T* w : root->findChildren<T*>())
        if (w->isVisible() && (!match || match(w)))
            return w;
    return nullptr;
}

void click(QWidget* widget, int line)
{
    ASSERT_NE(widget, nullptr) << "clicked at line " << line;
    QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
}

QByteArray snipPNG()
{
    QImage image(200, 60, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter(&image).fillRect(20, 20, 160, 20, Qt::black);
    return pngBytes(image);
}

}  // namespace

TEST(SettingsScreen, ProfileAndAModelDownloadThatTurnsOnLocalOCR)
{
    // The outside peers: the hosted backend (plan limits), the local Ollama server and the model
    // repository, which serves the model files slowly enough to watch the progress.
    FakeHttpServer backend;
    AccountFakes::pointAt(backend);
    backend.route("GET", AccountFakes::documentPath("app_data", "plans"),
                  AccountFakes::documentReply(QJsonDocument::fromJson(R"({"Free": {"integerValue": "100"}})").object()));
    // The account manager reads the signed-in user's document too; a missing one would sign out.
    backend.route("GET", AccountFakes::documentPath("users", "uid-1"),
                  AccountFakes::documentReply(QJsonDocument::fromJson(R"({"email": {"stringValue": "ada@example.org"}, "plan": {"stringValue": "Free"},
                      "usage": {"integerValue": "12"}, "credits": {"doubleValue": 2.5},
                      "usage_refresh_date": {"stringValue": "2999-01-01T00:00:00Z"}})").object()));
    auto auth = FakeAuthClient::install();
    FakeHttpServer ollama;
    qputenv("ORBIQUELL_OLLAMA_BASE", ollama.baseUrl().toUtf8());
    ollama.route("GET", "/api/tags", FakeResponse::json(R"({"models":[]})"));
    FakeHttpServer repository;
    qputenv("ORBIQUELL_MODEL_REPOSITORY_BASE", (repository.baseUrl() + "/").toUtf8());
    for (const char* file : {"decoder_model.onnx", "encoder_model.onnx", "tokenizer.json"}) {
        FakeResponse r;
        r.body = readFile(Fixtures::dir() + "/mfr/" + file);
        r.delayMs = 400;
        repository.route("GET", QByteArray("/pix2text-mfr-1.5/resolve/main/") + file, r);
    }
    FakeResponse detector;
    detector.body = readFile(Fixtures::dir() + "/mfd/pix2text-mfd-1.5.onnx");
    detector.delayMs = 1500;
    repository.route("GET", "/pix2text-mfd-1.5/resolve/main/pix2text-mfd-1.5.onnx", detector);

    FakeAccount account;
    account.loggedIn = true;
    account.userData = QVariantMap{{"email", "ada@example.org"}, {"plan", "Free"}, {"usage", 12}, {"credits", 2.5},
                                   {"usage_refresh_date", "2999-01-01T00:00:00Z"}};
    AppDelegate::Services services;
    services.account = &account;
    AppDelegate::Intervals intervals;
    intervals.popoverDelayMs = 0;
    AppDelegate delegate(std::move(services), intervals);
    delegate.applicationDidFinishLaunching();
    StatusBarManager* statusBar = delegate.statusBarManager();
    WAIT_TRUE(statusBar->isPopoverShown(), 10000);
    QWidget* popover = statusBar->host()->window();
    WAIT_EQ(statusBar->rootView()->currentScreenName(), QStringLiteral("history"), 10000);

    // The gear of the snip history opens the settings.
    WAIT_TRUE(findVisible<TopBarButton>(popover, [](TopBarButton* b) { return b->systemName() == "gearshape"; }), 10000);
    click(findVisible<TopBarButton>(popover, [](TopBarButton* b) { return b->systemName() == "gearshape"; }), __LINE__);
    SettingsView* settings = nullptr;
    WAIT_TRUE((settings = qobject_cast<SettingsView*>(statusBar->rootView()->currentScreen())), 5000);
    WAIT_TRUE(settings->isVisible(), 5000);

    // The profile as the user's document and the plans document give it.
    auto* profile = settings->findChild<ProfileSection*>();
    ASSERT_NE(profile, nullptr);
    WAIT_EQ(profile->usageLabelText(), QStringLiteral("12 / 100"), 20000);
    EXPECT_EQ(profile->emailButton()->displayEmail(), "ada@example.org");
    EXPECT_EQ(profile->planButton()->plan(), "Free");
    EXPECT_EQ(profile->creditsLabelText(), "+2");

    // No models yet: local OCR cannot be switched on; its guide offers the installation.
    auto* models = settings->findChild<ModelsSection*>();
    ASSERT_NE(models, nullptr);
    ModelRow* ocr = models->ocrRow();
    EXPECT_FALSE(ocr->runLocallySwitch()->isEnabled());
    click(findVisible<GetStartedButton>(ocr), __LINE__);
    WAIT_TRUE(models->ocrInfoView() && models->ocrInfoView()->isVisible(), 5000);
    OCRInfoView* guide = models->ocrInfoView();
    ASSERT_TRUE(guide->installButton()->isVisible());
    click(guide->installButton(), __LINE__);
    WAIT_EQ(guide->installButton()->text(), QStringLiteral("Installing..."), 5000);
    EXPECT_TRUE(guide->downloadProgress()->isVisible());
    // The whole progress, its line of text included, is in view inside the sheet.
    {
        QWidget* progress = guide->downloadProgress();
        auto* scroll = guide->findChild<QScrollArea*>();
        ASSERT_NE(scroll, nullptr);
        const auto inView = [&] {
            const QRect shown(progress->mapTo(scroll->viewport(), QPoint(0, 0)), progress->size());
            return scroll->viewport()->rect().contains(shown);
        };
        WAIT_TRUE(inView(), 5000);
    }

    // Closing the popover ends the guide; the download goes on and shows in the row after reopening.
    statusBar->togglePopover();
    EXPECT_FALSE(statusBar->isPopoverShown());
    WAIT_TRUE(!models->ocrInfoView(), 5000);
    statusBar->togglePopover();
    WAIT_TRUE(statusBar->isPopoverShown(), 5000);
    EXPECT_EQ(statusBar->rootView()->currentScreen(), settings);
    WAIT_TRUE(ocr->downloadRow()->isVisible(), 5000);
    WAIT_TRUE(ocr->percentLabel()->text() != "0%", 10000);

    // Installed: the switch works; choose "Math" and turn local OCR on.
    WAIT_TRUE(!ocr->downloadRow()->isVisible() && ocr->runLocallySwitch()->isEnabled(), 30000);
    EXPECT_EQ(repository.requestCount(), 4);
    EXPECT_TRUE(MathOCRModelManager::shared().assetsAvailability().formulaDetectorAvailable);
    click(ocr->runLocallySwitch(), __LINE__);
    EXPECT_TRUE(Preferences::shared().boolValue("useLocalOCR"));
    WAIT_TRUE(ocr->picker()->isVisible(), 5000);
    ocr->picker()->showPopup();
    QAbstractItemView* list = ocr->picker()->view();
    WAIT_TRUE(list->isVisible(), 5000);
    const QModelIndex math = list->model()->index(ocr->picker()->findText("Math"), 0);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(math).center());
    WAIT_EQ(Preferences::shared().stringValue("localOCRMode"), QStringLiteral("mathFormula"), 5000);
    EXPECT_TRUE(Preferences::shared().boolValue("useLocalOCR"));

    // A snip now goes through the downloaded models on the device.
    std::optional<QString> text;
    std::optional<ErrorType> failure;
    bool answered = false;
    SnipRecognizers::shared().local(snipPNG(), [&](std::optional<QString> t, std::optional<ErrorType> e) {
        QMetaObject::invokeMethod(qApp, [&, t, e] {
            text = t;
            failure = e;
            answered = true;
        });
    });
    WAIT_TRUE(answered, 30000);
    EXPECT_FALSE(failure.has_value());
    EXPECT_EQ(text.value_or(QString()), "x^{2}");

    // The self-test of the chosen mode.
    // The folded button is its right-hand end.
    QWidget* action = ocr->actionButton();
    QTest::mouseClick(action, Qt::LeftButton, {}, QPoint(action->width() - 18, action->height() / 2));
    WAIT_TRUE(ocr->isActionExpanded(), 5000);
    WAIT_TRUE(ocr->actionButton()->isLabelVisible(), 5000);
    EXPECT_EQ(ocr->actionLabel(), "Validate Formula");
    QTest::mouseClick(action, Qt::LeftButton, {}, QPoint(action->width() - 40, action->height() / 2));
    WAIT_EQ(ocr->actionLabel(), QStringLiteral("Ready"), 30000) << ocr->actionLabel().toStdString();

    // Back to the snip history.
    click(settings->findChild<TopBarButton*>(QStringLiteral("settingsBack")), __LINE__);
    WAIT_EQ(statusBar->rootView()->currentScreenName(), QStringLiteral("history"), 5000);
    HostedAuthClient::install(nullptr);
}
