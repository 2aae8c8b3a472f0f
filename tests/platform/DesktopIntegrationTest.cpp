/*
 * Exercises three desktop services against real sockets, files and a local HTTP server: handing a
 * URL from a second start to the running instance, writing the handler for orbiquell: links, and
 * reading an update feed. In the instance tests the first start lives on the test's own thread,
 * whose event loop must turn for it to accept and read, while a blocking second start runs on
 * another thread. The registration tests read back the files that were written, and the feed tests
 * go from pure functions to a checker that reports through callbacks. Some tests change
 * process-wide state, such as environment variables and the descriptor limit, so they cannot share
 * a process with tests running at the same moment.
 */
#include "platform/AppcastChecker.h"
#include "platform/SingleInstance.h"
#include "platform/UrlSchemeRegistration.h"

#include "FakeHttpServer.h"
#include "TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>
#include <sys/stat.h>

// --- Single instance ---------------------------------------------------------------------------

namespace {

// What came of one second start, seen from both sides. A proper handover is handedOver true
// together with runsAlone false; checking both catches a second start that delivers its message
// and still goes on to run beside the first.
struct SecondStart {
    bool handedOver;  // the first start received one message meanwhile
    bool runsAlone;   // what the second start's start() returned
};

// A second start with `url`, on its own thread since it blocks while handing over; the first
// start's messages go to `received`.
SecondStart startSecond(const QString& path, const QString& url, const QSignalSpy& received)
{
    // Written by the thread and read only after join(), which orders the two accesses, so a plain
    // bool is enough.
    bool runsAlone = true;
    std::thread second([&] {
        SingleInstance other(path);
        runsAlone = other.start(url);
    });
    // Waiting here keeps the caller's event loop turning, which the first start needs to take the
    // connection and read the message. Joining first would stop that loop while the other thread
    // waits for it. The count must be exactly 1, so `received` has to be empty on entry: with one
    // earlier message the count goes to 2 and the wait runs out.
    const bool handedOver = QTest::qWaitFor([&] { return received.count() == 1; }, 20000);
    // Joined even when the wait ran out, because destroying a thread that is still joinable ends
    // the whole program.
    second.join();
    return {handedOver, runsAlone};
}

}  // namespace

