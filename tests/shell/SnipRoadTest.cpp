// The snip road end to end on a private X server: the program (with a signed-in account and a
// recogniser that answers with a fenced text) takes real hot keys, drags and key presses from
// xdotool; the results are read back from the clipboard (xclip), the snip records and the
// chat attachment.
#include "HarnessProcess.h"
#include "TestEnvironment.h"
#include "XServer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

// X11 headers last: their macros clash with the test framework's names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

namespace {

// The colour of pixel (x, y) of a known window: different in every pixel of a 256 x 256 block.
QRgb patternAt(int x, int y)
{
    return qRgb((x * 7 + y) % 256, (y * 5) % 256, (x * 3 + 100) % 256);
}

// A window of another client, at a fixed place, whose pixels are known.
class KnownWindow {
public:
    KnownWindow(const XServer& x, QRect geometry) : geometry_(geometry)
    {
        for (int attempt = 0; attempt < 20 && !display_; ++attempt) {
            display_ = XOpenDisplay(x.display().toLocal8Bit().constData());
            if (!display_)
                QThread::msleep(100);
        }
        if (!display_)
            return;
        const int screen = DefaultScreen(display_);
        XSetWindowAttributes attributes{};
        attributes.override_redirect = True;
        window_ = XCreateWindow(display_, RootWindow(display_, screen), geometry.x(), geometry.y(), geometry.width(),
                                geometry.height(), 0, 24, InputOutput, DefaultVisual(display_, screen),
                                CWOverrideRedirect, &attributes);
        // The pattern is the window's background, so the server itself repaints it whenever
        // an overlay above it goes away.
        XImage* image = XCreateImage(display_, DefaultVisual(display_, screen), 24, ZPixmap, 0, nullptr,
                                     geometry.width(), geometry.height(), 32, 0);
        image->data = static_cast<char*>(malloc(size_t(image->bytes_per_line) * geometry.height()));
        for (int y = 0; y < geometry.height(); ++y)
            for (int x = 0; x < geometry.width(); ++x)
                XPutPixel(image, x, y, patternAt(x, y) & 0xffffff);
        Pixmap pixmap = XCreatePixmap(display_, window_, geometry.width(), geometry.height(), 24);
        GC gc = XCreateGC(display_, pixmap, 0, nullptr);
        XPutImage(display_, pixmap, gc, image, 0, 0, 0, 0, geometry.width(), geometry.height());
        XFreeGC(display_, gc);
        XDestroyImage(image);
        XSetWindowBackgroundPixmap(display_, window_, pixmap);
        XFreePixmap(display_, pixmap);
        XMapWindow(display_, window_);
        XClearWindow(display_, window_);
        XSync(display_, False);
    }
    ~KnownWindow()
    {
        if (display_)
            XCloseDisplay(display_);
    }
    bool isOpen() const { return display_ != nullptr; }
    // Pixels of the window inside `rect` (global coordinates).
    QImage expected(const QRect& rect) const
    {
        QImage image(rect.size(), QImage::Format_RGB32);
        for (int y = 0; y < rect.height(); ++y)
            for (int x = 0; x < rect.width(); ++x)
                image.setPixel(x, y, patternAt(rect.x() + x - geometry_.x(), rect.y() + y - geometry_.y()));
        return image;
    }
    // What the screen shows inside `rect` (global coordinates), whoever draws it.
    QImage shown(const QRect& rect) const
    {
        QImage image(rect.size(), QImage::Format_RGB32);
        XImage* grabbed = XGetImage(display_, DefaultRootWindow(display_), rect.x(), rect.y(), unsigned(rect.width()),
                                    unsigned(rect.height()), AllPlanes, ZPixmap);
        if (!grabbed)
            return {};
        for (int y = 0; y < rect.height(); ++y)
            for (int x = 0; x < rect.width(); ++x)
                image.setPixel(x, y, QRgb(0xff000000u | XGetPixel(grabbed, x, y)));
        XDestroyImage(grabbed);
        return image;
    }

private:
    Display* display_ = nullptr;
    Window window_ = 0;
    QRect geometry_;
};

class Program {
public:
    // `withoutWebEngineSettings`: none of the web engine's environment variables, as in a
    // user's session (the tests' own environment turns its sandbox off).
    explicit Program(const XServer& x, bool withoutWebEngineSettings = false, const QStringList& arguments = {}) : x_(x)
    {
        QProcessEnvironment env = x.environment();
        env.insert(QStringLiteral("ORBIQUELL_DEBUG_LOG"), QStringLiteral("1"));
        if (withoutWebEngineSettings)
            for (const QString& name : env.keys())
                if (name.startsWith(QLatin1String("QTWEBENGINE_")))
                    env.remove(name);
        process_.setProcessEnvironment(env);
        process_.start(QStringLiteral(SNIP_HARNESS), arguments);
        process_.waitForStarted(10000);
    }
    ~Program()
    {
        process_.terminate();
        if (!process_.waitForFinished(5000))
            process_.kill();
        process_.waitForFinished(2000);
    }
    // Waits until the output (stdout or stderr) holds `text` after what was already consumed.
    bool waitFor(const QString& text, int timeoutMs = 20000)
    {
        QElapsedTimer timer;
        timer.start();
        while (true) {
            read();
            const qsizetype at = output_.indexOf(text, consumed_);
            if (at >= 0) {
                consumed_ = at + text.size();
                return true;
            }
            if (timer.elapsed() > timeoutMs || process_.state() != QProcess::Running)
                return false;
            process_.waitForReadyRead(50);
        }
    }
    // Waits until the program has answered a question: whatever it had queued before has run.
    bool settle()
    {
        process_.write("text nothing-of-that-name\n");
        return waitFor(QStringLiteral("none nothing-of-that-name"));
    }
    // Whatever came out since the last wait.
    QString fresh()
    {
        QThread::msleep(300);
        read();
        return output_.mid(consumed_);
    }
    QString all()
    {
        read();
        return output_ + (process_.state() == QProcess::Running ? QString() : QStringLiteral("\n[program ended: %1, code %2]").arg(process_.errorString()).arg(process_.exitCode()));
    }

