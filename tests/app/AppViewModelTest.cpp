/*
 * Runs a real AppViewModel against the account and status bar doubles and checks the state, the
 * recorded calls and the files that result. StateFixture builds a new view model for each test and
 * replaces the page opener and the overlay factory, so pages and overlays are only counted. Input
 * reaches the view model through direct calls, through sign-in URLs and through notifications
 * posted to the shared NotificationCenter. A sign-in URL counts only while a sign-in is pending,
 * so tests first call pendingSignIn().start() or go through signIn(). Where an effect may come
 * later, the tests wait with the event loop running.
 */
#include "AppTestDoubles.h"
#include "FakeAuthClient.h"

#include "app/AppViewModel.h"
#include "platform/NotificationCenter.h"
#include "platform/Paths.h"
#include "platform/Preferences.h"
#include "platform/WallClock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <limits>

namespace {

// The view model owns the overlay it gets from the factory, so the counts live in the fixture and
// are reached through pointers. They must outlive the overlay. The test also decides through
// shown_ whether the overlay counts as being up; show() does not change that.
class CountingOverlay : public SnipOverlay {
public:
    CountingOverlay(int* shows, int* prepares, const bool* shown) : shows_(shows), prepares_(prepares), shown_(shown) {}
    void show() override { ++*shows_; }
    void prepare() override { ++*prepares_; }
    bool isShown() const override { return *shown_; }

private:
    int* shows_;
    int* prepares_;
    const bool* shown_;
};

struct StateFixture : ::testing::Test {
    FakeAccount account;
    RecordingStatusBar statusBar;
    std::unique_ptr<AppViewModel> viewModel;
    QList<QUrl> openedPages;
    int overlaysMade = 0;
    int overlayShows = 0;
    int overlayPrepares = 0;
    bool overlayShown = false;

    // Kept apart from SetUp so that a test can change the account and build the view model again,
    // because the login state is already read during construction.
    void make()
    {
        viewModel = std::make_unique<AppViewModel>(&account);
        viewModel->setStatusBarManager(&statusBar);
        viewModel->setUrlOpener([this](const QUrl& url) { openedPages << url; });
        viewModel->setOverlayFactory([this](StatusBarControl*, AppViewModel*) {
            ++overlaysMade;
            return std::make_unique<CountingOverlay>(&overlayShows, &overlayPrepares, &overlayShown);
        });
    }
    void SetUp() override { make(); }
    // Members are destroyed in reverse order of declaration, so openedPages and the counters would
    // go before the view model whose callbacks refer to them. Ending the view model here keeps
    // them valid for its whole life.
    void TearDown() override { viewModel.reset(); }
};

ChatMessage message(const QString& content, bool isUser)
{
    ChatMessage m;
    m.content = content;
    m.isUser = isUser;
    return m;
}

}  // namespace

// No action runs before the checks, so everything seen here, including the two folders on disk,
// comes from constructing the view model and wiring it up.
TEST_F(StateFixture, StartsOnTheHistoryWithNothingOpenAndCreatesTheHistoryFolders)
{
    EXPECT_EQ(viewModel->currentView(), ViewType::history);
    EXPECT_FALSE(viewModel->latexContent());
    EXPECT_FALSE(viewModel->isLoading());
    EXPECT_TRUE(viewModel->chatMessages().isEmpty());
    EXPECT_FALSE(viewModel->tempLatexForChat());
    EXPECT_FALSE(viewModel->currentChatId());
    EXPECT_TRUE(viewModel->selectedFiles().isEmpty());
    EXPECT_FALSE(viewModel->isOrbiquellActive);
    EXPECT_FALSE(viewModel->isLoggedIn());
    EXPECT_FALSE(viewModel->userProfile());
    EXPECT_FALSE(viewModel->criticalUpdateRequired());
    EXPECT_FALSE(viewModel->ocrError());
    EXPECT_EQ(viewModel->snipsURL(), Paths::snipsDir());
    EXPECT_EQ(viewModel->fileToTextHistoryURL(), Paths::fileToTextHistoryDir());
    EXPECT_TRUE(QFileInfo(Paths::snipsDir()).isDir());
    EXPECT_TRUE(QFileInfo(Paths::fileToTextHistoryDir()).isDir());
    EXPECT_TRUE(account.calls.isEmpty()) << "signed out: no document read";
}