TEST(SingleInstance, TheSecondStartHandsItsURLToTheFirst)
{
    // The folder is examined before any instance is started, so it must exist with its final mode
    // by the time defaultSocketPath() has returned.
    const QString path = SingleInstance::defaultSocketPath();
    ASSERT_TRUE(path.startsWith(TestEnvironment::runtimeDir())) << path.toStdString();
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(QFileInfo(path).absolutePath()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << "the socket's folder is the user's alone";

    SingleInstance first(path);
    // True means that nobody else answered and this process is the one to run; the second start
    // below gets false. The empty string is a start that has no URL to pass on.
    ASSERT_TRUE(first.start(QString()));
    EXPECT_TRUE(first.isListening());
    QSignalSpy received(&first, &SingleInstance::messageReceived);

    // The second start blocks while handing over, so it runs on its own thread.
    bool secondRunsAlone = true;
    // The escape and the ampersand show that the text arrives character for character: %20 must
    // not turn into a space on the way.
    const QString url = QStringLiteral("orbiquell://auth?token=abc%20d&x=1");
    std::thread second([&] {
        SingleInstance other(path);
        secondRunsAlone = other.start(url);
    });
    QTRY_COMPARE(received.count(), 1);
    second.join();
    EXPECT_FALSE(secondRunsAlone);
    EXPECT_EQ(received.first().first().toString(), url);
}

TEST(SingleInstance, ASocketLeftByADeadProgramIsTakenOver)
{
    // An empty ordinary file stands in for the leftover socket: the name is taken but nothing
    // listens behind it. A Unix socket cannot be bound to a name that exists, so start() has to
    // clear the name before it can listen.
    const QString path = SingleInstance::defaultSocketPath();
    QFile stale(path);
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    stale.close();
    SingleInstance instance(path);
    EXPECT_TRUE(instance.start(QString()));
    EXPECT_TRUE(instance.isListening());
}

TEST(SingleInstance, AnOverlongMessageIsDropped)
{
    SingleInstance instance(SingleInstance::defaultSocketPath());
    ASSERT_TRUE(instance.start(QString()));
    QSignalSpy received(&instance, &SingleInstance::messageReceived);
    QLocalSocket socket;
    socket.connectToServer(SingleInstance::defaultSocketPath());
    ASSERT_TRUE(socket.waitForConnected(20000));
    // The line feed comes only after maxMessageBytes + 100 letters, so the limit is passed before
    // the end of the message is in sight.
    socket.write(QByteArray(SingleInstance::maxMessageBytes + 100, 'a') + '\n');
    socket.flush();
    // The instance closes the connection in the handler that read the message, so by then any
    // announcement of it has been made.
    QTRY_COMPARE(socket.state(), QLocalSocket::UnconnectedState);
    EXPECT_EQ(received.count(), 0);
}

// Many idle connections (as from a stuck or hostile process) are closed after a while and never
// more than a few are held; a second start still hands its URL over meanwhile.
TEST(SingleInstance, ManyIdleConnectionsDoNotKeepASecondStartFromHandingOver)
{
    const QString path = SingleInstance::defaultSocketPath();
    SingleInstance first(path);
    ASSERT_TRUE(first.start(QString()));
    QSignalSpy received(&first, &SingleInstance::messageReceived);

    // Sockets are QObjects, which can be neither copied nor moved, hence the pointers. Holding
    // them here keeps the client ends open, so a falling count below comes from the server closing
    // its ends.
    std::vector<std::unique_ptr<QLocalSocket>> idle;
    for (int i = 0; i < 300; ++i) {
        idle.push_back(std::make_unique<QLocalSocket>());
        idle.back()->connectToServer(path);
    }
    // Counts from the clients' side. A socket learns that the server hung up only while events are
    // handled, so this is useful inside qWaitFor, which handles them between calls.
    const auto connectedCount = [&] {
        return std::count_if(idle.begin(), idle.end(),
                             [](const auto& s) { return s->state() == QLocalSocket::ConnectedState; });
    };
    // The server has taken every connection in and closed all but the newest few.
    ASSERT_TRUE(QTest::qWaitFor([&] { return connectedCount() <= SingleInstance::maxConnections; }, 20000))
        << connectedCount() << " connections held";

    const QString url = QStringLiteral("orbiquell://auth?token=idle");
    // The spy was made before the idle sockets connected and they sent nothing, so the one message
    // that startSecond() waits for can only be the URL.
    const SecondStart second = startSecond(path, url, received);
    ASSERT_TRUE(second.handedOver);
    EXPECT_FALSE(second.runsAlone);
    EXPECT_EQ(received.first().first().toString(), url);
    EXPECT_TRUE(first.isListening());

    // Those that never say anything are closed too.
    EXPECT_TRUE(QTest::qWaitFor([&] { return connectedCount() == 0; }, 20000)) << connectedCount() << " still connected";
}

// When accepting fails (here: the process is out of descriptors) the server closes and removes
// its socket; it listens again once it can, and a later start hands over instead of running as a
// second instance.
TEST(SingleInstance, AServerThatStoppedListensAgain)
{
    const QString path = SingleInstance::defaultSocketPath();
    SingleInstance first(path);
    ASSERT_TRUE(first.start(QString()));
    QSignalSpy received(&first, &SingleInstance::messageReceived);

    // Only the soft limit is lowered below. The hard limit stays as it was, so the process may
    // raise the soft one again without special rights.
    rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    QLocalSocket client;
    {
        // Room for the client's descriptor, none for the one the server would accept.
        const int lowestFree = ::dup(0);
        ::close(lowestFree);
        // dup() returns the lowest free number, and the limit is one more than the highest number
        // that may be opened. If 20 is free, the limit becomes 21: the client's socket takes 20,
        // and the server, needing 21 for the accepted connection, is refused. Descriptors already
        // open keep working, even those above the limit.
        rlimit tight = saved;
        tight.rlim_cur = rlim_t(lowestFree) + 1;
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
        client.connectToServer(path);
        const bool stopped = QTest::qWaitFor([&] { return !first.isListening(); }, 20000);
        ::setrlimit(RLIMIT_NOFILE, &saved);
        // Checked only after the old limit is back, since a failed assertion leaves the function
        // at once and would starve every later test of descriptors.
        ASSERT_TRUE(stopped) << "accepting did not fail";
    }
    // The test calls nothing to restart the server: listening has to come back from the event loop
    // alone.
    ASSERT_TRUE(QTest::qWaitFor([&] { return first.isListening(); }, 20000));

    const SecondStart second = startSecond(path, QStringLiteral("orbiquell://again"), received);
    EXPECT_TRUE(second.handedOver);
    EXPECT_FALSE(second.runsAlone);
}

// Without a runtime folder of the user's own, the socket goes to a private folder in the user's
// home, never to the shared temporary folder, where another user could have made the folder
// first (here one of another owner stands at <tmp>/orbiquell-<uid>): a second start still hands
// over to the first instead of running beside it.
TEST(SingleInstance, WithoutARuntimeFolderTheSocketLivesInTheUsersHome)
{
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    // Serves as a scope guard: a shared_ptr runs its deleter even for a null pointer, so the
    // variable is put back also when an assertion returns early. The value is captured by copy and
    // does not depend on the variable's later changes.
    const std::shared_ptr<void> restore(nullptr, [runtime](void*) { qputenv("XDG_RUNTIME_DIR", runtime); });
    const QString planted = TestEnvironment::tempDir() + QStringLiteral("/orbiquell-") + QString::number(::getuid());
    ASSERT_TRUE(QDir().mkpath(planted));
    // Only root can give the folder another owner. For other users it stays their own, and the
    // test then shows just that a folder standing there is not used.
    if (::getuid() == 0)
        ASSERT_EQ(::chown(QFile::encodeName(planted).constData(), 65534, 65534), 0);
    const QString shared = TestEnvironment::root() + QStringLiteral("/shared");
    ASSERT_TRUE(QDir().mkpath(shared));
    // Everyone may write here, and the sticky bit is set as on a shared temporary folder; the
    // folder exists and is an absolute path, so its openness is what rules it out.
    ASSERT_EQ(::chmod(QFile::encodeName(shared).constData(), 01777), 0);
    const QString theirs = TestEnvironment::root() + QStringLiteral("/theirs");
    ASSERT_TRUE(QDir().mkpath(theirs));
    // The mode is the private one that would be accepted, which leaves the owner as the only
    // reason to refuse this folder.
    ASSERT_EQ(::chmod(QFile::encodeName(theirs).constData(), 0700), 0);
    const bool canGiveAway = ::getuid() == 0 && ::chown(QFile::encodeName(theirs).constData(), 65534, 65534) == 0;

    const QString expectedFolder = TestEnvironment::home() + QStringLiteral("/.cache/orbiquell");
    const struct {
        const char* name;
        // The optional keeps two cases apart that a plain string would blur: nullopt removes the
        // variable, while an empty QString sets it to nothing.
        std::optional<QString> runtime;  // none: unset
    } cases[] = {
        {"unset", std::nullopt},
        {"empty", QString()},
        {"relative", QStringLiteral("run/user")},
        {"missing", TestEnvironment::root() + QStringLiteral("/gone")},
        {"open to everyone, as /tmp is", shared},
        {"another user's", theirs},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.runtime)
            qunsetenv("XDG_RUNTIME_DIR");
        else
            qputenv("XDG_RUNTIME_DIR", c.runtime->toUtf8());
        // An optional without a value never equals a string, so the unset case is not skipped
        // here.
        if (c.runtime == theirs && !canGiveAway)
            continue;  // only root can give a folder away
        const QString path = SingleInstance::defaultSocketPath();
        EXPECT_EQ(path, expectedFolder + QStringLiteral("/instance"));
        struct stat st {};
        // lstat does not follow links, so a symbolic link in the folder's place would fail the
        // S_ISDIR check instead of passing for the folder it points to.
        ASSERT_EQ(::lstat(QFile::encodeName(expectedFolder).constData(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        EXPECT_EQ(st.st_uid, ::getuid());

        // The expected path is the same in every case. This instance is destroyed at the end of
        // each round, so the next round's start finds no one to hand over to and returns true.
        SingleInstance first(path);
        ASSERT_TRUE(first.start(QString()));
        EXPECT_TRUE(first.isListening());
        QSignalSpy received(&first, &SingleInstance::messageReceived);
        // The message here is an option and not a URL: the handover passes on any short text.
        const SecondStart second = startSecond(path, QStringLiteral("--snip"), received);
        EXPECT_TRUE(second.handedOver);
        EXPECT_FALSE(second.runsAlone);
    }
    // Put back by hand although the guard would do it later, because the next check needs the
    // variable now.
    qputenv("XDG_RUNTIME_DIR", runtime);
    EXPECT_TRUE(SingleInstance::defaultSocketPath().startsWith(QString::fromUtf8(runtime)));
    QDir(planted).removeRecursively();
}

// --- URL scheme registration -------------------------------------------------------------------

TEST(UrlSchemeRegistration, ExecQuotesProgramsAsDesktopEntriesRequire)
{
    struct Case {
        const char* path;
        const char* exec;
    };
    // A space puts the whole path in quotes. A percent sign is doubled, as a single one begins a
    // field code such as %u, and needs no quotes. A dollar sign or a quote needs quotes and a
    // backslash, and that backslash is itself doubled because the entry's value is unescaped once
    // before the command line is read: /opt/$x is written with two backslashes, read as one, and
    // then taken as a plain dollar sign.
    const Case cases[] = {
        {"/usr/bin/orbiquell", "/usr/bin/orbiquell"},
        {"/home/a b/bin/orbiquell", "\"/home/a b/bin/orbiquell\""},
        {"/opt/100%/orbiquell", "/opt/100%%/orbiquell"},
        {"/opt/$x/orbiquell", "\"/opt/\\\\$x/orbiquell\""},
        {"/opt/q\"t/orbiquell", "\"/opt/q\\\\\"t/orbiquell\""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(UrlSchemeRegistration::execQuoted(QString::fromUtf8(c.path)), QString::fromUtf8(c.exec)) << c.path;
}

// withDefaultHandler() takes the old file's text and returns the new one, so the cases need no
// files on disk.
TEST(UrlSchemeRegistration, SetsTheDefaultHandlerAndKeepsOtherLines)
{
    struct Case {
        const char* why;
        QByteArray before;
        QByteArray after;
    };
    // The new line goes directly under the section's heading, ahead of the entries already there.
    // Only a key inside [Default Applications] is replaced; the same key under [Other] stays. A
    // missing section is added at the end after a blank line, but an empty file gets no blank line
    // in front.
    const Case cases[] = {
        {"no file", "", "[Default Applications]\nx-scheme-handler/orbiquell=orbiquell-url-handler.desktop;\n"},
        {"other entries kept",
         "[Added Associations]\ntext/plain=a.desktop;\n\n[Default Applications]\ntext/html=b.desktop;\n",
         "[Added Associations]\ntext/plain=a.desktop;\n\n[Default Applications]\n"
         "x-scheme-handler/orbiquell=orbiquell-url-handler.desktop;\ntext/html=b.desktop;\n"},
        {"an older handler replaced",
         "[Default Applications]\nx-scheme-handler/orbiquell=old.desktop;\n[Other]\nx-scheme-handler/orbiquell=keep\n",
         "[Default Applications]\nx-scheme-handler/orbiquell=orbiquell-url-handler.desktop;\n[Other]\nx-scheme-handler/orbiquell=keep\n"},
        {"section missing", "[Added Associations]\ntext/plain=a.desktop;\n",
         "[Added Associations]\ntext/plain=a.desktop;\n\n[Default Applications]\n"
         "x-scheme-handler/orbiquell=orbiquell-url-handler.desktop;\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(UrlSchemeRegistration::withDefaultHandler(c.before, QStringLiteral("x-scheme-handler/orbiquell"),
                                                            QStringLiteral("orbiquell-url-handler.desktop")),
                  c.after)
            << c.why;
}

TEST(UrlSchemeRegistration, WritesTheEntryForTheCurrentUser)
{
    ASSERT_TRUE(UrlSchemeRegistration::registerHandler(QStringLiteral("/opt/orbiquell/bin/orbiquell")));
    EXPECT_TRUE(UrlSchemeRegistration::desktopFilePath().startsWith(TestEnvironment::dataHome()));
    EXPECT_TRUE(UrlSchemeRegistration::mimeAppsPath().startsWith(TestEnvironment::configHome()));
    QFile desktop(UrlSchemeRegistration::desktopFilePath());
    ASSERT_TRUE(desktop.open(QIODevice::ReadOnly));
    const QByteArray entry = desktop.readAll();
    // The line feeds on both sides make this match a whole line, so extra text before or after the
    // command would fail. %u is the field code that a launcher replaces with the one URL being
    // opened.
    EXPECT_TRUE(entry.contains("\nExec=/opt/orbiquell/bin/orbiquell %u\n"));
    EXPECT_TRUE(entry.contains("\nMimeType=x-scheme-handler/orbiquell;\n"));
    QFile mimeApps(UrlSchemeRegistration::mimeAppsPath());
    ASSERT_TRUE(mimeApps.open(QIODevice::ReadOnly));
    EXPECT_TRUE(mimeApps.readAll().contains("x-scheme-handler/orbiquell=orbiquell-url-handler.desktop;"));
    const QDateTime written = QFileInfo(desktop).lastModified();
    // Lets the clock move on, so that a rewrite would show as a later modification time.
    QTest::qWait(20);
    ASSERT_TRUE(UrlSchemeRegistration::registerHandler(QStringLiteral("/opt/orbiquell/bin/orbiquell")));
    // QFileInfo caches what it has read, so a new one is built here to get the file's present
    // time.
    EXPECT_EQ(QFileInfo(UrlSchemeRegistration::desktopFilePath()).lastModified(), written) << "unchanged: not rewritten";
}

// A desktop entry value is one line: a program path with a line feed or another control character
// would give a broken entry (or one whose next line is read as a key), so nothing is written.
TEST(UrlSchemeRegistration, APathThatCannotStandInAnEntryWritesNothing)
{
    // The first path would put a second Exec line into the entry, the tab is another control
    // character, and the empty path names no program. The checks for missing files hold only if
    // neither file exists when the test begins.
    for (const char* path : {"/opt/orbiquell\nExec=/bin/evil/orbiquell", "/opt/orb\tiquell/orbiquell", ""}) {
        EXPECT_FALSE(UrlSchemeRegistration::registerHandler(QString::fromUtf8(path))) << path;
        EXPECT_FALSE(QFileInfo::exists(UrlSchemeRegistration::desktopFilePath())) << path;
        EXPECT_FALSE(QFileInfo::exists(UrlSchemeRegistration::mimeAppsPath())) << path;
    }
}

// Installed from the package, the menu entry already hands "orbiquell:" links to the program: it
// writes no handler of its own (which would outlive the package and point at a program that is
// gone), and takes back the one a start from elsewhere wrote. Any other entry leaves it writing
// its own.
TEST(UrlSchemeRegistration, WritesNoHandlerWhereTheMenuEntryHandsTheLinksToThisProgram)
{
    QTemporaryDir system;
    ASSERT_TRUE(system.isValid());
    const QString bin = system.filePath(QStringLiteral("bin"));
    const QString program = bin + QStringLiteral("/orbiquell");
    QDir().mkpath(bin);
    QDir().mkpath(system.filePath(QStringLiteral("share/applications")));
    QFile exe(program);
    ASSERT_TRUE(exe.open(QIODevice::WriteOnly));
    exe.close();
    // A search along PATH passes over files that are not executable, so without this the plain
    // name "orbiquell" would not lead to this program.
    QFile::setPermissions(program, QFile::ReadOwner | QFile::ExeOwner);
    const QByteArray oldPath = qgetenv("PATH");
    const QByteArray oldDataDirs = qgetenv("XDG_DATA_DIRS");
    // The test's folder comes first, so a copy installed on the machine cannot be found before it.
    // XDG_DATA_DIRS is replaced altogether, which keeps the machine's own menu entries out of the
    // search.
    qputenv("PATH", bin.toUtf8() + ':' + oldPath);
    qputenv("XDG_DATA_DIRS", system.filePath(QStringLiteral("share")).toUtf8());

    struct Case {
        const char* why;
        QByteArray menuEntry;
        bool ownHandler;
    };
    const QByteArray handles = "MimeType=x-scheme-handler/orbiquell;\n";
    // The menu entry makes an own handler needless only when its Exec leads to this program, its
    // MimeType lists the scheme and it is not hidden. The first two cases meet all of that, by
    // name and by full path; each later one misses a condition or has no entry at all.
    const Case cases[] = {
        {"the package's entry: a plain name on PATH", "[Desktop Entry]\nExec=orbiquell %u\n" + handles, false},
        {"an entry with this program's path", "[Desktop Entry]\nExec=" + program.toUtf8() + " %u\n" + handles, false},
        {"an entry for another program", "[Desktop Entry]\nExec=/usr/bin/orbiquell %u\n" + handles, true},
        {"an entry that takes no links", "[Desktop Entry]\nExec=orbiquell %u\nMimeType=text/plain;\n", true},
        {"a hidden entry", "[Desktop Entry]\nExec=orbiquell %u\nHidden=true\n" + handles, true},
        {"no entry", QByteArray(), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        QFile::remove(system.filePath(QStringLiteral("share/applications/orbiquell.desktop")));
        // A null array means that no file is written, which is not the same as a file with nothing
        // in it.
        if (!c.menuEntry.isNull()) {
            QFile entry(system.filePath(QStringLiteral("share/applications/orbiquell.desktop")));
            ASSERT_TRUE(entry.open(QIODevice::WriteOnly));
            entry.write(c.menuEntry);
        }
        // What a start from the build folder left, beside the user's own defaults.
        ASSERT_TRUE(UrlSchemeRegistration::registerHandler(QStringLiteral("/home/u/src/build/bin/orbiquell")));
        {
            QFile mimeApps(UrlSchemeRegistration::mimeAppsPath());
            // Appending adds a default of the user's own beside the handler line, which must
            // survive when that line is taken back.
            ASSERT_TRUE(mimeApps.open(QIODevice::Append));
            mimeApps.write("text/html=browser.desktop;\n");
        }
        // True is expected in every case, also where the program's own handler is left out or
        // removed: having nothing to write is not a failure, unlike the unusable paths in the test
        // before.
        EXPECT_TRUE(UrlSchemeRegistration::registerHandler(program));
        EXPECT_EQ(QFileInfo::exists(UrlSchemeRegistration::desktopFilePath()), c.ownHandler);
        // Opened also where no own handler is expected: the file must outlast the removal, with
        // only the handler's line gone from it.
        QFile mimeApps(UrlSchemeRegistration::mimeAppsPath());
        ASSERT_TRUE(mimeApps.open(QIODevice::ReadOnly));
        const QByteArray defaults = mimeApps.readAll();
        EXPECT_EQ(defaults.contains("x-scheme-handler/orbiquell=orbiquell-url-handler.desktop;"), c.ownHandler) << defaults.constData();
        EXPECT_TRUE(defaults.contains("\ntext/html=browser.desktop;\n")) << defaults.constData();
        // Each round has to begin without these files. A leftover desktop file could pass for one
        // written in the next round, and the old text/html line would already be there.
        QFile::remove(UrlSchemeRegistration::mimeAppsPath());
        QFile::remove(UrlSchemeRegistration::desktopFilePath());
    }
    qputenv("PATH", oldPath);
    qputenv("XDG_DATA_DIRS", oldDataDirs);
}

// --- Update feed -------------------------------------------------------------------------------

TEST(AppcastChecker, ComparesVersionsNumerically)
{
    struct Case {
        const char* a;
        const char* b;
        int result;
    };
    // Parts are compared as numbers: 1.10 is above 1.9 because 10 is more than 9, though as text
    // it would sort lower. Missing parts count as zero, so 1.0 equals 1.0.0, and the letter in
    // 1.2b is ignored. The result is exactly -1, 0 or 1, not just any number with the right sign.
    const Case cases[] = {{"1.0.0", "1.0.0", 0}, {"1.0", "1.0.0", 0},  {"1.10", "1.9", 1},    {"2.0", "10.0", -1},
                          {"1.0.1", "1.0", 1},   {"1.2b", "1.2", 0},   {"1.2.3", "1.2.10", -1}};
    for (const Case& c : cases)
        EXPECT_EQ(compareVersions(QString::fromLatin1(c.a), QString::fromLatin1(c.b)), c.result) << c.a << " vs " << c.b;
}

namespace {

// Wraps the items in a complete feed. It declares the sparkle prefix the items use and gives the
// channel a link, which serves as the release page for an item without a usable one.
QByteArray feed(const QByteArray& items)
{
    return "<?xml version=\"1.0\"?><rss version=\"2.0\" xmlns:sparkle=\"http://www.andymatuschak.org/xml-namespaces/sparkle\">"
           "<channel><title>Orbiquell</title><link>https://example.invalid/releases</link>" +
           items + "</channel></rss>";
}

}  // namespace

TEST(AppcastChecker, FindsTheNewestReleaseAndItsFlags)
{
    // The newest item stands in the middle, so neither the first nor the last can be taken
    // blindly. It carries both 130 and 1.3.0, and the expected version shows that the short
    // version string wins. It has no link of its own, so its page must come from the channel and
    // not from the enclosure's address.
    const QByteArray items =
        "<item><title>1.1</title><sparkle:version>1.1.0</sparkle:version><link>https://example.invalid/1.1</link></item>"
        "<item><title>1.3</title><enclosure url=\"https://example.invalid/1.3.tar\" sparkle:version=\"130\" "
        "sparkle:shortVersionString=\"1.3.0\"/><sparkle:tags><sparkle:criticalUpdate/></sparkle:tags></item>"
        "<item><title>1.2</title><sparkle:shortVersionString>1.2.0</sparkle:shortVersionString>"
        "<link>javascript:alert(1)</link></item>";
    bool readable = false;
    const std::optional<AppcastItem> newest = newestAppcastItem(feed(items), QStringLiteral("1.0.0"), &readable);
    ASSERT_TRUE(readable);
    ASSERT_TRUE(newest);
    EXPECT_EQ(newest->version, QStringLiteral("1.3.0"));
    EXPECT_TRUE(newest->critical);
    EXPECT_EQ(newest->releasePage, QUrl(QStringLiteral("https://example.invalid/releases"))) << "the channel's page";

    // A critical flag that names a version applies only below it.
    const QByteArray below = "<item><sparkle:version>2.0</sparkle:version><sparkle:criticalUpdate sparkle:version=\"1.5\"/></item>";
    EXPECT_TRUE(newestAppcastItem(feed(below), QStringLiteral("1.4"))->critical);
    // The named version itself is outside the range: 1.4 is below 1.5, but 1.5 is not.
    EXPECT_FALSE(newestAppcastItem(feed(below), QStringLiteral("1.5"))->critical);

    // A script link is never a release page.
    const std::optional<AppcastItem> scripted = newestAppcastItem(
        "<rss><channel><item><title>3</title><enclosure url=\"https://example.invalid/3.tar\" version=\"3\"/>"
        "<link>javascript:alert(1)</link></item></channel></rss>",
        QStringLiteral("1"));
    ASSERT_TRUE(scripted);
    // This feed is written out without a channel link, so there is nothing to fall back on; the
    // page stays empty instead of taking the enclosure's address.
    EXPECT_TRUE(scripted->releasePage.isEmpty());

    // `readable` is still true from the first call, so finding it false afterwards shows that the
    // function sets it on failure too.
    EXPECT_FALSE(newestAppcastItem("<html>not a feed", QStringLiteral("1"), &readable));
    EXPECT_FALSE(readable);
}

TEST(AppcastChecker, ReportsEachOutcomeAndOpensThePageOnlyForTheUser)
{
    // The checker reports through callbacks, which the test turns into one ordered list of words.
    // The opener is replaced as well, so pages are recorded and no browser starts.
    FakeHttpServer server;
    AppcastChecker checker(QUrl(server.baseUrl() + QStringLiteral("/appcast.xml")), QStringLiteral("1.0.0"));
    QStringList results;
    QList<QUrl> opened;
    checker.onValidUpdateFound = [&](bool critical) { results << (critical ? QStringLiteral("critical") : QStringLiteral("update")); };
    checker.onNoUpdateFound = [&] { results << QStringLiteral("upToDate"); };
    checker.onUserCheckFailed = [&] { results << QStringLiteral("failed"); };
    checker.urlOpener = [&](const QUrl& url) { opened << url; };

    auto respond = [&](const QByteArray& body, int status = 200) {
        server.route("GET", "/appcast.xml", FakeResponse::text(body, status));
    };
    // Starts one check and waits for its end. A user's check must add a result. A background check
    // may end without one, as it does on a server error, so for that kind no longer checking is
    // enough.
    auto runCheck = [&](bool user) {
        const qsizetype before = results.size();
        user ? checker.checkForUpdates() : checker.checkForUpdatesInBackground();
        QTRY_VERIFY_WITH_TIMEOUT(results.size() > before || (!user && !checker.isChecking()), 5000);
    };

    respond(feed("<item><sparkle:version>1.0.0</sparkle:version></item>"));
    runCheck(false);
    respond(feed("<item><sparkle:version>1.2.0</sparkle:version><link>https://example.invalid/1.2</link></item>"));
    runCheck(false);
    EXPECT_TRUE(opened.isEmpty()) << "a background check opens nothing";
    runCheck(true);
    runCheck(true);
    // Both user checks report the update, yet together they open the page just once.
    EXPECT_EQ(opened, QList<QUrl>{QUrl(QStringLiteral("https://example.invalid/1.2"))}) << "the follow-up check opens the page once";
    respond(feed("<item><sparkle:version>1.2.0</sparkle:version><sparkle:criticalUpdate/></item>"));
    runCheck(false);
    respond("", 500);
    runCheck(false);
    runCheck(true);
    // Seven checks leave six results. The missing one is the background check that met status 500:
    // it stays silent, while the user's check right after it reports the same error as failed.
    EXPECT_EQ(results, (QStringList{QStringLiteral("upToDate"), QStringLiteral("update"), QStringLiteral("update"),
                                    QStringLiteral("update"), QStringLiteral("critical"), QStringLiteral("failed")}));
    for (const RecordedRequest& request : server.requests())
        EXPECT_EQ(request.path, QByteArray("/appcast.xml")) << "nothing but the feed is fetched";
}