    int overlayCount() const { return XInput::visibleWindows(x_, QStringLiteral("Orbiquell selection")); }
    bool waitForOverlays(int count, int timeoutMs = 20000) const
    {
        return XInput::waitForWindows(x_, QStringLiteral("Orbiquell selection"), count, timeoutMs);
    }
    qint64 pid() const { return process_.processId(); }
    void key(const QString& keys) const { x_.run(QStringLiteral("xdotool"), {QStringLiteral("key"), keys}); }
    void drag(QPoint from, QPoint to) const { XInput::drag(x_, from, to); }
    QString clipboard() const
    {
        QByteArray out;
        x_.run(QStringLiteral("xclip"), {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard")},
               &out);
        return QString::fromUtf8(out);
    }

private:
    void read()
    {
        output_ += QString::fromUtf8(process_.readAllStandardOutput());
        output_ += QString::fromUtf8(process_.readAllStandardError());
    }
    const XServer& x_;
    QProcess process_;
    QString output_;
    qsizetype consumed_ = 0;
};

QString snipsDir()
{
    return TestEnvironment::dataHome() + QStringLiteral("/Orbiquell/snips");
}

QStringList records()
{
    return QDir(snipsDir()).entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name);
}

void writeShortcuts(const QByteArray& json)
{
    const QString dir = TestEnvironment::dataHome() + QStringLiteral("/Orbiquell/app_data");
    QDir().mkpath(dir);
    QFile file(dir + QStringLiteral("/shortcuts.json"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(json);
}

// Whether `shown` is `screen` dimmed to half, with the crosshair through `pointer` and the
// selection as the screen was inside a border (all in the images' coordinates): white on the
// pointer's row and column and on the border, give or take a pixel.
bool showsOverlayOf(const QImage& shown, const QImage& screen, QPoint pointer, QRect selection = {})
{
    if (shown.size() != screen.size())
        return false;
    const QRect border = selection.adjusted(-2, -2, 2, 2);
    const QRect inside = selection.adjusted(1, 1, -1, -1);
    int white = 0;
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x) {
            const QRgb s = shown.pixel(x, y);
            if (std::abs(x - pointer.x()) <= 1 || std::abs(y - pointer.y()) <= 1) {
                white += s == qRgb(255, 255, 255);
                continue;
            }
            const QRgb e = screen.pixel(x, y);
            const int shade = inside.contains(x, y) ? 1 : 2;
            if (border.contains(x, y) && !inside.contains(x, y))
                continue;
            if (std::abs(qRed(s) - qRed(e) / shade) > 1 || std::abs(qGreen(s) - qGreen(e) / shade) > 1
                || std::abs(qBlue(s) - qBlue(e) / shade) > 1)
                return false;
        }
    const bool pointerInside = shown.rect().contains(pointer);
    return !pointerInside || white >= shown.width() + shown.height() - 1;
}

}  // namespace

// The hot key dims the screen, a drag (in either direction) is captured pixel for pixel from
// the screen as it was, and the cleaned text is on the clipboard and in the record.
TEST(SnipRoad, HotKeyDragCapturesExactPixelsCopiesAndStoresTheResult)
{
    const struct {
        QRect window;
        QRect selection;
        bool upAndLeft;
    } cases[] = {
        {{100, 120, 400, 300}, {150, 160, 210, 130}, true},
        {{600, 300, 300, 200}, {601, 301, 10, 10}, false},  // the smallest selection taken
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.upAndLeft);
        for (const QString& record : records())
            QFile::remove(snipsDir() + QLatin1Char('/') + record);
        XServer x({QStringLiteral("-screen"), QStringLiteral("0"), QStringLiteral("1024x768x24")});
        ASSERT_TRUE(x.isRunning());
        KnownWindow known(x, c.window);
        ASSERT_TRUE(known.isOpen());
        writeShortcuts(R"({"orbiquell":"⌥S","latex":"⌃⇧L","newChat":"N/A"})");
        Program program(x);
        ASSERT_TRUE(program.waitFor(QStringLiteral("ready"))) << program.all().toStdString();

        program.key(QStringLiteral("ctrl+shift+l"));
        ASSERT_TRUE(program.waitForOverlays(1)) << program.all().toStdString();
        const QRect& d = c.selection;
        const QPoint farCorner = d.bottomRight() + QPoint(1, 1);
        if (c.upAndLeft)
            program.drag(farCorner, d.topLeft());
        else
            program.drag(d.topLeft(), farCorner);
        ASSERT_TRUE(program.waitFor(QStringLiteral("result \\frac{a}{b}"), 20000)) << program.all().toStdString();
        EXPECT_TRUE(program.waitForOverlays(0));
        EXPECT_EQ(program.clipboard(), QStringLiteral("\\frac{a}{b}"));

        const QStringList stored = records();
        ASSERT_EQ(stored.size(), 1);
        QFile file(snipsDir() + QLatin1Char('/') + stored.first());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QJsonObject record = QJsonDocument::fromJson(file.readAll()).object();
        EXPECT_EQ(record.value(QStringLiteral("latex")).toString(), QStringLiteral("\\frac{a}{b}"));
        EXPECT_EQ(QStringLiteral("screenshot_%1.json")
                      .arg(QString::number(record.value(QStringLiteral("timestamp")).toDouble(), 'f',
                                           QLocale::FloatingPointShortest)),
                  stored.first());
        const QByteArray png = QByteArray::fromBase64(record.value(QStringLiteral("image")).toString().toLatin1(),
                                                      QByteArray::AbortOnBase64DecodingErrors);
        const QImage image = QImage::fromData(png, "png").convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(image.size(), d.size());
        EXPECT_TRUE(image == known.expected(d));
    }
}

