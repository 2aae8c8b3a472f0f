// The app as a user gets it: installed into a prefix of its own (cmake --install) or from the
// Debian package, started with the source and build folders out of its reach, it signs in,
// snips and shows the result page typeset from the installed files, as drawn on the screen.
#include "../shell/RealAppSupport.h"
#include "FakeHttpServer.h"
#include "TestEnvironment.h"
#include "XServer.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>
#include <onnxruntime_c_api.h>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <unistd.h>

namespace {

struct Ran {
    int code = -1;
    QByteArray output;  // stdout and stderr
};

Ran run(const QString& program, const QStringList& args, int timeoutMs = 240000)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, args);
    Ran ran;
    if (process.waitForFinished(timeoutMs) && process.exitStatus() == QProcess::NormalExit)
        ran.code = process.exitCode();
    else
        process.kill();
    ran.output = process.readAll();
    return ran;
}

QStringList iconSizes() { return QStringLiteral(ORBIQUELL_ICON_SIZES).split(QLatin1Char(' '), Qt::SkipEmptyParts); }

// What a complete installation holds, relative to its prefix.
QStringList expectedFiles()
{
    QStringList files{QStringLiteral("bin/orbiquell"),
                      QStringLiteral("lib/orbiquell/orbiquell-pages"),
                      QStringLiteral("lib/orbiquell/onnxruntime/libonnxruntime.so.1"),
                      QStringLiteral("share/doc/orbiquell/copyright"),
                      QStringLiteral("share/doc/orbiquell/changelog.Debian.gz"),
                      QStringLiteral("share/man/man1/orbiquell.1.gz"),
                      QStringLiteral("share/applications/orbiquell.desktop"),
                      QStringLiteral("share/metainfo/" ORBIQUELL_APP_ID ".metainfo.xml"),
                      QStringLiteral("share/icons/hicolor/scalable/apps/orbiquell.svg"),
                      QStringLiteral("share/orbiquell/web/result.html"),
                      QStringLiteral("share/orbiquell/web/thumbnail.html"),
                      QStringLiteral("share/orbiquell/web/assistant.html"),
                      QStringLiteral("share/orbiquell/web/marked.min.js"),
                      QStringLiteral("share/orbiquell/web/purify.min.js"),
                      QStringLiteral("share/orbiquell/web/mathjax/tex-mml-svg.js")};
    for (const QString& size : iconSizes())
        files.append(QStringLiteral("share/icons/hicolor/%1x%1/apps/orbiquell.png").arg(size));
    return files;
}

// Every file under `root`, relative to it.
QStringList filesUnder(const QString& root)
{
    QStringList files;
    for (QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories); it.hasNext();)
        files.append(QDir(root).relativeFilePath(it.next()));
    return files;
}

// Whether `image` shows a typeset fraction: a short horizontal bar of ink, open at both ends,
// with ink over it and under it (glyphs of the numerator and denominator). Plain text of the
// same formula ("\frac{a}{b}") has no such bar; a page without MathJax shows only that text.
bool showsFraction(const QImage& image)
{
    // Ink: far from the background, whichever the appearance (the most common grey).
    QHash<int, int> greys;
    for (int y = 0; y < image.height(); y += 3)
        for (int x = 0; x < image.width(); x += 3)
            ++greys[qGray(image.pixel(x, y))];
    int background = 0;
    for (auto it = greys.cbegin(); it != greys.cend(); ++it)
        if (it.value() > greys.value(background))
            background = it.key();
    const auto ink = [&](int x, int y) {
        return image.rect().contains(x, y) && std::abs(qGray(image.pixel(x, y)) - background) > 110;
    };
    const auto inkIn = [&](int x0, int x1, int y0, int y1) {
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x)
                if (ink(x, y))
                    return true;
        return false;
    };
    for (int y = 1; y < image.height() - 1; ++y) {
        int x = 0;
        while (x < image.width()) {
            if (!ink(x, y)) {
                ++x;
                continue;
            }
            const int start = x;
            while (x < image.width() && ink(x, y))
                ++x;
            const int length = x - start;
            if (length < 8 || length > 60)
                continue;
            // A thin bar with open ends, a clear row over and under it, and glyphs a few rows
            // above and below its middle (a filled shape has no clear rows).
            int thickness = 1;
            while (thickness <= 3 && ink(start + length / 2, y + thickness))
                ++thickness;
            const int middle0 = start + length / 4;
            const int middle1 = x - 1 - length / 4;
            if (thickness > 3 || ink(start - 2, y) || ink(x + 1, y) || inkIn(middle0, middle1, y - 1, y - 1) ||
                inkIn(middle0, middle1, y + thickness, y + thickness))
                continue;
            if (inkIn(middle0, middle1, y - 14, y - 2) && inkIn(middle0, middle1, y + thickness + 1, y + thickness + 13))
                return true;
        }
    }
    return false;
}

