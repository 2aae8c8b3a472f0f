#include "rendering/HistoryLatexThumbnailRenderer.h"
#include "rendering/LatexRendererView.h"

#include "ProcessMemory.h"

#include <QFile>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <memory>
#include <unistd.h>

namespace {

// The page process and the engine's processes below this one.
int webEngineProcesses()
{
    int engine = 0;
    for (const qint64 pid : ProcessTree::members(::getpid())) {
        const QByteArray command = ProcessTree::commandLine(pid).join(' ');
        if (command.contains("QtWebEngineProcess") || command.contains("orbiquell-pages"))
            ++engine;
    }
    return engine;
}

bool engineInThisProcess()
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("libQt6WebEngineCore");
}

}  // namespace

// The pages live in a process of their own: the engine never enters this one, and no process of
// it stays once the pages are gone (neither the result's view nor the idle thumbnail page keeps
// one), sandbox or not.
TEST(PageRelease, NoWebEngineProcessOutlivesThePages)
{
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
    EXPECT_GT(webEngineProcesses(), 1);  // the page process and a render process at least
    EXPECT_FALSE(engineInThisProcess());

    view.reset();
    EXPECT_TRUE(QTest::qWaitFor([&] { return renderer.webView() == nullptr && webEngineProcesses() == 0; }, 30000))
        << webEngineProcesses() << " processes left";
    EXPECT_FALSE(engineInThisProcess());
}