// A snip started before the first popover's time keeps it closed: the overlay stays on top and
// a drag where the popover would be (top left, without a tray) is captured.
TEST(SnipRoad, ASnipBeforeTheFirstPopoverKeepsItClosed)
{
    for (const QString& record : records())
        QFile::remove(snipsDir() + QLatin1Char('/') + record);
    XServer x({QStringLiteral("-screen"), QStringLiteral("0"), QStringLiteral("1024x768x24")});
    ASSERT_TRUE(x.isRunning());
    KnownWindow known(x, {20, 20, 400, 300});
    ASSERT_TRUE(known.isOpen());
    writeShortcuts(R"({"orbiquell":"⌥S","latex":"⌃⇧L","newChat":"N/A"})");
    Program program(x, false, {QStringLiteral("--first-popover-ms"), QStringLiteral("4000")});
    ASSERT_TRUE(program.waitFor(QStringLiteral("ready"))) << program.all().toStdString();

    program.key(QStringLiteral("ctrl+shift+l"));
    ASSERT_TRUE(program.waitForOverlays(1)) << program.all().toStdString();
    ASSERT_TRUE(program.waitFor(QStringLiteral("the first popover stays closed"), 20000)) << program.all().toStdString();
    EXPECT_EQ(XInput::visibleWindows(x, QStringLiteral("^Orbiquell$")), 0);
    EXPECT_EQ(program.overlayCount(), 1);

    const QRect selection(40, 50, 200, 150);
    program.drag(selection.topLeft(), selection.bottomRight() + QPoint(1, 1));
    ASSERT_TRUE(program.waitFor(QStringLiteral("result \\frac{a}{b}"), 20000)) << program.all().toStdString();
    const QStringList stored = records();
    ASSERT_EQ(stored.size(), 1);
    QFile file(snipsDir() + QLatin1Char('/') + stored.first());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray png = QByteArray::fromBase64(
        QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("image")).toString().toLatin1());
    EXPECT_TRUE(QImage::fromData(png, "png").convertToFormat(QImage::Format_RGB32) == known.expected(selection));
}

