// The pages live in a process of their own: what a user does over a page reaches it, what it
// does not use comes back, what it copies reaches other programs, and a lost page process is
// reported and replaced.
#include "DesktopClipboard.h"
#include "WebTestSupport.h"

#include "rendering/LocalWebView.h"
#include "rendering/PageProcessConnection.h"

#include <QFile>
#include <QKeyEvent>
#include <QProcess>
#include <QTemporaryDir>
#include <QWidget>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>

namespace {

// An owner that keeps the keys that reach it.
class KeyOwner : public QWidget {
public:
    QList<int> keys;

protected:
    void keyPressEvent(QKeyEvent* event) override { keys.append(event->key()); }
};

struct ShownPage {
    ShownPage()
    {
        owner = std::make_unique<KeyOwner>();
        view = LocalWebView::createFilling(owner.get());
        if (!view)
            return;
        view->onLoadFinished = [this](bool ok) { loaded = ok; };
        view->onRenderProcessLost = [this] { ++lost; };
        view->loadLocalHtml(QStringLiteral("<html><body style=\"margin: 8px; font-size: 16px\">"
                                           "<p>alpha beta gamma delta epsilon</p></body></html>"));
        owner->resize(400, 120);
        owner->show();
    }
    bool waitDrawn() { return view && QTest::qWaitFor([&] { return loaded; }, 30000) && drawnContent(view).opaquePixels() > 20; }
    // The window is active and the page's widget has the keyboard, as after a user's click.
    bool focus()
    {
        owner->activateWindow();
        view->widget()->setFocus();
        return QTest::qWaitForWindowActive(owner.get(), 20000) && QTest::qWaitFor([&] { return view->widget()->hasFocus(); }, 20000);
    }

    std::unique_ptr<KeyOwner> owner;
    LocalWebView* view = nullptr;
    bool loaded = false;
    int lost = 0;
};

}  // namespace

TEST(PageProcess, ADraggedSelectionIsCopiedForOtherPrograms)
{
    ShownPage p;
    ASSERT_TRUE(p.waitDrawn());
    ASSERT_TRUE(p.focus());
    QWidget* surface = p.view->widget();
    // Across the first words of the line, as a user drags.
    const int y = 8 + 10;
    QTest::mousePress(surface, Qt::LeftButton, {}, QPoint(4, y));
    for (int x = 20; x <= 120; x += 20) {
        QMouseEvent move(QEvent::MouseMove, QPointF(x, y), surface->mapToGlobal(QPointF(x, y)), Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QApplication::sendEvent(surface, &move);
        QTest::qWait(20);
    }
    QTest::mouseRelease(surface, Qt::LeftButton, {}, QPoint(120, y));
    ASSERT_TRUE(QTest::qWaitFor([&] { return evaluate(p.view, QStringLiteral("String(window.getSelection())")).toString().startsWith("alpha"); }, 10000))
        << evaluate(p.view, QStringLiteral("String(window.getSelection())")).toString().toStdString();
    const QString selected = evaluate(p.view, QStringLiteral("String(window.getSelection())")).toString();
    EXPECT_FALSE(selected.contains(QStringLiteral("epsilon")));

    QTest::keyClick(surface, Qt::Key_C, Qt::ControlModifier);
    EXPECT_TRUE(QTest::qWaitFor([&] { return pastedElsewhere() == selected; }, 10000)) << pastedElsewhere().toStdString();
}

// A key the page has no use for goes on to the view's owner, as with a page in the program;
// Escape never reaches the page (it closes the popover).
TEST(PageProcess, KeysThePageLeavesReachTheOwner)
{
    ShownPage p;
    ASSERT_TRUE(p.waitDrawn());
    ASSERT_TRUE(p.focus());
    ASSERT_TRUE(evaluate(p.view, QStringLiteral("window.seen = []; document.addEventListener('keydown', function (e) { "
                                                "window.seen.push(e.key); }); true"))
                    .toBool());
    QTest::keyClick(p.view->widget(), Qt::Key_F2);
    QTest::keyClick(p.view->widget(), Qt::Key_Escape);
    EXPECT_TRUE(QTest::qWaitFor([&] { return p.owner->keys.contains(Qt::Key_F2) && p.owner->keys.contains(Qt::Key_Escape); }, 10000))
        << p.owner->keys.size();
    const QStringList seen = evaluate(p.view, QStringLiteral("window.seen")).toStringList();
    EXPECT_TRUE(seen.contains(QStringLiteral("F2"))) << seen.join(' ').toStdString();
    EXPECT_FALSE(seen.contains(QStringLiteral("Escape")));
}

// The page process killed: every view hears that its page is gone, answers still awaited come
// back empty, and the next load starts a new page process.
TEST(PageProcess, AKilledPageProcessIsReportedAndReplaced)
{
    ShownPage p;
    ASSERT_TRUE(p.waitDrawn());
    const qint64 first = PageProcessConnection::processId();
    ASSERT_GT(first, 0);
    bool answered = false;
    QVariant answer = QStringLiteral("none yet");
    p.view->runJavaScript(QStringLiteral("(function () { var end = Date.now() + 3000; while (Date.now() < end) {} return 1; })()"),
                          [&](const QVariant& value) {
                              answered = true;
                              answer = value;
                          });
    QTest::qWait(200);
    ::kill(pid_t(first), SIGKILL);
    ASSERT_TRUE(QTest::qWaitFor([&] { return p.lost == 1 && answered; }, 10000)) << p.lost;
    EXPECT_FALSE(answer.isValid());
    EXPECT_EQ(p.view->renderProcessPid(), 0);

    p.loaded = false;
    p.view->loadLocalHtml(QStringLiteral("<html><body><p id=\"again\">again</p></body></html>"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return p.loaded; }, 30000));
    EXPECT_NE(PageProcessConnection::processId(), first);
    EXPECT_EQ(evaluate(p.view, QStringLiteral("document.getElementById('again').textContent")).toString(), QStringLiteral("again"));
    EXPECT_GT(p.view->renderProcessPid(), 0);
}

