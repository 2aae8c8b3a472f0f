#include "rendering/HistoryLatexThumbnailRenderer.h"
#include "rendering/LatexRendererView.h"

#include <QDir>
#include <QFile>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <memory>
#include <unistd.h>

namespace {

// The web engine's processes below this one.
int webEngineProcesses()
{
    QList<qint64> tree{qint64(::getpid())};
    int engine = 0;
    for (bool grew = true; grew;) {
        grew = false;
        for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
            bool isPid = false;
            const qint64 pid = entry.toLongLong(&isPid);
            QFile status(QStringLiteral("/proc/%1/status").arg(pid));
            if (!isPid || tree.contains(pid) || !status.open(QIODevice::ReadOnly))
                continue;
            const QByteArray text = status.readAll();
            const qsizetype at = text.indexOf("\nPPid:");
            if (at < 0 || !tree.contains(text.mid(at + 6, text.indexOf('\n', at + 1) - at - 6).trimmed().toLongLong()))
                continue;
            tree.append(pid);
            grew = true;
            QFile commandLine(QStringLiteral("/proc/%1/cmdline").arg(pid));
            if (commandLine.open(QIODevice::ReadOnly) && commandLine.readAll().contains("QtWebEngineProcess"))
                ++engine;
        }
    }
    return engine;
}

}  // namespace

// Without the browser sandbox no process of the engine stays once the pages are gone: neither the
// result's view nor the idle thumbnail page leaves one behind.
TEST(PageRelease, NoWebEngineProcessOutlivesThePages)
{
    if (qgetenv("QTWEBENGINE_DISABLE_SANDBOX") != "1")
        GTEST_SKIP() << "with the sandbox the engine keeps its zygote processes";
    HistoryLatexThumbnailRenderer renderer;
    renderer.setReleaseDelay(500);
    auto view = std::make_unique<LatexRendererView>(QStringLiteral("\\frac{a}{b}"), true);
    view->resize(400, 200);
    view->show();
    bool rendered = false;
    QImage thumbnail;
    renderer.render(QStringLiteral("x^2"), ColorScheme::light, [&](const QImage& image) {
        thumbnail = image;
        rendered = true;
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return rendered && view->contentHeight() > 0; }, 30000));
    EXPECT_FALSE(thumbnail.isNull());
    EXPECT_GT(webEngineProcesses(), 0);

    view.reset();
    EXPECT_TRUE(QTest::qWaitFor([&] { return renderer.webPage() == nullptr && webEngineProcesses() == 0; }, 30000))
        << webEngineProcesses() << " processes left";
}