// Snip to chat attaches a private PNG to a new chat; Escape and a drag under 10 x 10 cancel;
// a combination another client holds is logged and leaves the other hot keys working.
TEST(SnipRoad, SnipToChatCancelAndAKeyHeldByAnotherClient)
{
    XServer x({QStringLiteral("-screen"), QStringLiteral("0"), QStringLiteral("800x600x24")});
    ASSERT_TRUE(x.isRunning());
    KnownWindow known(x, {50, 50, 300, 200});
    ASSERT_TRUE(known.isOpen());

    // Another client takes option-A (the default LaTeX key) first.
    Display* other = XOpenDisplay(x.display().toLocal8Bit().constData());
    ASSERT_TRUE(other);
    XGrabKey(other, XKeysymToKeycode(other, XK_a), Mod1Mask, DefaultRootWindow(other), True, GrabModeAsync,
             GrabModeAsync);
    XSync(other, False);

    QFile::remove(TestEnvironment::dataHome() + QStringLiteral("/Orbiquell/app_data/shortcuts.json"));
    for (const QString& record : records())
        QFile::remove(snipsDir() + QLatin1Char('/') + record);
    Program program(x);  // no shortcuts.json: the defaults
    ASSERT_TRUE(program.waitFor(QStringLiteral("ready"))) << program.all().toStdString();
    EXPECT_TRUE(program.all().contains(QStringLiteral("Failed to register hotkey for latex: 10")))
        << program.all().toStdString();
    program.key(QStringLiteral("alt+a"));
    EXPECT_FALSE(program.waitForOverlays(1, 700));

    // Escape cancels; so does a drag under 10 x 10.
    program.key(QStringLiteral("alt+s"));
    ASSERT_TRUE(program.waitForOverlays(1));
    program.key(QStringLiteral("Escape"));
    EXPECT_TRUE(program.waitForOverlays(0));
    program.key(QStringLiteral("alt+s"));
    ASSERT_TRUE(program.waitForOverlays(1));
    program.drag({100, 100}, {109, 140});
    EXPECT_TRUE(program.waitForOverlays(0));
    EXPECT_FALSE(program.fresh().contains(QStringLiteral("files ")));

    // Snip to chat: the image goes to a new chat as a private file.
    program.key(QStringLiteral("alt+s"));
    ASSERT_TRUE(program.waitForOverlays(1));
    program.drag({60, 70}, {160, 130});
    ASSERT_TRUE(program.waitFor(QStringLiteral("files screenshot_"))) << program.all().toStdString();
    const QString line = program.all().section(QStringLiteral("files "), -1).section(QLatin1Char('\n'), 0, 0);
    const QStringList fields = line.split(QLatin1Char('\t'));
    ASSERT_EQ(fields.size(), 3);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^screenshot_[0-9A-F-]{36}\\.png$")).match(fields[0]).hasMatch())
        << fields[0].toStdString();
    const QString path = fields[1];
    // In the system's temporary folder (the program's TMPDIR), not the small runtime folder.
    EXPECT_EQ(QFileInfo(path).absolutePath(), TestEnvironment::tempDir() + QStringLiteral("/orbiquell-") + QString::number(::getuid()));
    EXPECT_FALSE(path.startsWith(TestEnvironment::runtimeDir()));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(fields[2].toLongLong(), QFileInfo(path).size());
    const QImage image = QImage(path).convertToFormat(QImage::Format_RGB32);
    EXPECT_TRUE(image == known.expected(QRect(60, 70, 100, 60)));
    EXPECT_TRUE(program.all().contains(QStringLiteral("view 2")));
    EXPECT_FALSE(program.all().contains(QStringLiteral("loading 1")));
    EXPECT_TRUE(records().isEmpty());
    XCloseDisplay(other);
}

