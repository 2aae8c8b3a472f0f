#include "TestEnvironment.h"
#include "XServer.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QThread>

#include <functional>
#include <utility>

#include <gtest/gtest.h>
#include <sys/stat.h>

// The real binary starts on an X server, stays up and ends cleanly on SIGTERM, also when the
// hot-key file or a snip record is a FIFO that no one writes or a file far too large: such
// files are skipped, never waited on.
TEST(Startup, BinaryRunsAndExitsCleanlyOnSigterm)
{
    const QString dataRoot = TestEnvironment::dataHome() + QStringLiteral("/Orbiquell");
    const QString shortcuts = dataRoot + QStringLiteral("/app_data/shortcuts.json");
    const QString record = dataRoot + QStringLiteral("/snips/screenshot_1734439200.0.json");
    auto fifoAt = [](const QString& path) { ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0); };
    const QString oldRecord = dataRoot + QStringLiteral("/snips/screenshot_1.0.json");
    auto modeOf = [](const QString& path) {
        struct stat st {};
        return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 0777 : 0u;
    };
    const struct {
        const char* name;
        std::function<void()> prepare;
        std::function<void()> verify = [] {};
    } cases[] = {
        // An install from before: its data was readable by others, and is the user's alone now.
        {"plain start",
         [&] {
             QFile record(oldRecord);
             ASSERT_TRUE(record.open(QIODevice::WriteOnly));
             record.close();
             for (const auto& [path, mode] : {std::pair{dataRoot, 0755}, {dataRoot + QStringLiteral("/snips"), 0755},
                                              {oldRecord, 0644}})
                 ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode_t(mode)), 0);
         },
         [&] {
             EXPECT_EQ(modeOf(dataRoot), 0700u);
             EXPECT_EQ(modeOf(dataRoot + QStringLiteral("/snips")), 0700u);
             EXPECT_EQ(modeOf(oldRecord), 0600u);
         }},
        {"FIFO as shortcuts.json", [&] { fifoAt(shortcuts); }},
        {"200 MB shortcuts.json",
         [&] {
             QFile file(shortcuts);
             ASSERT_TRUE(file.open(QIODevice::WriteOnly));
             ASSERT_TRUE(file.resize(qint64(200) << 20));  // sparse
         }},
        {"FIFO among the snip records", [&] { fifoAt(record); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(dataRoot).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(dataRoot + QStringLiteral("/app_data")));
        ASSERT_TRUE(QDir().mkpath(dataRoot + QStringLiteral("/snips")));
        c.prepare();

        XServer x;
        ASSERT_TRUE(x.isRunning());
        QProcess app;
        QProcessEnvironment env = x.environment();
        // The start-up update check goes to a closed loopback port, never outside.
        env.insert(QStringLiteral("ORBIQUELL_APPCAST_URL"), QStringLiteral("http://127.0.0.1:9/appcast.xml"));
        env.insert(QStringLiteral("ORBIQUELL_DEBUG_LOG"), QStringLiteral("1"));
        app.setProcessEnvironment(env);
        app.setProcessChannelMode(QProcess::MergedChannels);
        QByteArray log;
        QObject::connect(&app, &QProcess::readyRead, [&] { log += app.readAll(); });
        app.start(QStringLiteral(ORBIQUELL_BINARY), {});
        ASSERT_TRUE(app.waitForStarted(5000));
        // Up once its icon (or window) is shown; a SIGTERM before the program's own code runs
        // (while the loader maps its libraries, seconds on a busy machine) ends any program.
        EXPECT_TRUE(QTest::qWaitFor([&] { return log.contains(" shown after ") || app.state() != QProcess::Running; }, 30000))
            << log.constData();
        EXPECT_FALSE(app.waitForFinished(2000)) << "exited early with code " << app.exitCode() << "\n" << log.constData();
        ASSERT_EQ(app.state(), QProcess::Running);
        app.terminate();  // SIGTERM
        const bool ended = app.waitForFinished(20000);
        if (!ended) {
            app.kill();
            app.waitForFinished(5000);
        }
        ASSERT_TRUE(ended) << "did not end on SIGTERM\n" << log.constData();
        EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(app.exitCode(), 0);
        c.verify();
    }
}
