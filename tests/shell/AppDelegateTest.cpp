/*
 * Drives the application's start-up with its services replaced by recorders, so order and timing
 * can be read from a list of names and a clock. The fixture hands the delegate lambdas that append
 * to `calls` or keep the hot-key wiring and URL handler they are given; a test then calls those
 * back or posts notifications, and looks at the view model, the popover or the fake account.
 * Anything the delegate reads at launch has to be set before `start()`. The last test needs no
 * delegate, because the update results are reported through static functions.
 */
#include "../app/AppTestDoubles.h"

#include "app/AppViewModel.h"
#include "shell/AppDelegate.h"
#include "shell/RootView.h"
#include "shell/StatusBarManager.h"
#include "platform/TrayPopoverHost.h"
#include "platform/NotificationCenter.h"
#include "platform/Preferences.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QTest>

#include "StandInScreens.h"

#include <gtest/gtest.h>

namespace {

// Start-up with every service replaced by a recorder, and short intervals.
struct StartupFixture : ::testing::Test {
    // Services carries a plain pointer to this account, so it is declared before the delegate and
    // outlives it.
    FakeAccount account;
    QStringList calls;
    HotKeyWiring wiring;
    std::function<void(const QString&)> urlHandler;
    std::unique_ptr<AppDelegate> delegate;
    QElapsedTimer clock;
    // -1 means not yet: 0 would be a valid reading of the clock.
    qint64 popoverShownAt = -1;
    qint64 versionReportedAt = -1;

    // The lambdas capture the fixture itself, so the delegate built from them must not outlive it.
    AppDelegate::Services services()
    {
        AppDelegate::Services s;
        s.account = &account;
        s.configureBackend = [this] { calls << QStringLiteral("configureBackend"); };
        s.startBackgroundUpdateCheck = [this] { calls << QStringLiteral("backgroundUpdateCheck"); };
        s.startUserUpdateCheck = [this] { calls << QStringLiteral("userUpdateCheck"); };
        s.wireHotKeys = [this](const HotKeyWiring& w) {
            calls << QStringLiteral("wireHotKeys");
            wiring = w;
        };
        s.enableAndRegisterHotKeys = [this] { calls << QStringLiteral("registerHotKeys"); };
        s.installURLHandler = [this](std::function<void(const QString&)> handler) {
            calls << QStringLiteral("installURLHandler");
            urlHandler = std::move(handler);
        };
        s.reportAppVersion = [this] {
            calls << QStringLiteral("reportAppVersion");
            versionReportedAt = clock.elapsed();
        };
        s.makeStatusBarManager = [this](std::function<void()> action, AppViewModel* viewModel) {
            calls << QStringLiteral("statusBarManager");
            // Checked at the moment of construction: the background update check has to be started
            // before the status bar manager is made.
            EXPECT_TRUE(calls.contains(QStringLiteral("backgroundUpdateCheck")));
            StatusBarManager::Options options;
            options.screens = standInScreens();
            options.forceWindowMode = true;
            auto manager = std::make_unique<StatusBarManager>(std::move(action), viewModel, options);
            QObject::connect(manager->host(), &TrayPopoverHost::shownChanged, manager.get(), [this](bool shown) {
                // Only the first showing is timed; a popover hidden and shown again keeps the
                // first value.
                if (shown && popoverShownAt < 0)
                    popoverShownAt = clock.elapsed();
            });
            return manager;
        };
        return s;
    }

    // The clock starts before the launch call, so a measured time cannot come out shorter than the
    // delay it covers. Started afterwards, it would miss the time spent launching and the lower
    // bounds in the tests could fail.
    void start(AppDelegate::Intervals intervals)
    {
        delegate = std::make_unique<AppDelegate>(services(), intervals);
        clock.start();
        delegate->applicationDidFinishLaunching();
    }
    // Ends the delegate while the account and the recorders still exist. A test may have reset it
    // already, which makes this a no-op.
    void TearDown() override { delegate.reset(); }
};

// The popover delay is kept below the version delay because the first test relies on that order.
AppDelegate::Intervals fast()
{
    AppDelegate::Intervals intervals;
    intervals.popoverDelayMs = 100;
    intervals.versionReportDelayMs = 200;
    intervals.documentCheckIntervalMs = 150;
    intervals.urlForwardDelayMs = 20;
    return intervals;
}

}  // namespace

