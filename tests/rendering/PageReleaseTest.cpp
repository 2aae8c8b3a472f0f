#include "rendering/HistoryLatexThumbnailRenderer.h"
#include "rendering/LatexRendererView.h"

#include "ProcessMemory.h"

#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <memory>
#include <unistd.h>

namespace {

// The web engine's processes below this one.
int webEngineProcesses()
{
    int engine = 0;
    for (const qint64 pid : ProcessTree::members(::getpid()))
        if (ProcessTree::commandLine(pid).join(' ').contains("QtWebEngineProcess"))
            ++engine;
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
    EXPECT_TRUE(QTest::qWaitFor([&] { return renderer.webView() == nullptr && webEngineProcesses() == 0; }, 30000))
        << webEngineProcesses() << " processes left";
}