// Started by root (as a user who ran the set-up that way would), the program shows the result
// page of a snip instead of ending in the web engine's refusal to run as root with a sandbox.
TEST(SnipRoad, StartedAsRootShowsTheResultPage)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs to run as root";
    XServer x({QStringLiteral("-screen"), QStringLiteral("0"), QStringLiteral("1024x768x24")});
    ASSERT_TRUE(x.isRunning());
    writeShortcuts(R"({"orbiquell":"N/A","latex":"⌃⇧L","newChat":"N/A"})");
    Program program(x, true);
    ASSERT_TRUE(program.waitFor(QStringLiteral("ready"))) << program.all().toStdString();
    program.key(QStringLiteral("ctrl+shift+l"));
    ASSERT_TRUE(program.waitForOverlays(1)) << program.all().toStdString();
    program.drag({100, 100}, {300, 200});
    ASSERT_TRUE(program.waitFor(QStringLiteral("result \\frac{a}{b}"), 20000)) << program.all().toStdString();
    // The typeset page reports its height: it loaded and ran its scripts.
    ASSERT_TRUE(program.waitFor(QStringLiteral("page "), 30000)) << program.all().toStdString();
    EXPECT_EQ(program.clipboard(), QStringLiteral("\\frac{a}{b}"));
    EXPECT_TRUE(program.all().contains(QStringLiteral("LocalWebPage: running as root")));
    EXPECT_FALSE(program.all().contains(QStringLiteral("[program ended")));
}

// Each hot key shows the screen as it is at that key press, dimmed, with a crosshair that
// follows the pointer and leaves no trail; a later snip shows and captures the screen as it
// changed in between, never the one before.
TEST(SnipRoad, EachOverlayShowsTheScreenOfItsOwnKeyPress)
{
    XServer x({QStringLiteral("-screen"), QStringLiteral("0"), QStringLiteral("1024x768x24")});
    ASSERT_TRUE(x.isRunning());
    KnownWindow first(x, {100, 100, 300, 200});
    ASSERT_TRUE(first.isOpen());
    writeShortcuts(R"({"orbiquell":"N/A","latex":"⌃⇧L","newChat":"N/A"})");
    for (const QString& record : records())
        QFile::remove(snipsDir() + QLatin1Char('/') + record);
    Program program(x);
    ASSERT_TRUE(program.waitFor(QStringLiteral("ready"))) << program.all().toStdString();
    auto pointerTo = [&x](QPoint p) {
        x.run(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QString::number(p.x()), QString::number(p.y())});
    };
    // Whether the overlay comes to show `area` of `window` dimmed, crossed at `pointer`.
    auto overlayShows = [](const KnownWindow& window, QRect area, QPoint pointer, QRect selection = {}) {
        return QTest::qWaitFor([&] {
            return showsOverlayOf(window.shown(area), window.expected(area), pointer - area.topLeft(),
                                            selection.translated(-area.topLeft()));
        }, 20000);
    };

    const QRect sample(110, 110, 280, 180);
    pointerTo({150, 130});
    program.key(QStringLiteral("ctrl+shift+l"));
    ASSERT_TRUE(program.waitForOverlays(1)) << program.all().toStdString();
    EXPECT_TRUE(overlayShows(first, sample, {150, 130}));
    pointerTo({330, 260});
    EXPECT_TRUE(overlayShows(first, sample, {330, 260})) << "the crosshair moved and left nothing behind";
    // A selection that grows and shrinks again leaves dimmed what it no longer covers.
    x.run(QStringLiteral("xdotool"), {QStringLiteral("mousedown"), QStringLiteral("1")});
    pointerTo({370, 280});
    EXPECT_TRUE(overlayShows(first, sample, {370, 280}, QRect(QPoint(330, 260), QPoint(369, 279))));
    pointerTo({200, 170});
    EXPECT_TRUE(overlayShows(first, sample, {200, 170}, QRect(QPoint(200, 170), QPoint(329, 259))));
    pointerTo({250, 200});
    EXPECT_TRUE(overlayShows(first, sample, {250, 200}, QRect(QPoint(250, 200), QPoint(329, 259))));
    program.key(QStringLiteral("Escape"));
    ASSERT_TRUE(program.waitForOverlays(0));
    x.run(QStringLiteral("xdotool"), {QStringLiteral("mouseup"), QStringLiteral("1")});

    // The screen changes between the snips.
    KnownWindow second(x, {250, 180, 320, 240});
    ASSERT_TRUE(second.isOpen());
    const QRect changed(260, 190, 300, 220);
    pointerTo({900, 700});
    program.key(QStringLiteral("ctrl+shift+l"));
    ASSERT_TRUE(program.waitForOverlays(1)) << program.all().toStdString();
    EXPECT_TRUE(overlayShows(second, changed, {900, 700}));
    const QRect d(280, 200, 120, 90);
    program.drag(d.topLeft(), d.bottomRight() + QPoint(1, 1));
    ASSERT_TRUE(program.waitFor(QStringLiteral("result \\frac{a}{b}"), 20000)) << program.all().toStdString();
    const QStringList stored = records();
    ASSERT_EQ(stored.size(), 1);
    QFile file(snipsDir() + QLatin1Char('/') + stored.first());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray png = QByteArray::fromBase64(
        QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("image")).toString().toLatin1());
    EXPECT_TRUE(QImage::fromData(png, "png").convertToFormat(QImage::Format_RGB32) == second.expected(d));
}

