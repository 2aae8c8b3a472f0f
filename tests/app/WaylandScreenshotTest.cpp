#include "platform/portal/PortalScreenCapture.h"

#include "PrivateSessionBus.h"
#include "TestEnvironment.h"

#include <QDBusConnectionInterface>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <functional>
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

// A real Wayland session without a screen: sway on its headless back end with two outputs side
// by side (the first at scale 2, the second at scale 1), with the desktop portal
// (xdg-desktop-portal and its wlroots back end, which takes screenshots with grim, plus the GTK
// back end for its access dialogs), PipeWire and the permission store on a private session bus.
// sway refuses to run as root, so as root it runs as "nobody".
class WaylandSession {
public:
    static constexpr int scale = 2;
    // Logical size of each output; the second lies right of the first.
    static constexpr int outputWidth = 640, outputHeight = 480;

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
                         "output HEADLESS-1 resolution " + QByteArray::number(outputWidth * scale) + "x"
                         + QByteArray::number(outputHeight * scale) + " scale " + QByteArray::number(scale) + " position 0 0\n"
                         "output HEADLESS-2 resolution " + QByteArray::number(outputWidth) + "x" + QByteArray::number(outputHeight)
                         + " scale 1 position " + QByteArray::number(outputWidth) + " 0\n"
                         "default_border none\nfocus_follows_mouse no\nfocus output HEADLESS-1\n");
        config.close();
        QFile::setPermissions(config.fileName(), QFile::permissions(config.fileName()) | QFile::ReadOther);

        QProcessEnvironment swayEnv = QProcessEnvironment::systemEnvironment();
        swayEnv.insert(QStringLiteral("XDG_RUNTIME_DIR"), swayDir_);
        swayEnv.insert(QStringLiteral("HOME"), swayDir_);
        swayEnv.insert(QStringLiteral("WLR_BACKENDS"), QStringLiteral("headless"));
        swayEnv.insert(QStringLiteral("WLR_HEADLESS_OUTPUTS"), QStringLiteral("2"));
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
    // sway's node of the window of that title (its "rect", whether "visible", its "type":
    // "floating_con" for a floating window), or an empty object.
    QJsonObject window(const QString& title) const
    {
        std::function<QJsonObject(const QJsonObject&)> find = [&](const QJsonObject& node) -> QJsonObject {
            if (node.value(QStringLiteral("name")).toString() == title && node.contains(QStringLiteral("visible")))
                return node;
            for (const char* children : {"nodes", "floating_nodes"})
                for (const QJsonValue& child : node.value(QLatin1String(children)).toArray())
                    if (const QJsonObject found = find(child.toObject()); !found.isEmpty())
                        return found;
            return {};
        };
        return find(QJsonDocument::fromJson(swaymsg({QStringLiteral("-t"), QStringLiteral("get_tree")})).object());
    }
    // Stops a helper of the session, such as the portal's back end.
    void stopHelper(const QString& program)
    {
        for (QProcess* process : std::as_const(helpers_))
            if (process->program() == program)
                stop(*process);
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

// The harness's colour of the pattern cell under a logical point of its screen.
QColor patternAt(int x, int y)
{
    const int column = x / 40, row = y / 40;
    return QColor((column * 37) % 256, (row * 53) % 256, ((column + row) * 29) % 256);
}

int distance(const QColor& a, const QColor& b)
{
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
}

// The harness in a session: what it is told on stdin, and what it says, line by line.
class Harness {
public:
    Harness(const WaylandSession& session, const QString& png)
    {
        QProcessEnvironment env = session.environment();
        env.insert(QStringLiteral("HARNESS_OUTPUT"), png);
        process_.setProcessEnvironment(env);
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start(QStringLiteral(WAYLAND_SNIP_HARNESS), {});
    }
    ~Harness()
    {
        process_.terminate();
        if (!process_.waitForFinished(5000))
            process_.kill();
        process_.waitForFinished(2000);
    }
    void tell(const QByteArray& command) { process_.write(command + '\n'); }
    // Waits for a line that begins with `start`, after the lines already waited for; the line.
    std::optional<QByteArray> waitFor(const QByteArray& start, int timeoutMs = 30000)
    {
        std::optional<QByteArray> found;
        QTest::qWaitFor([&] {
            said_ += process_.readAllStandardOutput();
            for (qsizetype end; !found && (end = said_.indexOf('\n', consumed_)) >= 0;) {
                const QByteArray line = said_.mid(consumed_, end - consumed_);
                consumed_ = end + 1;
                if (line.startsWith(start))
                    found = line;
            }
            return found.has_value();
        }, timeoutMs);
        return found;
    }
    QByteArray said() { return said_ += process_.readAllStandardOutput(); }

private:
    QProcess process_;
    QByteArray said_;
    qsizetype consumed_ = 0;
};

}  // namespace