TEST_F(StateFixture, SignedInAtStartReadsTheDocumentAndMirrorsTheLoginState)
{
    // The signed-out view model from SetUp has to go first. make() creates the new one before its
    // assignment drops the old, so without this both would share the account for a moment.
    viewModel.reset();
    account.loggedIn = true;
    account.userData = QVariantMap{{QStringLiteral("email"), QStringLiteral("a@b.c")}};
    make();
    EXPECT_TRUE(viewModel->isLoggedIn());
    // Comparing the whole list also proves that the document is read once and that nothing else is
    // asked. The fake answers inside the call, so the profile can be checked without waiting.
    EXPECT_EQ(account.calls, QStringList{QStringLiteral("fetchUserData")});
    EXPECT_EQ(viewModel->userProfile()->value(QStringLiteral("email")).toString(), QStringLiteral("a@b.c"));

    QSignalSpy spy(viewModel.get(), &AppViewModel::isLoggedInChanged);
    account.setLoggedIn(false);
    EXPECT_FALSE(viewModel->isLoggedIn());
    EXPECT_EQ(spy.count(), 1);
}

TEST_F(StateFixture, ChatActionsSetTheChatState)
{
    QSignalSpy viewSpy(viewModel.get(), &AppViewModel::currentViewChanged);
    viewModel->newChat();
    ASSERT_TRUE(viewModel->currentChatId());
    const QUuid first = *viewModel->currentChatId();
    EXPECT_TRUE(viewModel->chatMessages().isEmpty());
    EXPECT_EQ(viewModel->currentView(), ViewType::chat);
    // Gives the second newChat something to clear; with an empty list the check after it would
    // prove nothing.
    viewModel->appendChatMessage(message(QStringLiteral("hi"), true));
    viewModel->newChat();
    EXPECT_NE(*viewModel->currentChatId(), first) << "every new chat gets a new id";
    EXPECT_TRUE(viewModel->chatMessages().isEmpty());
    EXPECT_EQ(viewSpy.count(), 1) << "the view changed once: it stayed on the chat";

    ChatHistoryItem item;
    item.id = QUuid::createUuid();
    item.messages = {message(QStringLiteral("q"), true), message(QStringLiteral("a"), false)};
    // Moves away from the chat first, so that the switch back made by loadChat can be seen.
    viewModel->setCurrentView(ViewType::chatHistory);
    viewModel->setTempLatexForChat(QStringLiteral("kept"));
    viewModel->loadChat(item);
    EXPECT_EQ(viewModel->chatMessages(), item.messages);
    EXPECT_EQ(*viewModel->currentChatId(), item.id);
    EXPECT_EQ(viewModel->currentView(), ViewType::chat);
    EXPECT_EQ(viewModel->tempLatexForChat(), QStringLiteral("kept")) << "loading a chat leaves the handed text";
}

TEST_F(StateFixture, ResultActionsSetTheResultState)
{
    // Loading and an error are raised first to show that a new result clears both.
    viewModel->setIsLoading(true);
    viewModel->setOcrError(ErrorType::apiError);
    viewModel->setLatexContent(QStringLiteral("x^2"));
    EXPECT_EQ(viewModel->latexContent(), QStringLiteral("x^2"));
    EXPECT_FALSE(viewModel->isLoading());
    EXPECT_FALSE(viewModel->ocrError());

    // Sets the stored value back to none, so that sendLatexToChat runs without a result. The view
    // is still the initial history, which it must not leave.
    viewModel->setLatexContentValue(std::nullopt);
    viewModel->sendLatexToChat();
    EXPECT_EQ(viewModel->currentView(), ViewType::history) << "no result: nothing changes";
    EXPECT_FALSE(viewModel->tempLatexForChat());

    viewModel->setLatexContent(QStringLiteral("\\frac{a}{b}"));
    // Both handlers append to one list as the signals are emitted, so the list shows their order:
    // the view switches to the chat before the text is handed over.
    QStringList order;
    QObject::connect(viewModel.get(), &AppViewModel::currentViewChanged, [&] { order << QStringLiteral("view"); });
    QObject::connect(viewModel.get(), &AppViewModel::tempLatexForChatChanged, [&] { order << QStringLiteral("temp"); });
    viewModel->sendLatexToChat();
    EXPECT_EQ(viewModel->currentView(), ViewType::chat);
    EXPECT_EQ(viewModel->tempLatexForChat(), QStringLiteral("\\frac{a}{b}"));
    EXPECT_EQ(order, (QStringList{QStringLiteral("view"), QStringLiteral("temp")}));
}

