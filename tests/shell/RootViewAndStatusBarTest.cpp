#include "../app/AppTestDoubles.h"

#include "app/AppViewModel.h"
#include "kit/Palette.h"
#include "app/ShortcutManager.h"
#include "shell/RootView.h"
#include "shell/StatusBarManager.h"
#include "platform/Preferences.h"
#include "platform/TrayPopoverHost.h"

#include <QDialog>
#include <QFile>
#include <QScreen>
#include <QTest>

#include "StandInScreens.h"

#include <gtest/gtest.h>

namespace {

// The model works on the account and the manager on the model, each through a raw pointer, so they
// are built in that order and released in reverse.
struct ShellFixture : ::testing::Test {
    FakeAccount account;
    std::unique_ptr<AppViewModel> viewModel;
    std::unique_ptr<StatusBarManager> manager;
    int screenshots = 0;

    void SetUp() override
    {
        // Written directly, before a model exists to be told. Later changes go through
        // setLoggedIn, to which the root view reacts.
        account.loggedIn = true;
        viewModel = std::make_unique<AppViewModel>(&account);
        StatusBarManager::Options options;
        options.screens = standInScreens();
        options.forceWindowMode = true;
        manager = std::make_unique<StatusBarManager>([this] { ++screenshots; }, viewModel.get(), options);
        // Closes the circle: the manager needs the model to be built, and the model needs the
        // manager to close the popover when a snip starts.
        viewModel->setStatusBarManager(manager.get());
    }
    void TearDown() override
    {
        // The manager goes first because it still points to the model; the account is a plain
        // member and outlives both.
        manager.reset();
        viewModel.reset();
    }
    QString shownName() const { return manager->rootView()->currentScreenName(); }
};

}  // namespace

TEST_F(ShellFixture, EveryScreenIsReachedThroughTheRootViewSwitch)
{
    EXPECT_EQ(shownName(), QStringLiteral("history"));
    for (ViewType view : allViewTypes) {
        viewModel->setCurrentView(view);
        EXPECT_EQ(shownName(), viewTypeName(view));
        QWidget* screen = manager->rootView()->currentScreen();
        ASSERT_NE(screen, nullptr);
        // The name comes from the widget itself, so this shows that the matching factory ran, not
        // merely that the root view reports the right name.
        EXPECT_EQ(screen->objectName(), viewTypeName(view));
    }
}

TEST(RootView, TheSettingsScreenGetsTheHotKeyFileReadAtEachSwitch)
{
    FakeAccount account;
    account.loggedIn = true;
    AppViewModel viewModel(&account);
    Screens screens = standInScreens();
    QList<Shortcuts> seen;
    // Replaces the settings factory with one that records the shortcuts handed to it, one entry
    // per settings screen built.
    screens.settings = [&](const ScreenContext& context) -> QWidget* {
        seen << context.shortcuts;
        return new QWidget;
    };
    RootView root(&viewModel, nullptr, [] {}, screens);
    const QString file = ShortcutManager::shared().fileURL;

    Shortcuts custom{QStringLiteral("⌃⇧S"), QStringLiteral("N/A"), QStringLiteral("⌘W")};
    ASSERT_TRUE(custom.save(file));
    viewModel.setCurrentView(ViewType::settings);
    // Cuts the JSON off in the middle. The file is closed before the next switch so that the bytes
    // are on disk when it is read.
    QFile damaged(file);
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
    damaged.write("{\"orbiquell\":");
    damaged.close();
    // Leaves the settings first, so that the second call is a real switch and builds the screen
    // again.
    viewModel.setCurrentView(ViewType::history);
    viewModel.setCurrentView(ViewType::settings);
    ASSERT_EQ(seen.size(), 2);
    EXPECT_EQ(seen[0], custom);
    // An unreadable file gives the defaults, not the custom set read at the switch before.
    EXPECT_EQ(seen[1], Shortcuts::defaults());
}

TEST_F(ShellFixture, SignedOutShowsTheLoginWhateverTheScreen)
{
    viewModel->setCurrentView(ViewType::chat);
    account.setLoggedIn(false);
    EXPECT_EQ(shownName(), QStringLiteral("login"));
    // The choice can change while signed out; it is kept in the model and takes effect on signing
    // in.
    viewModel->setCurrentView(ViewType::settings);
    EXPECT_EQ(shownName(), QStringLiteral("login"));
    EXPECT_EQ(viewModel->currentView(), ViewType::settings) << "signing out keeps the screen choice";
    account.setLoggedIn(true);
    EXPECT_EQ(shownName(), QStringLiteral("settings"));
}

TEST_F(ShellFixture, ScreensAreBuiltAnewOnEverySwitch)
{
    QPointer<QWidget> first = manager->rootView()->currentScreen();
    viewModel->setCurrentView(ViewType::chat);
    viewModel->setCurrentView(ViewType::history);
    // Old screens may be deleted through deleteLater(), which needs the event loop. None runs
    // here, so the pending deletions are delivered by hand before the check.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(first.isNull());
    EXPECT_NE(manager->rootView()->currentScreen(), nullptr);
}