TEST_F(StartupFixture, RunsTheStepsInOrderThenShowsThePopoverAndReportsTheVersion)
{
    account.loggedIn = true;
    start(fast());
    // Compared before the event loop runs again, so the delayed version report cannot be in the
    // list yet. The match is exact: an extra or repeated step fails too.
    EXPECT_EQ(calls, (QStringList{QStringLiteral("configureBackend"), QStringLiteral("backgroundUpdateCheck"),
                                  QStringLiteral("statusBarManager"), QStringLiteral("wireHotKeys"),
                                  QStringLiteral("registerHotKeys"), QStringLiteral("installURLHandler")}));
    EXPECT_EQ(delegate->appViewModel()->statusBarManager(), delegate->statusBarManager());
    EXPECT_FALSE(delegate->statusBarManager()->isPopoverShown());
    EXPECT_EQ(account.calls.value(0), QStringLiteral("fetchUserData")) << "signed in: the document is read at start";

    // The version report is the later of the two delayed steps, so waiting for it covers the
    // popover as well. Had the popover not been shown, its time would still be -1 and fail the
    // next check.
    QTRY_VERIFY(calls.contains(QStringLiteral("reportAppVersion")));
    EXPECT_GE(popoverShownAt, 100);
    EXPECT_GE(versionReportedAt, 200);
    EXPECT_LE(popoverShownAt, versionReportedAt);  // under load both may land in one event-loop pass, in order
    EXPECT_EQ(delegate->statusBarManager()->rootView()->currentScreenName(), QStringLiteral("history"));
}

// Settings that cannot be saved (a failure that lasts) are told in an alert; the one alert stays
// the only one however often the failure is reported again.
TEST_F(StartupFixture, SettingsThatCannotBeSavedAreToldInOneAlert)
{
    start(fast());
    // The tags are there on purpose: as plain text the user sees them literally, where rich text
    // would turn the x bold.
    const QString message = QStringLiteral("Orbiquell cannot save its settings: cannot write <b>x</b>.");
    NotificationCenter::shared().post(PreferencesNotification::notSaved, {}, {{QStringLiteral("message"), message}});
    QTRY_VERIFY(delegate->preferencesAlert() && delegate->preferencesAlert()->isVisible());
    QMessageBox* alert = delegate->preferencesAlert();
    EXPECT_EQ(alert->text(), message);
    EXPECT_EQ(alert->textFormat(), Qt::PlainText);
    NotificationCenter::shared().post(PreferencesNotification::notSaved, {}, {{QStringLiteral("message"), message}});
    QCoreApplication::processEvents();
    EXPECT_EQ(delegate->preferencesAlert(), alert);
    // Counts the visible boxes themselves, since a second alert the delegate did not keep track of
    // would not show in its pointer.
    int alerts = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        alerts += qobject_cast<QMessageBox*>(w) && w->isVisible() ? 1 : 0;
    EXPECT_EQ(alerts, 1);
    alert->close();
}

TEST_F(StartupFixture, DefaultIntervalsAreTheDocumentedOnes)
{
    const AppDelegate::Intervals intervals;
    EXPECT_EQ(intervals.popoverDelayMs, 1000);
    EXPECT_EQ(intervals.versionReportDelayMs, 2000);
    // 300000 ms is five minutes.
    EXPECT_EQ(intervals.documentCheckIntervalMs, 300000);
    EXPECT_EQ(intervals.urlForwardDelayMs, 100);
}

TEST_F(StartupFixture, SignedOutStartShowsTheLoginAndTheTimerDoesNothing)
{
    start(fast());
    QTRY_VERIFY(popoverShownAt >= 0);
    EXPECT_EQ(delegate->statusBarManager()->rootView()->currentScreenName(), QStringLiteral("login"));
    // 400 ms spans more than two of the 150 ms check intervals, so a check that ignored the
    // sign-in state would have had time to show up.
    QTest::qWait(400);
    EXPECT_TRUE(account.calls.isEmpty()) << "no document check while signed out";

    account.setLoggedIn(true);
    QTRY_VERIFY_WITH_TIMEOUT(account.calls.contains(QStringLiteral("fetchUserData")), 2000);
}