TEST_F(StateFixture, SnipActionsCloseThePopoverAndMakeTheOverlayOnce)
{
    // Made ahead of the first snip, the overlay only gets ready; the snips then use that one.
    viewModel->prepareOverlay();
    EXPECT_EQ(overlaysMade, 1);
    EXPECT_EQ(overlayPrepares, 1);
    EXPECT_EQ(overlayShows, 0);
    EXPECT_TRUE(statusBar.calls.isEmpty());
    struct Case {
        void (AppViewModel::*action)();
        bool toChat;
    };
    // The kinds alternate so that isOrbiquellActive has to be written both ways, to true, to false
    // and to true again. Three snips raise overlayShows to 3 while overlaysMade stays at 1.
    for (const Case& c : {Case{&AppViewModel::startSnipToChat, true}, Case{&AppViewModel::startLatexSnip, false},
                          Case{&AppViewModel::startSnipToChat, true}}) {
        statusBar.calls.clear();
        (viewModel.get()->*c.action)();
        EXPECT_EQ(statusBar.calls, QStringList{QStringLiteral("closePopover")});
        EXPECT_EQ(viewModel->isOrbiquellActive, c.toChat);
        EXPECT_FALSE(viewModel->isLoading()) << "starting a snip raises no loading state";
    }
    EXPECT_EQ(overlaysMade, 1);
    EXPECT_EQ(overlayShows, 3);
    EXPECT_NE(viewModel->overlayController(), nullptr);

    // While the overlay is up, a further request (a desktop's key for "orbiquell --snip") leaves
    // that snip as it is: no new shot, the popover and the snip's kind untouched.
    overlayShown = true;
    statusBar.calls.clear();
    // The last case left isOrbiquellActive true and a LaTeX snip would set it to false, so the
    // flag still being true below shows that the request stopped before touching any state.
    viewModel->startLatexSnip();
    EXPECT_EQ(overlayShows, 3);
    EXPECT_TRUE(statusBar.calls.isEmpty());
    EXPECT_TRUE(viewModel->isOrbiquellActive);
}

TEST_F(StateFixture, ShowNewChatOpensThePopoverOnAnEmptyChat)
{
    viewModel->showNewChat();
    EXPECT_EQ(viewModel->currentView(), ViewType::chat);
    EXPECT_TRUE(viewModel->currentChatId());
    // One of the two activations depends on the status item: without an item, the list further
    // down shrinks to a single activate.
    EXPECT_EQ(statusBar.calls, (QStringList{QStringLiteral("showPopover"), QStringLiteral("activate"), QStringLiteral("activate")}));
    EXPECT_TRUE(Preferences::shared().boolValue(QString::fromLatin1(PrefKey::newChatStarted)));

    statusBar.calls.clear();
    statusBar.hasItem = false;
    viewModel->showNewChat();
    EXPECT_EQ(statusBar.calls, QStringList{QStringLiteral("activate")}) << "no status item: nothing is shown";
}

