// The copy runs in a child of this test on a private X server: on the shared display of a
// parallel run, other test programs take the clipboard at any moment.
#include "platform/Clipboard.h"

#include "DesktopClipboard.h"
#include "XServer.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QProcess>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <cstdlib>

namespace {

const char* const childMark = "ORBIQUELL_CLIPBOARD_CHILD";

// Another program on the same server, taking CLIPBOARD as a clipboard manager or a copy in
// another window does.
class OtherClient {
public:
    OtherClient()
    {
        connection_ = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(connection_))
            return;
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
        window_ = xcb_generate_id(connection_);
        const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_EVENT_MASK, &events);
        clipboard_ = atom("CLIPBOARD");
        probe_ = atom("OTHER_CLIENT_TIME");
    }
    ~OtherClient() { xcb_disconnect(connection_); }

    bool isConnected() const { return clipboard_ != XCB_NONE; }

    // The server's time now, from a property change on our own window.
    xcb_timestamp_t serverTime()
    {
        xcb_change_property(connection_, XCB_PROP_MODE_APPEND, window_, probe_, XCB_ATOM_INTEGER, 32, 0, nullptr);
        xcb_flush(connection_);
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 20000) {
            xcb_generic_event_t* event = xcb_poll_for_event(connection_);
            if (!event) {
                QThread::msleep(1);
                continue;
            }
            const bool ours = (event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY
                && reinterpret_cast<xcb_property_notify_event_t*>(event)->atom == probe_;
            const xcb_timestamp_t time = ours ? reinterpret_cast<xcb_property_notify_event_t*>(event)->time : 0;
            std::free(event);
            if (ours)
                return time;
        }
        return XCB_CURRENT_TIME;
    }

    // Takes CLIPBOARD with a real timestamp later than `after`, as ICCCM asks of every client.
    bool takeClipboardAfter(xcb_timestamp_t after)
    {
        xcb_timestamp_t now = serverTime();
        for (QElapsedTimer timer; now != XCB_CURRENT_TIME && now <= after;) {
            if (!timer.isValid())
                timer.start();
            if (timer.elapsed() > 20000)
                return false;
            QThread::msleep(1);
            now = serverTime();
        }
        xcb_set_selection_owner(connection_, window_, clipboard_, now);
        return ownsClipboard();
    }

    bool ownsClipboard()
    {
        xcb_get_selection_owner_reply_t* reply =
            xcb_get_selection_owner_reply(connection_, xcb_get_selection_owner(connection_, clipboard_), nullptr);
        const bool owns = reply && reply->owner == window_;
        std::free(reply);
        return owns;
    }

private:
    xcb_atom_t atom(const char* name)
    {
        xcb_intern_atom_reply_t* reply =
            xcb_intern_atom_reply(connection_, xcb_intern_atom(connection_, 0, uint16_t(qstrlen(name)), name), nullptr);
        const xcb_atom_t result = reply ? reply->atom : xcb_atom_t(XCB_NONE);
        std::free(reply);
        return result;
    }

    xcb_connection_t* connection_ = nullptr;
    xcb_window_t window_ = XCB_NONE;
    xcb_atom_t clipboard_ = XCB_NONE;
    xcb_atom_t probe_ = XCB_NONE;
};

// Runs the current test again in a child process with `environment`; the child sees childMark.
void runInChild(QProcessEnvironment environment)
{
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    environment.insert(QString::fromLatin1(childMark), QStringLiteral("1"));
    environment.insert(QStringLiteral("ORBIQUELL_DEBUG_LOG"), QStringLiteral("1"));
    QProcess child;
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=%1.%2").arg(QString::fromLatin1(test->test_suite_name()),
                                                             QString::fromLatin1(test->name()))});
    ASSERT_TRUE(child.waitForFinished(120000));
    const QString output = QString::fromUtf8(child.readAll());
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << output.toStdString();
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("[  PASSED  ] 1 test"))) << output.toStdString();
    // The wait for the server's time ended by seeing it, and the claim held.
    EXPECT_FALSE(output.contains(QStringLiteral("Clipboard: "))) << output.toStdString();
}

}  // namespace

TEST(Clipboard, CopyWinsOverAProgramThatTookTheClipboardAfterOurLastEvent)
{
    if (!qEnvironmentVariableIsSet(childMark)) {
        XServer x;
        ASSERT_TRUE(x.isRunning());
        runInChild(x.environment());
        return;
    }
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    OtherClient other;
    ASSERT_TRUE(other.isConnected());

    copyToClipboard(QStringLiteral("first"));
    // From here on this process handles no event until the copy under test.
    ASSERT_TRUE(other.takeClipboardAfter(other.serverTime()));
    QGuiApplication::clipboard()->setText(QStringLiteral("plain"));
    ASSERT_TRUE(other.ownsClipboard()) << "a plain copy now wins here: this case no longer shows the stale time";

    copyToClipboard(QStringLiteral("x^2 + \u03b1"));
    EXPECT_FALSE(other.ownsClipboard());
    EXPECT_EQ(pastedElsewhere().toStdString(), "x^2 + \u03b1");
}

TEST(Clipboard, CopiesWithoutAnXServer)
{
    if (!qEnvironmentVariableIsSet(childMark)) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("DISPLAY"));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        runInChild(environment);
        return;
    }
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("offscreen"));
    copyToClipboard(QStringLiteral("first"));
    copyToClipboard(QStringLiteral("\\frac{a}{b}"));
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), "\\frac{a}{b}");
}