// The installed program run as a user would start it, except that the source and build folders
// are hidden behind empty ones (a private mount namespace): whatever it reads, it reads from
// its installation.
class InstalledApp {
public:
    InstalledApp(const QString& program, const QProcessEnvironment& env) : program_(program), env_(env) {}
    ~InstalledApp()
    {
        if (process_.state() != QProcess::NotRunning) {
            process_.terminate();
            if (!process_.waitForFinished(10000))
                process_.kill();
            process_.waitForFinished(5000);
        }
    }
    void start(const QStringList& args = {})
    {
        QObject::connect(&process_, &QProcess::readyReadStandardError, [this] { log += process_.readAllStandardError(); });
        QObject::connect(&process_, &QProcess::readyReadStandardOutput, [this] { log += process_.readAllStandardOutput(); });
        process_.setProcessEnvironment(env_);
        process_.start(QStringLiteral("unshare"), isolated(args));
    }
    // A second start that hands `url` to the running program and ends; its exit code.
    int openLink(const QString& url) const
    {
        QProcess second;
        second.setProcessEnvironment(env_);
        second.start(QStringLiteral("unshare"), isolated({url}));
        if (!second.waitForFinished(20000))
            return -1;
        return second.exitCode();
    }
    bool waitFor(const QByteArray& text, int timeoutMs = 20000)
    {
        return QTest::qWaitFor([&] { return log.contains(text); }, timeoutMs);
    }
    QProcess& process() { return process_; }

    QByteArray log;

private:
    QStringList isolated(const QStringList& args) const
    {
        QStringList command;
        // Only root may mount: a user becomes root of a user namespace of its own for that
        // (files it writes stay the user's outside).
        if (::geteuid() != 0)
            command << QStringLiteral("--user") << QStringLiteral("--map-root-user");
        command << QStringLiteral("--mount") << QStringLiteral("sh") << QStringLiteral("-c")
                << QStringLiteral("mount -t tmpfs none \"$1\" && mount -t tmpfs none \"$2\" && shift 2 && exec \"$@\"")
                << QStringLiteral("sh") << QStringLiteral(ORBIQUELL_BUILD_DIR) << QStringLiteral(ORBIQUELL_SOURCE_DIR)
                << program_ << args;
        return command;
    }

    QString program_;
    QProcessEnvironment env_;
    QProcess process_;
};

QString visibleWindow(const XServer& x, const QString& title)
{
    QByteArray out;
    x.run(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"), title},
          &out);
    return QString::fromLatin1(out).split(QLatin1Char('\n'), Qt::SkipEmptyParts).value(0);
}

