#include "platform/portal/PortalScreenCapture.h"

#include "PrivateSessionBus.h"
#include "TestEnvironment.h"

#include <QDBusConnectionInterface>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImage>
#include <QLocalSocket>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// xdg-desktop-portal-wlr has grim write every screenshot to /tmp/out.png: sessions of tests run
// side by side, in this run or another one on the machine, would read each other's half-written
// files. As root, the processes this thread starts meanwhile see a /tmp of their own: a folder of
// the test's own holding every entry of the machine's /tmp (the checkout and build may lie there,
// and the test's own folder does) but that one file, which each session then writes for itself.
class PrivateTmp {
public:
    PrivateTmp()
    {
        if (::geteuid() != 0)
            return;
        const QString view = TestEnvironment::root() + QStringLiteral("/tmp-view");
        if (!QDir().mkpath(view) || ::chmod(QFile::encodeName(view).constData(), 01777) != 0)
            return;
        original_ = ::open("/proc/self/ns/mnt", O_RDONLY | O_CLOEXEC);
        if (original_ < 0 || ::unshare(CLONE_NEWNS) != 0)
            return;
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return;
        const QFileInfoList entries = QDir(QStringLiteral("/tmp")).entryInfoList(
            QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        for (const QFileInfo& entry : entries) {
            if (entry.fileName() == QLatin1String("out.png"))
                continue;
            const QString place = view + QLatin1Char('/') + entry.fileName();
            if (entry.isSymLink()) {
                QFile::link(entry.symLinkTarget(), place);
                continue;
            }
            // A mount point of the entry's kind; an entry that cannot be bound is left out.
            const bool made = entry.isDir() ? QDir().mkpath(place) : QFile(place).open(QIODevice::WriteOnly);
            if (made)
                ::mount(QFile::encodeName(entry.filePath()).constData(), QFile::encodeName(place).constData(), nullptr, MS_BIND,
                        nullptr);
        }
        ::mount(QFile::encodeName(view).constData(), "/tmp", nullptr, MS_BIND | MS_REC, nullptr);
    }
    ~PrivateTmp()
    {
        if (original_ < 0)
            return;
        // Back to the machine's /tmp for what the process does after the test.
        ::setns(original_, CLONE_NEWNS);
        ::close(original_);
    }
    PrivateTmp(const PrivateTmp&) = delete;
    PrivateTmp& operator=(const PrivateTmp&) = delete;

private:
    int original_ = -1;
};

// A real Wayland session without a screen: sway on its headless back end, with the desktop
// portal (xdg-desktop-portal and its wlroots back end, which takes screenshots with grim, plus the
// GTK back end for its access dialogs), PipeWire and the permission store on a private session
// bus. sway refuses to run as root, so as root it runs as "nobody".
class WaylandSession {
public:
    static constexpr int scale = 2;

    WaylandSession()
    {
        // The compositor's folder lies in the test's own, which "nobody" may pass through.
        swayDir_ = TestEnvironment::root() + QStringLiteral("/sway");
        portalDir_ = TestEnvironment::runtimeDir() + QStringLiteral("/portal");
        QDir().mkpath(swayDir_);
        QDir().mkpath(portalDir_);
        QFile::setPermissions(portalDir_, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        const bool root = ::geteuid() == 0;
        if (root) {
            QFile::setPermissions(TestEnvironment::root(), QFile::permissions(TestEnvironment::root()) | QFile::ExeOther);
            if (::chown(QFile::encodeName(swayDir_).constData(), 65534, 65534) != 0)
                return;
        }
        QFile config(swayDir_ + QStringLiteral("/config"));
        if (config.open(QIODevice::WriteOnly))
            config.write("xwayland disable\n"
                         "output HEADLESS-1 resolution " + QByteArray::number(640 * scale) + "x" + QByteArray::number(480 * scale)
                         + " scale " + QByteArray::number(scale) + "\n"
                         "default_border none\nfocus_follows_mouse no\n");
        config.close();
        QFile::setPermissions(config.fileName(), QFile::permissions(config.fileName()) | QFile::ReadOther);

        QProcessEnvironment swayEnv = QProcessEnvironment::systemEnvironment();
        swayEnv.insert(QStringLiteral("XDG_RUNTIME_DIR"), swayDir_);
        swayEnv.insert(QStringLiteral("HOME"), swayDir_);
        swayEnv.insert(QStringLiteral("WLR_BACKENDS"), QStringLiteral("headless"));
        swayEnv.insert(QStringLiteral("WLR_LIBINPUT_NO_DEVICES"), QStringLiteral("1"));
        swayEnv.insert(QStringLiteral("WLR_RENDERER"), QStringLiteral("pixman"));
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS"})
            swayEnv.remove(QString::fromLatin1(name));
        sway_.setProcessEnvironment(swayEnv);
        sway_.setStandardOutputFile(QProcess::nullDevice());
        sway_.setStandardErrorFile(QProcess::nullDevice());
        const QStringList swayArgs{QStringLiteral("-c"), config.fileName()};
        if (root)
            sway_.start(QStringLiteral("setpriv"), QStringList{QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                                                               QStringLiteral("--clear-groups"), QStringLiteral("sway")} + swayArgs);
        else
            sway_.start(QStringLiteral("sway"), swayArgs);
        if (!QTest::qWaitFor([&] { return !swaySocket().isEmpty() && QFile::exists(swayDir_ + QStringLiteral("/wayland-1")); }, 20000))
            return;

        env_ = QProcessEnvironment::systemEnvironment();
        env_.remove(QStringLiteral("DISPLAY"));
        env_.insert(QStringLiteral("XDG_RUNTIME_DIR"), portalDir_);
        env_.insert(QStringLiteral("WAYLAND_DISPLAY"), swayDir_ + QStringLiteral("/wayland-1"));
        env_.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus_.address());
        env_.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("sway"));
        env_.insert(QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("wayland"));
        env_.insert(QStringLiteral("GDK_BACKEND"), QStringLiteral("wayland"));
        env_.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
        env_.insert(QStringLiteral("SWAYSOCK"), swaySocket());