TEST_F(StateFixture, SaveChatHistoryWritesOneWholeFilePerChat)
{
    const QDir folder(Paths::chatHistoryDir());
    viewModel->saveChatHistory();
    // The first save had neither messages nor an id. This one has a message but no id, so each
    // missing part is shown to prevent the write.
    viewModel->setCurrentChatId(std::nullopt);
    viewModel->appendChatMessage(message(QStringLiteral("q"), true));
    viewModel->saveChatHistory();
    EXPECT_TRUE(folder.entryList(QDir::Files).isEmpty()) << "no messages, or no id: nothing is written";

    // A fixed id makes the file name predictable. The name is the id in upper case without its
    // braces, plus .json.
    const QUuid id = QUuid::fromString(QStringLiteral("{0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d}"));
    viewModel->setCurrentChatId(id);
    viewModel->saveChatHistory();
    const QString path = folder.filePath(QStringLiteral("0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D.json"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    std::optional<ChatHistoryItem> saved = ChatHistoryItem::decode(file.readAll());
    file.close();
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->firstAIResponse, QString()) << "no assistant message yet";

    // The first assistant message counts even when it is empty and a later one has text.
    viewModel->appendChatMessage(message(QString(), false));
    viewModel->appendChatMessage(message(QStringLiteral("second"), false));
    viewModel->saveChatHistory();
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    saved = ChatHistoryItem::decode(file.readAll());
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->firstAIResponse, QString());
    EXPECT_EQ(saved->messages, viewModel->chatMessages());
    EXPECT_EQ(folder.entryList(QDir::Files).size(), 1) << "a second save replaces the file, no temporary left";
    // The date is taken at saving, so it is compared with a margin of five seconds either way
    // instead of for equality.
    EXPECT_LE(qAbs(saved->lastMessageDate.secsTo(WallClock::now())), 5);
}

TEST_F(StateFixture, SaveChatHistoryRecreatesARemovedFolderAndSurvivesAnUnwritableOne)
{
    viewModel->newChat();
    viewModel->appendChatMessage(message(QStringLiteral("q"), true));
    // The folder is removed after the view model was built, so the save itself has to create it
    // again.
    QDir(Paths::chatHistoryDir()).removeRecursively();
    viewModel->saveChatHistory();
    EXPECT_EQ(QDir(Paths::chatHistoryDir()).entryList(QDir::Files).size(), 1);

    // A file where the folder should be: the save fails quietly and the chat stays in memory.
    QDir(Paths::chatHistoryDir()).removeRecursively();
    // Opening for writing creates a plain file at the folder's own path, so no folder can be made
    // there and no chat file can be placed below it.
    QFile blocker(Paths::chatHistoryDir());
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    viewModel->saveChatHistory();
    EXPECT_EQ(viewModel->chatMessages().size(), 1);
}

TEST_F(StateFixture, SignInURLsAreCheckedBeforeTheTokenIsUsed)
{
    struct Case {
        const char* url;
        std::optional<QString> token;  // none: the URL is ignored
    };
    // A token with an equals sign but no text is passed on as an empty token, while one without
    // the sign is ignored. Of two tokens the first wins. In a%2Bb+c the escape becomes a plus and
    // the literal plus stays one, not a space, which gives a+b+c. The last three rows fail on the
    // host, on the scheme, and on a URL without slashes, where auth is a path and not a host.
    const Case cases[] = {
        {"orbiquell://auth?token=abc", QStringLiteral("abc")},
        {"orbiquell://auth?token=", QString()},
        {"orbiquell://auth?token=first&token=second", QStringLiteral("first")},
        {"orbiquell://auth?other=1&token=a%2Bb+c", QStringLiteral("a+b+c")},
        {"orbiquell://auth?token", std::nullopt},
        {"orbiquell://auth", std::nullopt},
        {"orbiquell://login?token=abc", std::nullopt},
        {"https://auth?token=abc", std::nullopt},
        {"orbiquell:auth?token=abc", std::nullopt},
    };
    for (const Case& c : cases) {
        account.calls.clear();
        // A marker no row expects, so the row with an empty token passes only if signIn really
        // delivered an empty string.
        account.lastToken = QStringLiteral("<none>");
        // A link uses up the pending sign-in, so each row needs its own. Without it the ignored
        // rows would pass for the wrong reason.
        viewModel->pendingSignIn().start(PendingSignIn::nowMs());
        viewModel->handleURL(QUrl(QString::fromLatin1(c.url)));
        if (c.token) {
            // value(0) gives an empty string for an empty list, so a URL that was wrongly ignored
            // fails the check instead of reading out of range.
            EXPECT_EQ(account.calls.value(0), QStringLiteral("signIn")) << c.url;
            EXPECT_EQ(account.lastToken, *c.token) << c.url;
        } else {
            EXPECT_FALSE(account.calls.contains(QStringLiteral("signIn"))) << c.url;
        }
    }
}