// The start-up check of an installation whose program is `program`: it starts, registers
// itself (with its own path) as the handler of orbiquell: links, signs in through the web
// site's link, snips with the hot key, and the result page shows the formula typeset.
void startsSignsInAndShowsATypesetResult(const QString& program)
{
    XServer x({QStringLiteral("-screen"), QStringLiteral("0"), QStringLiteral("1280x900x24")});
    ASSERT_TRUE(x.isRunning());
    ASSERT_TRUE(x.startTray());
    RealApp::Peers peers(x);
    peers.webAPI.route("POST", "/api/chat/ocr", FakeResponse::json(R"({"content": "\\frac{a}{b}"})"));
    QProcessEnvironment env = peers.env;
    env.remove(QStringLiteral("ORBIQUELL_RESOURCE_DIR"));

    const QString dataRoot = TestEnvironment::dataHome() + QStringLiteral("/Orbiquell");
    QDir(dataRoot).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(dataRoot + QStringLiteral("/app_data")));
    {
        QFile shortcuts(dataRoot + QStringLiteral("/app_data/shortcuts.json"));
        ASSERT_TRUE(shortcuts.open(QIODevice::WriteOnly));
        shortcuts.write(R"({"orbiquell":"N/A","latex":"⌃⇧L","newChat":"N/A"})");
    }

    InstalledApp app(program, env);
    app.start();
    ASSERT_TRUE(app.waitFor("StatusBarManager: popover shown")) << app.log.toStdString();
    ASSERT_TRUE(app.log.contains("RootView: showing login")) << app.log.toStdString();

    // The desktop's handler of orbiquell: links is this installation's program.
    QFile handler(TestEnvironment::dataHome() + QStringLiteral("/applications/orbiquell-url-handler.desktop"));
    ASSERT_TRUE(handler.open(QIODevice::ReadOnly));
    EXPECT_TRUE(handler.readAll().contains("\nExec=" + QFile::encodeName(program) + " %u\n"));

    // "Sign in" on the login view; the page's link comes back as a second start.
    QString window;
    QTRY_VERIFY_WITH_TIMEOUT(!(window = visibleWindow(x, QStringLiteral("^Orbiquell$"))).isEmpty(), 10000);
    // The login view, drawn, has no fraction in it: what the result page is judged by below.
    QImage login;
    const auto drawn = [](const QImage& image) {
        QSet<QRgb> colours;
        for (int y = 0; y < image.height(); y += 2)
            for (int x = 0; x < image.width(); x += 2)
                colours.insert(image.pixel(x, y));
        return colours.size() > 10;
    };
    QTRY_VERIFY_WITH_TIMEOUT(drawn(login = x.screenArea(x.windowGeometry(window))), 10000);
    EXPECT_FALSE(showsFraction(login));
    ASSERT_TRUE(RealApp::pressSignIn(x, peers)) << app.log.toStdString();
    EXPECT_EQ(app.openLink(QStringLiteral("orbiquell://auth?token=custom-1")), 0);
    ASSERT_TRUE(app.waitFor("RootView: showing history")) << app.log.toStdString();
    // Signed in and settled: the profile is shown and the version reported.
    ASSERT_TRUE(app.waitFor("FirebaseManager: profile published")) << app.log.toStdString();
    ASSERT_TRUE(app.waitFor("FirebaseManager: Successfully updated app version")) << app.log.toStdString();

    // The hot key, a drag, and the web API's answer.
    x.run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("ctrl+shift+l")});
    ASSERT_TRUE(app.waitFor("OverlayController: shown on 1 screen(s)")) << app.log.toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !visibleWindow(x, QStringLiteral("Orbiquell selection")).isEmpty(); }, 15000))
        << app.log.toStdString();
    QTest::qWait(200);  // the overlay takes in its map before the pointer comes
    // Away from the tray's corner, where the popover comes.
    for (const QStringList& step : {QStringList{QStringLiteral("mousemove"), QStringLiteral("100"), QStringLiteral("600")},
                                    QStringList{QStringLiteral("mousedown"), QStringLiteral("1")},
                                    QStringList{QStringLiteral("mousemove"), QStringLiteral("200"), QStringLiteral("660")},
                                    QStringList{QStringLiteral("mousemove"), QStringLiteral("300"), QStringLiteral("700")},
                                    QStringList{QStringLiteral("mouseup"), QStringLiteral("1")}}) {
        x.run(QStringLiteral("xdotool"), step);
        QTest::qWait(100);
    }
    ASSERT_TRUE(app.waitFor("OverlayController: selection ended, captured: yes")) << app.log.toStdString();
    ASSERT_TRUE(app.waitFor("Saving screenshot history to:")) << app.log.toStdString();
    EXPECT_EQ(peers.webAPI.requests("/api/chat/ocr").size(), 1);

    // The popover shows the result page, typeset by the installed MathJax.
    QImage shot;
    const bool typeset = QTest::qWaitFor(
        [&] {
            const QString popover = visibleWindow(x, QStringLiteral("^Orbiquell$"));
            const QRect geometry = popover.isEmpty() ? QRect() : x.windowGeometry(popover);
            shot = geometry.isValid() ? x.screenArea(geometry) : QImage();
            return !shot.isNull() && showsFraction(shot);
        },
        40000);
    if (!typeset) {
        const QString shotPath = QStringLiteral("/tmp/orbiquell-result-page-%1.png").arg(QCoreApplication::applicationPid());
        shot.save(shotPath);
        ADD_FAILURE() << "no typeset fraction in the popover (" << shotPath.toStdString() << ")\n" << app.log.toStdString();
    }
    EXPECT_FALSE(app.log.contains("page template missing")) << app.log.toStdString();
    EXPECT_EQ(app.process().state(), QProcess::Running);
}