TEST_F(StartupFixture, HotKeysFollowThePreferenceAndCallTheViewModel)
{
    // Set before launch, where registration is decided. The preference holds back the registration
    // only: the wiring is still handed over, as the checks below show.
    Preferences::shared().setValue(QString::fromLatin1(PrefKey::shortcutsEnabled), false);
    start(fast());
    EXPECT_FALSE(calls.contains(QStringLiteral("registerHotKeys")));
    ASSERT_TRUE(wiring.isLoggedInCheck);
    EXPECT_FALSE(wiring.isLoggedInCheck());
    delegate->appViewModel()->setIsLoggedIn(true);
    EXPECT_TRUE(wiring.isLoggedInCheck());

    wiring.newChatAction();
    EXPECT_EQ(delegate->appViewModel()->currentView(), ViewType::chat);
    wiring.orbiquellAction();
    EXPECT_TRUE(delegate->appViewModel()->isOrbiquellActive);
    // This must follow the snip action: the flag is true by then, so finding it false shows that
    // the LaTeX action cleared it.
    wiring.latexAction();
    EXPECT_FALSE(delegate->appViewModel()->isOrbiquellActive);

    // The fixture's copy of the wiring outlives the delegate. The check returned true just before,
    // so false now comes from the view model being gone.
    delegate.reset();
    EXPECT_FALSE(wiring.isLoggedInCheck()) << "the check holds the view model weakly";
}

TEST_F(StartupFixture, URLEventsAreForwardedShortlyAfterAndBadOnesDropped)
{
    start(fast());
    QList<QUrl> posted;
    QObject context;
    NotificationCenter::shared().addObserver(QStringLiteral("HandleURLScheme"), &context, [&](const Notification& n) {
        posted << n.object.toUrl();
    });
    // Calling an empty std::function throws, so the test stops here if no handler was installed.
    ASSERT_TRUE(urlHandler);
    // Four links go in and two come out: the empty text and the one without a scheme are dropped,
    // while mailto passes, so forwarding is not limited to the app's own scheme.
    urlHandler(QStringLiteral("orbiquell://auth?token=abc"));
    urlHandler(QStringLiteral("mailto:someone@example.org"));
    urlHandler(QString());
    urlHandler(QStringLiteral("not a url at all"));
    EXPECT_TRUE(posted.isEmpty()) << "posted after the delay, not at once";
    QTRY_COMPARE(posted.size(), 2);
    EXPECT_EQ(posted[0], QUrl(QStringLiteral("orbiquell://auth?token=abc")));
    EXPECT_EQ(posted[1].scheme(), QStringLiteral("mailto"));
    // No sign-in was started from the app, so the link's token is not used.
    QTest::qWait(200);
    EXPECT_TRUE(account.lastToken.isEmpty());
}

TEST_F(StartupFixture, NotificationsReachTheirHandlers)
{
    start(fast());
    // Waits until the popover is up; otherwise the check that it is hidden would hold without the
    // notification doing anything.
    QTRY_VERIFY(delegate->statusBarManager()->isPopoverShown());
    NotificationCenter::shared().post(QStringLiteral("UserDocumentNotFound"));
    EXPECT_FALSE(delegate->statusBarManager()->isPopoverShown());

    // Drops the start-up's entries, which already include a background update check.
    calls.clear();
    NotificationCenter::shared().post(QStringLiteral("CheckForUpdates"));
    NotificationCenter::shared().post(QStringLiteral("CheckForUpdatesSilently"));
    EXPECT_EQ(calls, (QStringList{QStringLiteral("userUpdateCheck"), QStringLiteral("backgroundUpdateCheck")}));
}

TEST(UpdateResults, ACriticalUpdatePostsOnlyCriticalUpdate)
{
    QStringList seen;
    QObject context;
    // One list collects both names, so it shows the order across them and that the critical update
    // adds no UpdateCheckResult.
    for (const char* name : {"CriticalUpdate", "UpdateCheckResult"})
        NotificationCenter::shared().addObserver(QString::fromLatin1(name), &context, [&](const Notification& n) {
            // A notification without a result leaves nothing after the colon, as in
            // "CriticalUpdate:".
            seen << n.name + QLatin1Char(':') + n.userInfo.value(QStringLiteral("result")).toString();
        });
    AppDelegate::didFindValidUpdate(true);
    AppDelegate::didFindValidUpdate(false);
    AppDelegate::didNotFindUpdate();
    EXPECT_EQ(seen, (QStringList{QStringLiteral("CriticalUpdate:"), QStringLiteral("UpdateCheckResult:Update available"),
                                 QStringLiteral("UpdateCheckResult:Up to date")}));
}