TEST_F(StateFixture, SignInResultsSetTheLoginState)
{
    account.userData = QVariantMap{{QStringLiteral("plan"), QStringLiteral("pro")}};
    viewModel->pendingSignIn().start(PendingSignIn::nowMs());
    viewModel->handleURL(QUrl(QStringLiteral("orbiquell://auth?token=t")));
    // The fake answers at once, but the test does not rely on the view model taking the answer
    // over within the same call, so it polls with the event loop running.
    QTRY_VERIFY(viewModel->isLoggedIn());
    EXPECT_EQ(viewModel->userProfile()->value(QStringLiteral("plan")).toString(), QStringLiteral("pro"));
    QTRY_VERIFY_WITH_TIMEOUT(statusBar.calls.contains(QStringLiteral("showHistory")), 2000);
    EXPECT_EQ(statusBar.calls.first(), QStringLiteral("activate"));

    // A missing user document signs out; any other failure changes nothing.
    account.signInError = AuthError{QStringLiteral("FirebaseManager"), 500, QStringLiteral("server")};
    viewModel->pendingSignIn().start(PendingSignIn::nowMs());
    viewModel->handleURL(QUrl(QStringLiteral("orbiquell://auth?token=t")));
    // There is no change to wait for when nothing should happen, so the event loop gets 50 ms in
    // which a wrong sign-out could show itself.
    QTest::qWait(50);
    EXPECT_TRUE(viewModel->isLoggedIn());
    account.signInError = AuthError{QStringLiteral("FirebaseManager"), 404, QStringLiteral("no document")};
    viewModel->pendingSignIn().start(PendingSignIn::nowMs());
    viewModel->handleURL(QUrl(QStringLiteral("orbiquell://auth?token=t")));
    QTRY_VERIFY(!viewModel->isLoggedIn());
    EXPECT_FALSE(viewModel->userProfile());
}

TEST_F(StateFixture, CriticalUpdateSignsOutAndRefusesLaterSignIns)
{
    viewModel->pendingSignIn().start(PendingSignIn::nowMs());
    // This link comes in as a notification instead of a direct handleURL call, which shows that
    // the view model listens for it and takes the same path to signIn.
    NotificationCenter::shared().post(QStringLiteral("HandleURLScheme"), QVariant::fromValue(QUrl(QStringLiteral("orbiquell://auth?token=x"))));
    QTRY_COMPARE(account.calls.count(QStringLiteral("signIn")), 1);

    // Puts a profile in place so that its removal by the critical update can be seen.
    viewModel->setUserProfile(QVariantMap{{QStringLiteral("plan"), 1}});
    NotificationCenter::shared().post(QStringLiteral("CriticalUpdate"));
    EXPECT_TRUE(account.calls.contains(QStringLiteral("signOut")));
    EXPECT_FALSE(viewModel->isLoggedIn());
    EXPECT_FALSE(viewModel->userProfile());
    EXPECT_TRUE(viewModel->criticalUpdateRequired());

    // A sign-in is pending again, so the refusal that follows can only come from the critical
    // update.
    viewModel->pendingSignIn().start(PendingSignIn::nowMs());
    viewModel->handleURL(QUrl(QStringLiteral("orbiquell://auth?token=x")));
    EXPECT_EQ(account.calls.count(QStringLiteral("signIn")), 1) << "a URL after a critical update is ignored";
    viewModel->signIn();
    // Longer than the half second signIn waits before it opens the page, so a page that was merely
    // delayed would have appeared by now.
    QTest::qWait(700);
    EXPECT_TRUE(openedPages.isEmpty()) << "no sign-in page once a critical update is required";
}

