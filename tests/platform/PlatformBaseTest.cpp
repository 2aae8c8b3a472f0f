/*
 * Exercises the platform helpers against real files, environment variables, threads and a local
 * HTTP server. The folder tests compare paths with the locations TestEnvironment gives, plant
 * files, links and modes there, and read the resulting permissions back with lstat. Preferences
 * and NotificationCenter are reached through shared instances, so those tests count signals from a
 * spy of their own and tie observers to local objects. The server test sends requests over the
 * network stack and then checks both the replies and what the server recorded.
 */
#include "platform/Endpoints.h"
#include "platform/NotificationCenter.h"
#include "platform/Paths.h"
#include "platform/Preferences.h"

#include "FakeHttpServer.h"
#include "TestEnvironment.h"

#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QThread>

#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>
#include <unistd.h>

TEST(Paths, AllFoldersLiveUnderTheAppOwnedDataRoot)
{
    // The folder names are spelled out here, so renaming one in Paths, which would leave stored
    // data behind under the old name, fails the test.
    const QString root = TestEnvironment::dataHome() + QStringLiteral("/Orbiquell");
    EXPECT_EQ(Paths::dataRoot(), root);
    EXPECT_TRUE(QFileInfo(root).isDir());
    EXPECT_EQ(Paths::snipsDir(), root + QStringLiteral("/snips"));
    EXPECT_EQ(Paths::appDataDir(), root + QStringLiteral("/app_data"));
    EXPECT_EQ(Paths::chatHistoryDir(), root + QStringLiteral("/chatHistory"));
    EXPECT_EQ(Paths::fileToTextHistoryDir(), root + QStringLiteral("/fileToTextHistory"));
    EXPECT_EQ(Paths::mathOCRDir(), root + QStringLiteral("/MathOCR"));
}