// A page process that cannot start (here its libraries are broken) is not given up on: once the
// fault is gone it is started again after a pause, or at once for a page a user asks for, and
// the pages waiting for it are shown.
TEST(PageProcess, APageProcessThatKeepsFailingToStartIsStartedAgain)
{
    struct Case {
        const char* how;
        bool askForAnotherPage;
    };
    for (const Case& c : {Case{"after a pause", false}, Case{"for the next page asked for", true}}) {
        SCOPED_TRACE(c.how);
        // No page process runs when the case starts.
        if (const qint64 running = PageProcessConnection::processId())
            ::kill(pid_t(running), SIGKILL);
        ASSERT_TRUE(QTest::qWaitFor([] { return PageProcessConnection::processId() == 0; }, 10000));
        QTemporaryDir broken;
        ASSERT_TRUE(broken.isValid());
        QFile library(broken.filePath(QStringLiteral("libQt6Core.so.6")));
        ASSERT_TRUE(library.open(QIODevice::WriteOnly));
        library.close();
        const QByteArray saved = qgetenv("LD_LIBRARY_PATH");
        qputenv("LD_LIBRARY_PATH", QFile::encodeName(broken.path()));

        ShownPage p;
        ASSERT_NE(p.view, nullptr);
        PageProcessConnection* connection = PageProcessConnection::shared();
        const int before = connection->failedStarts();
        // More failures than the quick starts: it keeps trying.
        EXPECT_TRUE(QTest::qWaitFor([&] { return connection->failedStarts() >= before + PageProcessConnection::quickStarts + 1; }, 30000))
            << connection->failedStarts();
        EXPECT_FALSE(p.loaded);
        if (saved.isNull())
            qunsetenv("LD_LIBRARY_PATH");
        else
            qputenv("LD_LIBRARY_PATH", saved);

        std::unique_ptr<ShownPage> asked;
        if (c.askForAnotherPage) {
            asked = std::make_unique<ShownPage>();
            EXPECT_TRUE(asked->waitDrawn());
        }
        EXPECT_TRUE(p.waitDrawn());
        EXPECT_EQ(connection->failedStarts(), 0);
        EXPECT_GT(PageProcessConnection::processId(), 0);
    }
}