// Sends the same link at four moments: before any sign-in, after signIn but before its page opens,
// after the page opened, and once more. Only the third is accepted, because the pending sign-in
// begins with the opening of the page and ends with the first link taken.
TEST_F(StateFixture, SignInLinkIsTakenOnlyOnceAfterTheAppOpenedTheSignInPage)
{
    const QUrl link(QStringLiteral("orbiquell://auth?token=from-elsewhere"));
    viewModel->handleURL(link);
    EXPECT_FALSE(account.calls.contains(QStringLiteral("signIn"))) << "no sign-in was started from the app";

    viewModel->signIn();
    viewModel->handleURL(link);
    EXPECT_FALSE(account.calls.contains(QStringLiteral("signIn"))) << "the page is not open yet";
    QTRY_COMPARE(openedPages.size(), 1);
    viewModel->handleURL(link);
    EXPECT_EQ(account.calls.count(QStringLiteral("signIn")), 1);
    viewModel->handleURL(link);
    EXPECT_EQ(account.calls.count(QStringLiteral("signIn")), 1) << "a link is taken once";
}

TEST_F(StateFixture, SignInAsksForAnUpdateCheckThenOpensThePageHalfASecondLater)
{
    int checks = 0;
    QObject context;
    NotificationCenter::shared().addObserver(QStringLiteral("CheckForUpdatesSilently"), &context,
                                             [&](const Notification&) { ++checks; });
    QElapsedTimer clock;
    clock.start();
    viewModel->signIn();
    // Checked directly after signIn returns, so the request for the update check has to be
    // delivered within that call, ahead of the page.
    EXPECT_EQ(checks, 1);
    EXPECT_TRUE(openedPages.isEmpty());
    const qint64 openedAt = msUntil(clock, [&] { return !openedPages.isEmpty(); });
    ASSERT_GE(openedAt, 0) << "the page never opened";
    // The limit lies well below the nominal half second, so a timer that fires a little early
    // passes while a page opened without delay does not.
    EXPECT_GE(openedAt, 300);
    EXPECT_EQ(openedPages.size(), 1);
    // Only the end is compared, which leaves the server open. The redirect address is the scheme
    // and host that handleURL accepts for a sign-in link.
    EXPECT_TRUE(openedPages.first().toString().endsWith(
        QStringLiteral("/api/app-auth?action=sign-in&redirect_url=orbiquell://auth")));
}

TEST_F(StateFixture, ProfileNotificationsTakeOnlyADictionary)
{
    // The profile travels in the notification's third argument under the key profile. A string
    // there is ignored; a map becomes the user profile.
    NotificationCenter::shared().post(QStringLiteral("UserProfileUpdated"), {},
                                      QVariantMap{{QStringLiteral("profile"), QStringLiteral("not a map")}});
    EXPECT_FALSE(viewModel->userProfile());
    NotificationCenter::shared().post(QStringLiteral("UserProfileUpdated"), {},
                                      QVariantMap{{QStringLiteral("profile"), QVariantMap{{QStringLiteral("usage"), 3}}}});
    ASSERT_TRUE(viewModel->userProfile());
    EXPECT_EQ(viewModel->userProfile()->value(QStringLiteral("usage")).toInt(), 3);
}

TEST_F(StateFixture, RefreshUserDataHandlesEachAnswer)
{
    viewModel->setIsLoggedIn(true);
    struct Case {
        std::optional<QVariantMap> data;
        std::optional<int> errorCode;
        bool loggedInAfter;
        bool profileAfter;
    };
    // The rows build on each other and their order matters. The first stores a profile, the codes
    // 0 and 500 must leave it and the login in place, and 404 comes last because it clears both.
    const Case cases[] = {
        {QVariantMap{{QStringLiteral("plan"), QStringLiteral("free")}}, std::nullopt, true, true},
        {std::nullopt, 0, true, true},   // not signed in: nothing changes
        {std::nullopt, 500, true, true}, // other failure: nothing changes
        {std::nullopt, 404, false, false},
    };
    for (const Case& c : cases) {
        account.userData = c.data;
        account.userDataError = c.errorCode ? std::optional<AuthError>(AuthError{QStringLiteral("FirebaseManager"), *c.errorCode, QStringLiteral("e")})
                                            : std::nullopt;
        bool completed = false;
        viewModel->refreshUserData([&] { completed = true; });
        // Read without waiting: the completion has to run for every answer, failures included, and
        // the fake account gives its answer inside the call.
        EXPECT_TRUE(completed);
        EXPECT_EQ(viewModel->isLoggedIn(), c.loggedInAfter);
        EXPECT_EQ(viewModel->userProfile().has_value(), c.profileAfter);
    }
}