void validatesDesktopFiles(const QString& prefix)
{
    const Ran desktop = run(QStringLiteral("desktop-file-validate"), {prefix + QStringLiteral("/share/applications/orbiquell.desktop")});
    EXPECT_EQ(desktop.code, 0) << desktop.output.toStdString();
    EXPECT_TRUE(desktop.output.trimmed().isEmpty()) << desktop.output.toStdString();
    const Ran metainfo = run(QStringLiteral("appstreamcli"),
                             {QStringLiteral("validate"), QStringLiteral("--no-net"),
                              prefix + QStringLiteral("/share/metainfo/" ORBIQUELL_APP_ID ".metainfo.xml")});
    EXPECT_EQ(metainfo.code, 0) << metainfo.output.toStdString();
}

// The package of the build, made by cpack from the same install rules (the test install.PackageMade).
void packageMade(QString* deb)
{
    const QDir folder(QStringLiteral(ORBIQUELL_TEST_PACKAGE_DIR));
    const QStringList debs = folder.entryList({QStringLiteral("orbiquell_*.deb")}, QDir::Files);
    ASSERT_EQ(debs.size(), 1) << folder.path().toStdString();
    *deb = folder.filePath(debs.first());
}

QString npmVersion(const char* package)
{
    QFile json(QStringLiteral(ORBIQUELL_SOURCE_DIR "/node_modules/") + QString::fromLatin1(package) + QStringLiteral("/package.json"));
    if (!json.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(json.readAll()).object().value(QStringLiteral("version")).toString();
}

// The copyright notes name each bundled component at the version the package holds (onnxruntime's
// as the library reports it), and every bundled file falls under a stanza of its component.
void expectCopyrightNamesEveryBundledComponent(const QString& copyrightPath, const QStringList& packaged)
{
    QFile file(copyrightPath);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << copyrightPath.toStdString();
    const QString text = QString::fromUtf8(file.readAll());
    EXPECT_TRUE(text.startsWith(QStringLiteral("Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n")));
    const QString ortVersion = QString::fromUtf8(OrtGetApiBase()->GetVersionString());
    const std::pair<QString, QString> components[] = {
        {QStringLiteral("ONNX Runtime"), ortVersion},
        {QStringLiteral("MathJax"), npmVersion("mathjax")},
        {QStringLiteral("marked"), npmVersion("marked")},
        {QStringLiteral("DOMPurify"), npmVersion("dompurify")},
    };
    for (const auto& [name, version] : components) {
        ASSERT_FALSE(version.isEmpty()) << name.toStdString();
        EXPECT_TRUE(text.contains(name + QLatin1Char(' ') + version)) << name.toStdString() << " " << version.toStdString();
    }
    QStringList stanzas;  // the Files: patterns other than the app's own "*"
    for (const QString& line : text.split(QLatin1Char('\n')))
        if (line.startsWith(QStringLiteral("Files: ")) && line != QStringLiteral("Files: *"))
            stanzas.append(line.mid(7));
    const auto matches = [](const QString& pattern, const QString& path) {
        const QString regex = QRegularExpression::escape(pattern).replace(QStringLiteral("\\*"), QStringLiteral(".*"));
        return QRegularExpression(QRegularExpression::anchoredPattern(regex)).match(path).hasMatch();
    };
    const auto covered = [&](const QString& path) {
        return std::any_of(stanzas.begin(), stanzas.end(), [&](const QString& pattern) { return matches(pattern, path); });
    };
    for (const QString& path : packaged) {
        const bool bundled = path.startsWith(QStringLiteral("usr/lib/orbiquell/onnxruntime/")) ||
                             path.startsWith(QStringLiteral("usr/share/orbiquell/web/mathjax/")) ||
                             path.endsWith(QStringLiteral("/marked.min.js")) || path.endsWith(QStringLiteral("/purify.min.js"));
        if (bundled) {
            EXPECT_TRUE(covered(path)) << path.toStdString();
        }
    }
    for (const QString& pattern : stanzas)
        EXPECT_TRUE(std::any_of(packaged.begin(), packaged.end(), [&](const QString& path) { return matches(pattern, path); }))
            << "a stanza for files the package does not hold: " << pattern.toStdString();
}

}  // namespace