TEST(Paths, PrivateRuntimeDirIsOwnerOnlyAndRefusesALink)
{
    const QString dir = Paths::privateRuntimeDir();
    ASSERT_FALSE(dir.isEmpty());
    // lstat describes the entry itself where stat would describe a link's target. The mask 0777
    // drops the file type bits before the comparison.
    struct stat st {};
    ASSERT_EQ(::lstat(QFile::encodeName(dir).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // A symlink planted where the folder should be is not accepted.
    QDir(dir).removeRecursively();
    // The link leads to an existing folder, so a check that followed it would find a directory and
    // accept it. The real folder had to go first because QFile::link doesn't replace an existing
    // entry. An empty path is how the refusal is reported.
    ASSERT_TRUE(QFile::link(TestEnvironment::home(), dir));
    EXPECT_TRUE(Paths::privateRuntimeDir().isEmpty());
}

// Large temporary files go to the system's temporary folder, into a folder that is the
// user's alone; whatever else stands at its place is refused, never used or followed.
TEST(Paths, TemporaryFilesFolderIsPrivateInTheSystemsTemporaryFolder)
{
    // The user id is part of the name: for id 1000 the folder is "orbiquell-1000".
    const QString expected = TestEnvironment::tempDir() + QStringLiteral("/orbiquell-") + QString::number(::getuid());
    const QByteArray path = QFile::encodeName(expected);
    const struct {
        const char* name;
        // Returns false when the state could not be set up. In the open folder case chmod follows
        // mkdir because the umask cuts mkdir's mode: with umask 077, 0755 would become 0700 and
        // there would be nothing left to tighten.
        std::function<bool()> plant;  // what stands there before
        bool accepted;
    } cases[] = {
        {"nothing yet", [] { return true; }, true},
        {"our folder, open to others", [&] { return ::mkdir(path.constData(), 0755) == 0 && ::chmod(path.constData(), 0755) == 0; }, true},
        {"a link to our home", [&] { return QFile::link(TestEnvironment::home(), expected); }, false},
        {"a file", [&] { return QFile(expected).open(QIODevice::WriteOnly); }, false},
        {"another user's folder",
         [&] { return ::getuid() == 0 && ::mkdir(path.constData(), 0700) == 0 && ::chown(path.constData(), 65534, 65534) == 0; },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The order matters after the link case: QFile::remove takes away the link itself, while
        // removeRecursively would go through it and empty the test home. A folder is left by the
        // first call and removed by the second.
        QFile::remove(expected);
        QDir(expected).removeRecursively();
        // Only the case of another user's folder may fail to set up; a failure in any other row is
        // reported here.
        if (!c.plant()) {
            EXPECT_EQ(std::string(c.name), "another user's folder") << "could not set the case up";
            continue;  // only root can give a folder away
        }
        const QString dir = Paths::temporaryFilesDir();
        if (c.accepted) {
            EXPECT_EQ(dir, expected);
            struct stat st {};
            ASSERT_EQ(::lstat(path.constData(), &st), 0);
            EXPECT_TRUE(S_ISDIR(st.st_mode));
            // For the folder planted with 0755 this means that accepting it includes tightening it
            // to 0700.
            EXPECT_EQ(st.st_mode & 0777, 0700u);
        } else {
            EXPECT_TRUE(dir.isEmpty()) << dir.toStdString();
        }
    }
    QFile::remove(expected);
    QDir(expected).removeRecursively();
}

namespace {

// Gives the permission bits of the entry itself, without following a link. A path that can't be
// read gives 0, which no expectation here uses, so a missing entry shows up as a mismatch.
unsigned modeOf(const QString& path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 0777 : 0;
}

}  // namespace

TEST(Paths, NewFoldersAreTheUsersAlone)
{
    const QString nested = Paths::dataRoot() + QStringLiteral("/snips/a/b");
    ASSERT_TRUE(Paths::ensureDir(nested));
    // The folders on the way are checked too, since a private last folder says nothing about its
    // parents.
    for (const QString& folder : {Paths::dataRoot(), Paths::snipsDir(), nested})
        EXPECT_EQ(modeOf(folder), 0700u) << folder.toStdString();
    EXPECT_TRUE(Paths::ensureDir(nested));  // already there
    const QString file = Paths::dataRoot() + QStringLiteral("/file");
    QFile(file).open(QIODevice::WriteOnly);
    // A regular file can't have entries below it, so creation has to fail and be reported.
    EXPECT_FALSE(Paths::ensureDir(file + QStringLiteral("/below")));
}

// What earlier versions left readable by others is tightened; user bits, links and whatever
// lies outside the data root stay as they were.
TEST(Paths, TighteningLeavesTheDataRootToTheUserAlone)
{
    const QString root = Paths::dataRoot();
    const QString outside = TestEnvironment::home() + QStringLiteral("/outside.txt");
    QFile(outside).open(QIODevice::WriteOnly);
    // Inside the data root the result is the old mode masked with 0700: 0755 becomes 0700, 0644
    // becomes 0600, and 0400 stays 0400 because no user bit is added. Folders come before their
    // contents, as the files are created in this order.
    const struct {
        QString path;
        bool folder;
        unsigned before;
        unsigned after;
    } cases[] = {
        {root, true, 0755, 0700},
        {root + QStringLiteral("/snips"), true, 0755, 0700},
        {root + QStringLiteral("/snips/screenshot_1.0.json"), false, 0644, 0600},
        {root + QStringLiteral("/snips/old"), true, 0775, 0700},
        {root + QStringLiteral("/snips/old/record.json"), false, 0666, 0600},
        {root + QStringLiteral("/app_data"), true, 0700, 0700},
        {root + QStringLiteral("/app_data/shortcuts.json"), false, 0400, 0400},
        {root + QStringLiteral("/MathOCR"), true, 0750, 0700},
        {root + QStringLiteral("/MathOCR/run.sh"), false, 0755, 0700},
        {outside, false, 0644, 0644},
    };
    for (const auto& c : cases) {
        if (c.folder)
            ASSERT_TRUE(QDir().mkpath(c.path));
        else if (!QFileInfo::exists(c.path))
            ASSERT_TRUE(QFile(c.path).open(QIODevice::WriteOnly));
    }
    // Modes are set in a second pass, once everything exists, so neither the umask nor later
    // creation affects the starting values.
    for (const auto& c : cases)
        ASSERT_EQ(::chmod(QFile::encodeName(c.path).constData(), c.before), 0);
    // chmod follows links, so a pass that tightened this entry would turn outside.txt from 0644
    // into 0600 and fail the last row.
    const QString link = root + QStringLiteral("/snips/link.json");
    ASSERT_TRUE(QFile::link(outside, link));

    Paths::tightenDataPermissions();
    for (const auto& c : cases)
        EXPECT_EQ(modeOf(c.path), c.after) << c.path.toStdString();
    EXPECT_EQ(modeOf(link), 0777u);  // a link's own mode; its target is outside and unchanged
}

TEST(Preferences, StoresTypedValuesAndSignalsChanges)
{
    Preferences& prefs = Preferences::shared();
    QSignalSpy spy(&prefs, &Preferences::changed);
    EXPECT_FALSE(prefs.contains(PrefKey::useLocalOCR));
    // With nothing stored, the caller's fallback is returned.
    EXPECT_TRUE(prefs.boolValue(PrefKey::shortcutsEnabled, true));
    prefs.setValue(PrefKey::useLocalOCR, true);
    prefs.setValue(PrefKey::localSnipCount, 4);
    prefs.setValue(PrefKey::localOCRMode, QStringLiteral("mixed"));
    // Three writes, three signals. The assertion stops the test before at(0) could index an empty
    // spy.
    ASSERT_EQ(spy.count(), 3);
    EXPECT_EQ(spy.at(0).at(0).toString(), QStringLiteral("useLocalOCR"));

    // The values must reach the file before the reload, otherwise the checks below would not prove
    // that they were stored.
    prefs.sync();
    prefs.reloadForTesting();  // read back from the file
    EXPECT_TRUE(prefs.boolValue(PrefKey::useLocalOCR));
    EXPECT_EQ(prefs.intValue(PrefKey::localSnipCount), 4);
    EXPECT_EQ(prefs.stringValue(PrefKey::localOCRMode), QStringLiteral("mixed"));
    EXPECT_TRUE(QFileInfo::exists(TestEnvironment::configHome() + QStringLiteral("/Orbiquell/Orbiquell.conf")));
    prefs.remove(PrefKey::useLocalOCR);
    EXPECT_FALSE(prefs.contains(PrefKey::useLocalOCR));
}

TEST(NotificationCenter, DeliversToLiveObserversOnly)
{
    auto& center = NotificationCenter::shared();
    QStringList seen;
    // Created on the heap so that it can be destroyed halfway through, while b lives on.
    auto* a = new QObject;
    QObject b;
    center.addObserver(QStringLiteral("Ping"), a, [&](const Notification& n) {
        seen << QStringLiteral("a:") + n.userInfo.value(QStringLiteral("k")).toString();
    });
    center.addObserver(QStringLiteral("Ping"), &b, [&](const Notification& n) { seen << QStringLiteral("b:") + n.object.toString(); });
    center.addObserver(QStringLiteral("Other"), &b, [&](const Notification&) { seen << QStringLiteral("other"); });

    // Observers are expected in the order they were added. The "Other" observer must stay silent,
    // as its name doesn't match.
    center.post(QStringLiteral("Ping"), QStringLiteral("obj"), {{QStringLiteral("k"), QStringLiteral("v")}});
    EXPECT_EQ(seen, (QStringList{QStringLiteral("a:v"), QStringLiteral("b:obj")}));

    // Destroying the context object is enough to end its subscription. The next post carries no
    // object, so b adds just "b:".
    delete a;
    seen.clear();
    center.post(QStringLiteral("Ping"));
    EXPECT_EQ(seen, QStringList{QStringLiteral("b:")});
    // The shared center outlives this test, while the callbacks hold references to its local
    // variables.
    center.removeObservers(&b);
}

TEST(NotificationCenter, MainThreadObserverRunsOnItsContextThread)
{
    QObject context;
    QThread* handledOn = nullptr;
    NotificationCenter::shared().addObserverOnMain(QStringLiteral("FromWorker"), &context,
                                                   [&](const Notification&) { handledOn = QThread::currentThread(); });
    QThread* worker = QThread::create([] { NotificationCenter::shared().post(QStringLiteral("FromWorker")); });
    worker->start();
    // wait blocks without running this thread's event loop, so the queued call can't have been
    // delivered before the null check. processEvents then delivers it here.
    worker->wait();
    delete worker;
    EXPECT_EQ(handledOn, nullptr);  // not yet: queued to the main thread
    QCoreApplication::processEvents();
    EXPECT_EQ(handledOn, QThread::currentThread());
}

TEST(Endpoints, EnvironmentOverridesBuildDefault)
{
    // The two addresses are normalised in opposite ways: the API base loses its trailing slash,
    // the repository base gains one.
    qputenv("ORBIQUELL_WEB_API_BASE", "http://127.0.0.1:9/");
    EXPECT_EQ(Endpoints::webAPIBaseURL(), QStringLiteral("http://127.0.0.1:9"));
    qputenv("ORBIQUELL_MODEL_REPOSITORY_BASE", "http://127.0.0.1:9/repo");
    EXPECT_EQ(Endpoints::modelRepositoryBaseURL(), QStringLiteral("http://127.0.0.1:9/repo/"));
    // The override is gone, and the next call has to notice: the address follows the environment
    // at the time of the call.
    qunsetenv("ORBIQUELL_WEB_API_BASE");
    EXPECT_TRUE(Endpoints::webAPIBaseURL().startsWith(QStringLiteral("https://")));
}

TEST(FakeHttpServer, ServesRoutesChunksAndRecordsRequests)
{
    FakeHttpServer server;
    server.route("POST", "/echo", [](const RecordedRequest& r) { return FakeResponse::json(r.body, 201); });
    FakeResponse chunked;
    // The second JSON line is cut in the middle, after its key, so chunk borders and line borders
    // differ. The client must still receive both lines whole.
    chunked.chunks = {"{\"a\":1}\n", "{\"b\"", ":2}\n"};
    chunked.chunkDelayMs = 20;
    server.route("GET", "/stream", chunked);

    QNetworkAccessManager nam;
    QNetworkRequest req(QUrl(server.baseUrl() + QStringLiteral("/echo?x=1")));
    req.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    QNetworkReply* post = nam.post(req, QByteArray("{\"hello\":true}"));
    // The spy can be attached after the request is sent because finished arrives through the event
    // loop, which first runs in wait.
    QSignalSpy postDone(post, &QNetworkReply::finished);
    ASSERT_TRUE(postDone.wait(5000));
    EXPECT_EQ(post->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 201);
    EXPECT_EQ(post->readAll(), QByteArray("{\"hello\":true}"));

    QNetworkReply* get = nam.get(QNetworkRequest(QUrl(server.baseUrl() + QStringLiteral("/stream"))));
    QSignalSpy getDone(get, &QNetworkReply::finished);
    ASSERT_TRUE(getDone.wait(5000));
    EXPECT_EQ(get->readAll(), QByteArray("{\"a\":1}\n{\"b\":2}\n"));

    // The GET started only after the POST had finished, so the POST is entry 0. Its target
    // "/echo?x=1" is recorded as path "/echo" and query "x=1", and the route matched on the path
    // alone.
    const auto recorded = server.requests();
    ASSERT_EQ(recorded.size(), 2);
    EXPECT_EQ(recorded[0].method, QByteArray("POST"));
    EXPECT_EQ(recorded[0].path, QByteArray("/echo"));
    EXPECT_EQ(recorded[0].query, QByteArray("x=1"));
    EXPECT_EQ(recorded[0].header("Content-Type"), QByteArray("application/json"));
    EXPECT_EQ(recorded[0].body, QByteArray("{\"hello\":true}"));
    delete post;
    delete get;
}