TEST_F(ShellFixture, ShowLoadingForcesTheResultScreenOnce)
{
    // Gives showLoading an old error to clear, so the check below doesn't pass by default.
    viewModel->setOcrError(ErrorType::unknown);
    manager->showLoading();
    EXPECT_TRUE(viewModel->isLoading());
    EXPECT_FALSE(viewModel->ocrError());
    EXPECT_EQ(viewModel->currentView(), ViewType::main);
    EXPECT_EQ(shownName(), QStringLiteral("main"));
    // The flag is a request that the root view answers by switching to the result screen, and it
    // is already down when showLoading returns.
    EXPECT_FALSE(manager->shouldShowPopover()) << "the root view lowers the flag again";
    EXPECT_FALSE(manager->isPopoverShown()) << "loading shows nothing by itself";
}

TEST_F(ShellFixture, PopoverSizeFollowsTheScreenAndTheLargeChatSetting)
{
    struct Case {
        ViewType view;
        bool large;
        QSize size;
    };
    // Only the two chat views heed the setting; history and settings stay at 550x450 even with it
    // on.
    const Case cases[] = {
        {ViewType::main, false, {550, 450}},     {ViewType::history, true, {550, 450}},
        {ViewType::settings, true, {550, 450}},  {ViewType::fileToText, false, {550, 450}},
        {ViewType::chat, false, {650, 450}},     {ViewType::chatHistory, false, {650, 450}},
        {ViewType::chat, true, {750, 550}},      {ViewType::chatHistory, true, {750, 550}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(StatusBarManager::popoverSize(c.view, c.large), c.size) << viewTypeName(c.view).toStdString();

    QWidget* window = manager->host()->window();
    manager->showPopover();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    EXPECT_EQ(window->size(), QSize(550, 450));
    Preferences::shared().setValue(QString::fromLatin1(PrefKey::chatWindowSizeLarge), true);
    viewModel->setCurrentView(ViewType::chat);
    QTRY_COMPARE(window->size(), QSize(750, 550));
    // Changing the preference alone must resize the open window, with no switch of screen. The
    // resize may arrive through the event loop, so the size is waited for.
    Preferences::shared().setValue(QString::fromLatin1(PrefKey::chatWindowSizeLarge), false);
    QTRY_COMPARE(window->size(), QSize(650, 450));
    manager->openSettings();
    EXPECT_EQ(viewModel->currentView(), ViewType::settings);
    QTRY_COMPARE(window->size(), QSize(550, 450));

    manager->closePopover();
    EXPECT_FALSE(manager->isPopoverShown());
    Preferences::shared().setValue(QString::fromLatin1(PrefKey::chatWindowSizeLarge), true);
    viewModel->setCurrentView(ViewType::chatHistory);
    // Gives a pending resize time to run while the popover is closed. The size is then compared
    // straight after showing, without a wait, so showPopover itself has to apply it.
    QTest::qWait(50);
    manager->showPopover();
    EXPECT_EQ(window->size(), QSize(750, 550)) << "a closed popover takes its size when shown";
}

TEST_F(ShellFixture, ShowOperationsSetTheStateThenShow)
{
    manager->showResult(QStringLiteral("E=mc^2"));
    EXPECT_EQ(viewModel->latexContent(), QStringLiteral("E=mc^2"));
    EXPECT_TRUE(manager->isPopoverShown());
    manager->togglePopover();
    EXPECT_FALSE(manager->isPopoverShown());
    // Moves off the history, so that showHistory has a view to change.
    viewModel->setCurrentView(ViewType::chat);
    manager->showHistory();
    EXPECT_EQ(viewModel->currentView(), ViewType::history);
    EXPECT_TRUE(manager->isPopoverShown());
    // Called on the model, yet the popover closes: this goes through the manager it was given in
    // SetUp.
    viewModel->startLatexSnip();
    EXPECT_FALSE(manager->isPopoverShown()) << "a snip closes the popover first";

    // A screen that could not be captured: the popover comes back on the main screen with the
    // reason, until the next snip's loading state.
    manager->showCaptureFailure(QStringLiteral("The desktop refused the screenshot."));
    EXPECT_TRUE(manager->isPopoverShown());
    EXPECT_EQ(viewModel->currentView(), ViewType::main);
    EXPECT_EQ(viewModel->captureFailure(), QStringLiteral("The desktop refused the screenshot."));
    manager->showLoading();
    EXPECT_FALSE(viewModel->captureFailure());
}

TEST_F(ShellFixture, ThePopoverIsDrawnOnTheScreen)
{
    manager->showPopover();
    QWidget* window = manager->host()->window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    // Exposed comes before the first frame reaches the screen.
    QImage shot;
    QSet<QRgb> colours;
    // Samples every third pixel in both directions, which is enough to count colours. The corner
    // is read two pixels in from the bottom right, where the app background should lie bare.
    const auto drawn = [&] {
        shot = window->screen()->grabWindow(window->winId()).toImage();
        colours.clear();
        for (int y = 0; y < shot.height(); y += 3)
            for (int x = 0; x < shot.width(); x += 3)
                colours.insert(shot.pixel(x, y));
        return colours.size() > 3 && shot.pixelColor(shot.width() - 2, shot.height() - 2).rgb() == Color::appBackground().rgb();
    };
    (void)QTest::qWaitFor(drawn, 20000);
    // The result of the wait is dropped on purpose: the checks from here on look at the last shot
    // and say which condition was not met.
    ASSERT_FALSE(shot.isNull());
    EXPECT_GT(colours.size(), 3) << "background, header icons and title text are drawn";
    const QColor corner = shot.pixelColor(shot.width() - 2, shot.height() - 2);
    EXPECT_EQ(corner.rgb(), Color::appBackground().rgb()) << "screens lie on the app background";
    if (qEnvironmentVariableIsSet("ORBIQUELL_SAVE_SCREENSHOTS"))
        shot.save(qEnvironmentVariable("ORBIQUELL_SAVE_SCREENSHOTS") + QStringLiteral("/popover.png"));
}

TEST(PopoverPlacement, HangsUnderTheIconAndStaysInsideTheScreen)
{
    const QRect screen(0, 0, 1920, 1080);
    const QRect panelTop(0, 24, 1920, 1056);  // available area below a 24-pixel top panel
    struct Case {
        const char* name;
        QRect anchor;
        QSize size;
        QRect available;
        QPoint expected;
    };
    // The popover is centred under the icon, then pushed to stay 20 inside the available area,
    // with a gap of 4. An icon at 900, 24 wide, has its centre at 912, so a width of 550 starts at
    // 637, and y is 24 + 4 = 28. On the 760-wide screen the right-hand limit would be 760 - 20 -
    // 750 = -10, so the left margin of 20 wins.
    const Case cases[] = {
        {"centred under a mid-screen icon", {900, 0, 24, 24}, {550, 450}, panelTop, {912 - 275, 28}},
        {"icon at the right edge: right edge 20 inside", {1890, 0, 24, 24}, {550, 450}, panelTop, {1920 - 20 - 550, 28}},
        {"icon at the left edge: left edge 20 inside", {2, 0, 24, 24}, {550, 450}, panelTop, {20, 28}},
        {"screen narrower than popover plus margins: left edge wins", {700, 0, 24, 24}, {750, 550}, QRect(0, 24, 760, 776), {20, 28}},
        {"panel at the bottom: above the icon", {1000, 1056, 24, 24}, {550, 450}, QRect(0, 0, 1920, 1056), {1012 - 275, 1056 - 4 - 450}},
        {"second screen to the right", {3800, 0, 24, 24}, {650, 450}, QRect(1920, 24, 1920, 1056), {3840 - 20 - 650, 28}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PopoverPlacement::position(c.anchor, c.size, c.available), c.expected) << c.name;
    (void)screen;
}

// Each size is placed by the same rule from the same icon, whatever size came before: growing
// near the right edge slides left by the overflow plus 20, and shrinking back returns under the
// icon rather than staying where the wider screen had to go.
TEST(PopoverPlacement, EverySizeHangsFromTheSameIconWhateverCameBefore)
{
    const QRect available(0, 24, 1920, 1056);
    const QRect icon(1890, 0, 24, 24);
    struct Step {
        QSize size;
        int x;
    };
    // Near the right edge x is 1920 - 20 - width: 1350, 1250 and 1150. The first two sizes come
    // again after the largest and must give the same x as before.
    const Step steps[] = {{{550, 450}, 1350}, {{650, 450}, 1250}, {{750, 550}, 1150}, {{550, 450}, 1350}, {{650, 450}, 1250}};
    for (const Step& step : steps)
        EXPECT_EQ(PopoverPlacement::position(icon, step.size, available), QPoint(step.x, 28)) << step.size.width();
    // A mid-screen icon keeps every size centred under it.
    EXPECT_EQ(PopoverPlacement::position(QRect(900, 0, 24, 24), QSize(750, 550), available), QPoint(912 - 375, 28));
}

// Escape, focus loss and the tray click all close the popover through the host, which ends the
// dialogs shown over it first.
TEST(TrayPopoverHost, ClosingThePopupEndsItsDialogsFirst)
{
    auto* content = new QWidget;
    TrayPopoverHost host(content, QIcon(), true);
    host.show(QSize(550, 450));
    ASSERT_TRUE(QTest::qWaitFor([&] { return host.isShown(); }, 20000));
    auto* sheet = new QDialog(content);
    // Starts at a value that is neither dialog result. Rejected is 0, so starting there would hide
    // a finished signal that never came.
    int result = -1;
    QObject::connect(sheet, &QDialog::finished, [&](int r) { result = r; });
    sheet->show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->isVisible(); }, 20000));
    // The checks follow without a wait, so close() must have ended the dialog and hidden the
    // popover by the time it returns.
    host.close();
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_EQ(result, QDialog::Rejected);
    EXPECT_FALSE(host.isShown());
}