        QDBusConnection watch = bus_.connect(QStringLiteral("session-watch"));
        auto registered = [&watch](const char* name) {
            return QTest::qWaitFor([&] { return watch.interface()->isServiceRegistered(QString::fromLatin1(name)).value(); }, 20000);
        };
        // The back ends first: the portal asks for them by name, and this bus starts nothing itself.
        startHelper(QStringLiteral("pipewire"));
        // The wlr back end gives up at once when PipeWire does not take its connection yet.
        if (!QTest::qWaitFor([&] {
                QLocalSocket pipewire;
                pipewire.connectToServer(portalDir_ + QStringLiteral("/pipewire-0"));
                return pipewire.waitForConnected(1000);
            }, 20000))
            return;
        startHelper(QStringLiteral("/usr/libexec/xdg-permission-store"));
        startHelper(QStringLiteral("/usr/libexec/xdg-desktop-portal-wlr"));
        startHelper(QStringLiteral("/usr/libexec/xdg-desktop-portal-gtk"));
        if (!registered("org.freedesktop.impl.portal.PermissionStore") || !registered("org.freedesktop.impl.portal.desktop.wlr")
            || !registered("org.freedesktop.impl.portal.desktop.gtk"))
            return;
        startHelper(QStringLiteral("/usr/libexec/xdg-desktop-portal"));
        running_ = registered("org.freedesktop.portal.Desktop");
    }
    ~WaylandSession()
    {
        for (auto it = helpers_.rbegin(); it != helpers_.rend(); ++it)
            stop(**it);
        stop(sway_);
        qDeleteAll(helpers_);
    }

    bool isRunning() const { return running_; }
    const QProcessEnvironment& environment() const { return env_; }

    // One sway command, such as a look at the windows; its output.
    QByteArray swaymsg(const QStringList& args) const
    {
        QProcess msg;
        msg.setProcessEnvironment(env_);
        msg.start(QStringLiteral("swaymsg"), args);
        msg.waitForFinished(10000);
        return msg.readAllStandardOutput();
    }
    // What the output shows now, as grim reads it from the compositor.
    QImage screen() const
    {
        const QString file = portalDir_ + QStringLiteral("/screen.png");
        QFile::remove(file);
        QProcess grim;
        grim.setProcessEnvironment(env_);
        grim.start(QStringLiteral("grim"), {file});
        grim.waitForFinished(10000);
        return QImage(file);
    }
    // Whether a window of that title is on screen.
    bool shows(const QString& title) const
    {
        const QByteArray tree = swaymsg({QStringLiteral("-t"), QStringLiteral("get_tree")});
        const QRegularExpression visible(QStringLiteral("\"name\": \"%1\"[^{}]*\"visible\": true").arg(QRegularExpression::escape(title)));
        return visible.match(QString::fromUtf8(tree)).hasMatch();
    }

private:
    QString swaySocket() const
    {
        const QStringList sockets = QDir(swayDir_).entryList({QStringLiteral("sway-ipc.*.sock")}, QDir::System);
        return sockets.isEmpty() ? QString() : swayDir_ + QLatin1Char('/') + sockets.first();
    }
    void startHelper(const QString& program)
    {
        auto* process = new QProcess;
        process->setProcessEnvironment(env_);
        process->setStandardOutputFile(QProcess::nullDevice());
        process->setStandardErrorFile(QProcess::nullDevice());
        process->start(program, {});
        helpers_.append(process);
    }
    static void stop(QProcess& process)
    {
        if (process.state() == QProcess::NotRunning)
            return;
        process.terminate();
        if (!process.waitForFinished(5000))
            process.kill();
        process.waitForFinished(2000);
    }