// cmake --install into a fresh prefix gives a complete app: the files a desktop looks for (valid
// menu entry and metainfo, the icon at each size, drawn), and a program that runs from them
// alone. Without one of its pages' files it says what is missing and ends, rather than
// showing empty pages.
TEST(Install, APrefixOfItsOwnRunsWithoutTheBuildAndReportsAMissingPageFile)
{
    QTemporaryDir scratch(TestEnvironment::root() + QStringLiteral("/install-XXXXXX"));
    ASSERT_TRUE(scratch.isValid());
    const QString prefix = scratch.filePath(QStringLiteral("opt/orbiquell"));
    const Ran install = run(QStringLiteral(CMAKE_COMMAND),
                            {QStringLiteral("--install"), QStringLiteral(ORBIQUELL_BUILD_DIR), QStringLiteral("--prefix"), prefix});
    ASSERT_EQ(install.code, 0) << install.output.toStdString();

    const QStringList installed = filesUnder(prefix);
    for (const QString& file : expectedFiles())
        EXPECT_TRUE(installed.contains(file)) << file.toStdString();
    for (const QString& file : installed)
        EXPECT_FALSE(file.startsWith(QStringLiteral("include/")) || file.endsWith(QStringLiteral(".a"))) << file.toStdString();
    validatesDesktopFiles(prefix);
    for (const QString& size : iconSizes()) {
        const QImage icon(prefix + QStringLiteral("/share/icons/hicolor/%1x%1/apps/orbiquell.png").arg(size));
        ASSERT_FALSE(icon.isNull()) << size.toStdString();
        EXPECT_EQ(icon.size(), QSize(size.toInt(), size.toInt()));
        // Drawn: the middle of the icon is opaque, its corner (outside the rounded face) is not.
        EXPECT_EQ(qAlpha(icon.pixel(icon.width() / 2, icon.height() * 3 / 4)), 255) << size.toStdString();
        EXPECT_EQ(qAlpha(icon.pixel(0, 0)), 0) << size.toStdString();
    }

    startsSignsInAndShowsATypesetResult(prefix + QStringLiteral("/bin/orbiquell"));

    // A page file gone (a template, a script a template loads, the page process's program): the
    // program names it, on stderr and in a message box, and ends.
    XServer x;
    ASSERT_TRUE(x.isRunning());
    QProcessEnvironment env = x.environment();
    env.insert(QStringLiteral("ORBIQUELL_APPCAST_URL"), QStringLiteral("http://127.0.0.1:9/appcast.xml"));
    for (const char* name : {"share/orbiquell/web/result.html", "share/orbiquell/web/mathjax/tex-mml-svg.js",
                             "lib/orbiquell/orbiquell-pages"}) {
        SCOPED_TRACE(name);
        const QString file = prefix + QLatin1Char('/') + QString::fromLatin1(name);
        ASSERT_TRUE(QFile::rename(file, file + QStringLiteral(".away")));
        InstalledApp broken(prefix + QStringLiteral("/bin/orbiquell"), env);
        broken.start();
        ASSERT_TRUE(broken.waitFor("cannot start")) << broken.log.toStdString();
        EXPECT_TRUE(broken.waitFor(QByteArray(name).mid(QByteArray(name).indexOf('/') + 1))) << broken.log.toStdString();
        QString box;
        QTRY_VERIFY_WITH_TIMEOUT(!(box = visibleWindow(x, QStringLiteral("^Orbiquell$"))).isEmpty(), 10000);
        // As a user would: the box has the keyboard focus, then Return.
        x.run(QStringLiteral("xdotool"), {QStringLiteral("windowfocus"), QStringLiteral("--sync"), box});
        x.run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Return")});
        ASSERT_TRUE(broken.process().waitForFinished(15000));
        EXPECT_EQ(broken.process().exitCode(), 1);
        ASSERT_TRUE(QFile::rename(file + QStringLiteral(".away"), file));
    }
}