TEST_F(StateFixture, RefreshUsageStatusMergesThePlanKeysAndReadsTheLimit)
{
    auto auth = FakeAuthClient::install(std::nullopt);

    // Starts at -1 so that an answer of none can be told from no answer.
    std::optional<qint64> limit = -1;
    bool called = false;
    auto completion = [&](std::optional<qint64> value) { limit = value; called = true; };
    viewModel->refreshUsageStatus(completion);
    EXPECT_TRUE(called) << "no signed-in user: answered at once";
    EXPECT_FALSE(limit);
    EXPECT_FALSE(account.calls.contains(QStringLiteral("fetchUsageStatus")));

    auth->user = AuthUser{QStringLiteral("uid"), QStringLiteral("a@b.c")};
    // The credits key is there to be dropped, as no status below contains it. The email is not
    // part of the usage status and has to survive the merge.
    viewModel->setUserProfile(QVariantMap{{QStringLiteral("email"), QStringLiteral("a@b.c")}, {QStringLiteral("credits"), 4}});
    struct Case {
        QVariant planLimit;
        std::optional<qint64> expected;
    };
    // Only numbers that fit are taken, and their fraction is cut toward zero: 12.0 gives 12 and
    // -7.9 gives -7. The text 50 is not parsed and true does not count as 1. 1e300 and -1e20 lie
    // outside the 64-bit range of about 9.2e18 either way, and NaN has no integer value, so these
    // give no limit.
    for (const Case& c : {Case{QVariant(100), 100}, Case{QVariant(12.0), 12}, Case{QVariant(QStringLiteral("50")), std::nullopt},
                          Case{QVariant(), std::nullopt}, Case{QVariant(-7.9), -7}, Case{QVariant(1e300), std::nullopt},
                          Case{QVariant(-1e20), std::nullopt}, Case{QVariant(std::numeric_limits<double>::quiet_NaN()), std::nullopt},
                          Case{QVariant(true), std::nullopt}}) {
        QVariantMap status{{QStringLiteral("plan"), QStringLiteral("pro")}, {QStringLiteral("usage"), 7}};
        // An invalid QVariant stands for a status without the planLimit key, which is different
        // from a key holding an unusable value.
        if (c.planLimit.isValid())
            status.insert(QStringLiteral("planLimit"), c.planLimit);
        account.usageStatus = status;
        // Cleared for each row, so that the wait below cannot end on the previous row's answer.
        called = false;
        viewModel->refreshUsageStatus(completion);
        QTRY_VERIFY(called);
        EXPECT_EQ(limit, c.expected);
        const QVariantMap profile = *viewModel->userProfile();
        EXPECT_EQ(profile.value(QStringLiteral("plan")).toString(), QStringLiteral("pro"));
        EXPECT_EQ(profile.value(QStringLiteral("usage")).toInt(), 7);
        EXPECT_FALSE(profile.contains(QStringLiteral("credits"))) << "a key the status lacks is removed";
        EXPECT_EQ(profile.value(QStringLiteral("email")).toString(), QStringLiteral("a@b.c"));
    }

    account.usageStatus.reset();
    account.usageError = AuthError{QStringLiteral("FirebaseManager"), 500, QStringLiteral("down")};
    called = false;
    viewModel->refreshUsageStatus(completion);
    EXPECT_TRUE(called) << "a failure answers at once";
    EXPECT_FALSE(limit);
    // The auth client is shared by the whole process, so the fake is taken out again before other
    // tests run.
    HostedAuthClient::install(nullptr);
}