    PrivateTmp tmp_;  // before every process of the session
    QString swayDir_;
    QString portalDir_;
    PrivateSessionBus bus_{QStringLiteral("session-bus")};
    QProcess sway_;
    QList<QProcess*> helpers_;
    QProcessEnvironment env_;
    bool running_ = false;
};

// The harness's colour of the pattern cell under a logical point.
QColor patternAt(int x, int y)
{
    const int column = x / 40, row = y / 40;
    return QColor((column * 37) % 256, (row * 53) % 256, ((column + row) * 29) % 256);
}

}  // namespace

// In a Wayland session the snip takes the screens through the Screenshot portal: the app's own
// overlay covers the output over the still image, and a drag over it gives the dragged part of
// what a Wayland client had drawn there, in the image's pixels (twice the logical size on an
// output of scale 2). Escape on a second overlay ends that snip with nothing captured.
TEST(WaylandScreenshot, ADragOverThePortalsImageGivesThePixelsBeneath)
{
    WaylandSession session;
    ASSERT_TRUE(session.isRunning()) << "sway, PipeWire and the portals must start";
    const QString png = TestEnvironment::runtimeDir() + QStringLiteral("/snip.png");
    QProcessEnvironment env = session.environment();
    env.insert(QStringLiteral("HARNESS_OUTPUT"), png);
    QProcess harness;
    harness.setProcessEnvironment(env);
    harness.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    harness.start(QStringLiteral(WAYLAND_SNIP_HARNESS), {});
    QByteArray said;
    auto waitFor = [&](const QByteArray& line) {
        return QTest::qWaitFor([&] {
            said += harness.readAllStandardOutput();
            return said.contains(line);
        }, 30000);
    };
    ASSERT_TRUE(waitFor("pattern\n"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return session.shows(QStringLiteral("pattern")); }, 10000));
    // The compositor draws the client's buffer with its next frame: wait until the output shows it.
    const int s = WaylandSession::scale;
    ASSERT_TRUE(QTest::qWaitFor([&] { return session.screen().pixelColor(260 * s, 220 * s) == patternAt(260, 220); }, 10000));

    harness.write("snip\n");
    ASSERT_TRUE(waitFor("overlay 1\n")) << said.toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return session.shows(QStringLiteral("Orbiquell selection")); }, 10000));
    harness.write("drag 100 80 300 240\n");
    ASSERT_TRUE(waitFor("png ")) << said.toStdString();

    const QImage crop(png);
    ASSERT_EQ(crop.size(), QSize(200 * s, 160 * s));
    // Each cell's middle, where no edge of the selection or of a cell can blur the colour.
    for (int y = 100; y < 240; y += 40)
        for (int x = 140; x < 300; x += 40) {
            const QColor seen = crop.pixelColor((x - 100) * s, (y - 80) * s);
            const QColor drawn = patternAt(x, y);
            EXPECT_LE(std::abs(seen.red() - drawn.red()) + std::abs(seen.green() - drawn.green()) + std::abs(seen.blue() - drawn.blue()), 6)
                << x << "," << y << " " << seen.name().toStdString() << " vs " << drawn.name().toStdString();
        }

    said.clear();
    harness.write("snip\n");
    ASSERT_TRUE(waitFor("overlay 1\n")) << said.toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return session.shows(QStringLiteral("Orbiquell selection")); }, 10000));
    harness.write("escape\n");
    ASSERT_TRUE(waitFor("closed\n")) << said.toStdString();
    EXPECT_TRUE(waitFor("hidden\n"));
    EXPECT_FALSE(said.contains("png "));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !session.shows(QStringLiteral("Orbiquell selection")); }, 10000));
    harness.terminate();
    harness.waitForFinished(5000);
}