// In a Wayland session the snip takes the screens through the Screenshot portal. The popover,
// open when the snip is asked for, is gone from the screenshot; the overlay dims both outputs at
// once, with no crosshair while no pointer is on any of them; a second request while the overlay
// is up takes no new shot, so a drag gives the dragged part of what the client had drawn there,
// in the image's pixels (twice the logical size on an output of scale 2). Escape on a later
// overlay ends that snip with nothing captured.
TEST(WaylandScreenshot, ADragOverThePortalsImageGivesThePixelsBeneath)
{
    WaylandSession session;
    ASSERT_TRUE(session.isRunning()) << "sway, PipeWire and the portals must start";
    const QString png = TestEnvironment::runtimeDir() + QStringLiteral("/snip.png");
    Harness harness(session, png);
    const int s = WaylandSession::scale;
    const int right = WaylandSession::outputWidth;  // where the second output begins
    ASSERT_TRUE(harness.waitFor("pattern"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return session.shows(QStringLiteral("pattern")); }, 10000));
    // The compositor draws the clients' buffers with its next frame: wait until both outputs show them.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        const QImage screen = session.screen();
        return screen.pixelColor(260 * s, 220 * s) == patternAt(260, 220)
               && screen.pixelColor((right + 140) * s, 300 * s) == patternAt(140, 300);
    }, 10000));

    // The popover floats above the pattern at its own size, although sway tiles windows.
    harness.tell("popover");
    ASSERT_TRUE(harness.waitFor("popover shown"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return session.screen().pixelColor(400 * s, 240 * s) == QColor(255, 0, 255); }, 10000));
    const QJsonObject popover = session.window(QStringLiteral("Orbiquell"));
    EXPECT_EQ(popover.value(QStringLiteral("type")).toString(), QStringLiteral("floating_con"));
    const QJsonObject rect = popover.value(QStringLiteral("window_rect")).toObject();
    EXPECT_EQ(QSize(rect.value(QStringLiteral("width")).toInt(), rect.value(QStringLiteral("height")).toInt()), QSize(550, 450));

    // The program's main thread is busy for a while after the request, as on a loaded machine.
    harness.tell("snip busy 1500");
    ASSERT_TRUE(harness.waitFor("overlay ")) << harness.said().toStdString();
    ASSERT_TRUE(harness.waitFor("painted "));
    ASSERT_TRUE(harness.waitFor("painted "));
    // Both outputs dimmed, the one of scale 1 as the one of scale 2, with no pointer ever on
    // either: no crosshair stands at a guessed place (the top and left edges of the first output).
    const struct {
        int x, y;  // logical, in the output
        int output;
    } samples[] = {{260, 220, 0}, {20, 20, 0}, {0, 300, 0}, {300, 0, 0}, {140, 300, 1}, {20, 20, 1}, {0, 100, 1}, {100, 0, 1}};
    QImage dimmed;
    EXPECT_TRUE(QTest::qWaitFor([&] {
        dimmed = session.screen();
        for (const auto& sample : samples) {
            const QColor drawn = patternAt(sample.x, sample.y);
            const QColor half(drawn.red() / 2, drawn.green() / 2, drawn.blue() / 2);
            if (distance(dimmed.pixelColor((sample.output * right + sample.x) * s, sample.y * s), half) > 9)
                return false;
        }
        return true;
    }, 10000)) << "both outputs dimmed: " << dimmed.pixelColor(260 * s, 220 * s).name().toStdString() << " "
               << dimmed.pixelColor((right + 140) * s, 300 * s).name().toStdString();

    // A second request while the overlay is up photographs nothing.
    harness.tell("snip");
    harness.tell("ping");
    EXPECT_EQ(harness.waitFor("pong ").value_or(QByteArray()), QByteArray("pong 1"));

    harness.tell("drag 100 80 300 240");
    ASSERT_TRUE(harness.waitFor("png ")) << harness.said().toStdString();
    const QImage crop(png);
    ASSERT_EQ(crop.size(), QSize(200 * s, 160 * s));
    // Each cell's middle, where no edge of the selection or of a cell can blur the colour: the
    // pattern as drawn, neither the popover above it nor the overlay's dimming.
    for (int y = 100; y < 240; y += 40)
        for (int x = 140; x < 300; x += 40) {
            const QColor seen = crop.pixelColor((x - 100) * s, (y - 80) * s);
            const QColor drawn = patternAt(x, y);
            EXPECT_LE(distance(seen, drawn), 6) << x << "," << y << " " << seen.name().toStdString() << " vs "
                                                << drawn.name().toStdString();
        }

    harness.tell("snip");
    ASSERT_TRUE(harness.waitFor("overlay ")) << harness.said().toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return session.shows(QStringLiteral("Orbiquell selection")); }, 10000));
    harness.tell("escape");
    ASSERT_TRUE(harness.waitFor("closed"));
    EXPECT_TRUE(harness.waitFor("hidden"));
    EXPECT_EQ(harness.said().count("png "), 1);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !session.shows(QStringLiteral("Orbiquell selection")); }, 10000));
}

// A screenshot the desktop fails to take ends the snip with the popover open on the reason,
// and no overlay.
TEST(WaylandScreenshot, AFailedScreenshotShowsWhyInThePopover)
{
    WaylandSession session;
    ASSERT_TRUE(session.isRunning()) << "sway, PipeWire and the portals must start";
    Harness harness(session, TestEnvironment::runtimeDir() + QStringLiteral("/snip.png"));
    ASSERT_TRUE(harness.waitFor("pattern"));
    // Without its back end the portal answers that the screenshot failed.
    session.stopHelper(QStringLiteral("/usr/libexec/xdg-desktop-portal-wlr"));
    harness.tell("snip");
    EXPECT_EQ(harness.waitFor("failure ").value_or(QByteArray()),
              QByteArray("failure The desktop's screenshot service failed to take it."));
    EXPECT_TRUE(QTest::qWaitFor([&] { return session.shows(QStringLiteral("Orbiquell")); }, 10000));
    EXPECT_FALSE(harness.said().contains("overlay "));
}