// The program starts and waits without the web engine: neither its library nor a GL driver is
// in the process and it has no child processes until the first page is shown; then the page
// typesets in the page process, and the program itself still holds neither.
TEST(SnipRoad, TheWebEngineComesWithTheFirstPage)
{
    XServer x({QStringLiteral("-screen"), QStringLiteral("0"), QStringLiteral("1024x768x24")});
    ASSERT_TRUE(x.isRunning());
    writeShortcuts(R"({"orbiquell":"N/A","latex":"⌃⇧L","newChat":"N/A"})");
    Program program(x);
    ASSERT_TRUE(program.waitFor(QStringLiteral("ready"))) << program.all().toStdString();
    const auto mapped = [&program](const char* name) {
        QFile maps(QStringLiteral("/proc/%1/maps").arg(program.pid()));
        return maps.open(QIODevice::ReadOnly) && maps.readAll().contains(name);
    };
    const auto children = [&program] {
        QProcess pgrep;
        pgrep.start(QStringLiteral("pgrep"), {QStringLiteral("-P"), QString::number(program.pid())});
        pgrep.waitForFinished(5000);
        return pgrep.readAllStandardOutput().trimmed();
    };
    ASSERT_TRUE(program.settle()) << program.all().toStdString();  // start-up's queued work has run
    EXPECT_FALSE(mapped("libQt6WebEngineCore"));
    EXPECT_FALSE(mapped("_dri.so"));
    EXPECT_EQ(children(), QByteArray());

    program.key(QStringLiteral("ctrl+shift+l"));
    ASSERT_TRUE(program.waitForOverlays(1)) << program.all().toStdString();
    program.drag({100, 100}, {300, 200});
    ASSERT_TRUE(program.waitFor(QStringLiteral("result \\frac{a}{b}"), 20000)) << program.all().toStdString();
    ASSERT_TRUE(program.waitFor(QStringLiteral("page "), 30000)) << program.all().toStdString();
    EXPECT_FALSE(mapped("libQt6WebEngineCore"));
    EXPECT_FALSE(mapped("_dri.so"));
    const QByteArray pageProcess = children();
    ASSERT_FALSE(pageProcess.isEmpty());
    QFile command(QStringLiteral("/proc/%1/cmdline").arg(QString::fromLatin1(pageProcess.split('\n').first())));
    ASSERT_TRUE(command.open(QIODevice::ReadOnly));
    EXPECT_TRUE(command.readAll().contains("orbiquell-pages"));
}