// lintian, as Debian checks a package, finds no error; of its warnings only the one that a
// package not uploaded to Debian always gets (its first changelog entry closes no request bug).
TEST(Package, LintianFindsNoErrorInTheDeb)
{
    QString deb;
    ASSERT_NO_FATAL_FAILURE(packageMade(&deb));
    const Ran lintian = run(QStringLiteral("lintian"), {QStringLiteral("--tag-display-limit"), QStringLiteral("0"), deb});
    EXPECT_EQ(lintian.code, 0) << lintian.output.toStdString();
    for (const QByteArray& line : lintian.output.split('\n')) {
        if (line.startsWith("E: ") || line.startsWith("W: ")) {
            EXPECT_TRUE(line.startsWith("W: orbiquell: initial-upload-closes-no-bugs ")) << line.constData();
        }
    }
}

// The Debian package: made by cpack from the same install rules, everything under /usr with
// onnxruntime in the app's own library folder, its dependencies declared; unpacked into a
// scratch root, it passes the same start-up check.
TEST(Package, TheDebHoldsTheAppUnderUsrDeclaresItsDependenciesAndRunsUnpacked)
{
    QTemporaryDir scratch(TestEnvironment::root() + QStringLiteral("/package-XXXXXX"));
    ASSERT_TRUE(scratch.isValid());
    QString deb;
    ASSERT_NO_FATAL_FAILURE(packageMade(&deb));

    const Ran info = run(QStringLiteral("dpkg-deb"), {QStringLiteral("--info"), deb});
    ASSERT_EQ(info.code, 0) << info.output.toStdString();
    const QRegularExpressionMatch depends =
        QRegularExpression(QStringLiteral("^ Depends: (.*)$"), QRegularExpression::MultilineOption).match(QString::fromUtf8(info.output));
    ASSERT_TRUE(depends.hasMatch()) << info.output.toStdString();
    // From the programs' libraries (shlibdeps), and what is loaded by name.
    for (const char* package : {"libc6", "libqt6core6", "libqt6widgets6", "libqt6webenginecore6", "libqt6webenginewidgets6",
                                "libtesseract5", "libpoppler-qt6-3", "libcmark-gfm", "libxcb1", "libqt6webenginecore6-bin",
                                "tesseract-ocr-eng"})
        EXPECT_TRUE(depends.captured(1).contains(QString::fromLatin1(package))) << package << " in " << depends.captured(1).toStdString();
    EXPECT_FALSE(depends.captured(1).contains(QStringLiteral("onnxruntime"))) << "onnxruntime comes inside the package";

    // Its files: all under /usr, the app's own libraries in /usr/lib/orbiquell only.
    const QString root = scratch.filePath(QStringLiteral("root"));
    const Ran unpack = run(QStringLiteral("dpkg"), {QStringLiteral("-x"), deb, root});
    ASSERT_EQ(unpack.code, 0) << unpack.output.toStdString();
    const QStringList files = filesUnder(root);
    for (const QString& file : expectedFiles())
        EXPECT_TRUE(files.contains(QStringLiteral("usr/") + file)) << file.toStdString();
    for (const QString& file : files) {
        EXPECT_TRUE(file.startsWith(QStringLiteral("usr/bin/")) || file.startsWith(QStringLiteral("usr/lib/orbiquell/")) ||
                    file.startsWith(QStringLiteral("usr/share/")))
            << file.toStdString();
    }
    const Ran runpath = run(QStringLiteral("readelf"), {QStringLiteral("-d"), root + QStringLiteral("/usr/bin/orbiquell")});
    EXPECT_TRUE(runpath.output.contains("[$ORIGIN/../lib/orbiquell/onnxruntime]")) << runpath.output.toStdString();
    // The private library needs no ldconfig run: the package has no maintainer scripts for one.
    for (const char* script : {"postinst", "postrm"})
        EXPECT_FALSE(info.output.contains(script)) << info.output.toStdString();
    expectCopyrightNamesEveryBundledComponent(root + QStringLiteral("/usr/share/doc/orbiquell/copyright"), files);
    validatesDesktopFiles(root + QStringLiteral("/usr"));

    startsSignsInAndShowsATypesetResult(root + QStringLiteral("/usr/bin/orbiquell"));
}
