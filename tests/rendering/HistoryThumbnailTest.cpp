#include "rendering/HistoryLatexThumbnailRenderer.h"
#include "rendering/HistoryLatexThumbnailStore.h"
#include "rendering/LocalWebView.h"
#include "rendering/PageProcessConnection.h"

#include "XWindows.h"

#include <QGuiApplication>
#include <QPointer>
#include <QSignalSpy>
#include <QWidget>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <csignal>

namespace {

struct Coverage {
    int transparent = 0;  // alpha 0
    int ink = 0;          // mostly opaque
    QRgb inkColour = 0;
};

Coverage coverageOf(const QImage& image)
{
    Coverage c;
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < argb.height(); ++y)
        for (int x = 0; x < argb.width(); ++x) {
            const QRgb p = argb.pixel(x, y);
            if (qAlpha(p) == 0)
                ++c.transparent;
            else if (qAlpha(p) > 160) {
                ++c.ink;
                if (qAlpha(p) > qAlpha(c.inkColour))
                    c.inkColour = p;
            }
        }
    return c;
}

QImage renderNow(HistoryLatexThumbnailRenderer& renderer, const QString& latex, ColorScheme scheme, bool* called = nullptr)
{
    QImage result;
    bool done = false;
    renderer.render(latex, scheme, [&](const QImage& image) {
        result = image;
        done = true;
    });
    EXPECT_TRUE(QTest::qWaitFor([&] { return done; }, 30000));
    if (called)
        *called = done;
    return result;
}

}  // namespace

TEST(HistoryLatexThumbnailRenderer, TypesetFormulaKeepsItsTransparency)
{
    HistoryLatexThumbnailRenderer renderer;
    const QImage light = renderNow(renderer, QStringLiteral("\\frac{a}{b} + \\sqrt{x^2 + 1} = \\sum_{i=1}^{n} i"), ColorScheme::light);
    ASSERT_FALSE(light.isNull());
    EXPECT_EQ(light.size(), HistoryLatexThumbnailRenderer::thumbnailSize);
    EXPECT_TRUE(light.hasAlphaChannel());
    const Coverage lc = coverageOf(light);
    EXPECT_GT(lc.transparent, light.width() * light.height() / 2);  // mostly background
    EXPECT_GT(lc.ink, 30);                                           // and a visible formula
    EXPECT_LT(qGray(lc.inkColour), 60);                              // in black
    EXPECT_EQ(qAlpha(light.pixel(0, 0)), 0);

    const QImage dark = renderNow(renderer, QStringLiteral("E = mc^2"), ColorScheme::dark);
    ASSERT_FALSE(dark.isNull());
    const Coverage dc = coverageOf(dark);
    EXPECT_GT(dc.ink, 30);
    EXPECT_GT(qGray(dc.inkColour), 200);  // in white

    // A text with nothing to draw gives no image, so the row keeps its preview text.
    bool called = false;
    EXPECT_TRUE(renderNow(renderer, QStringLiteral("  \n "), ColorScheme::light, &called).isNull());
    EXPECT_TRUE(called);
}

// The hidden view is painted but never mapped: nothing of it covers the desktop or shows up in
// a later screen capture.
TEST(HistoryLatexThumbnailRenderer, NeverPutsAWindowOnTheScreen)
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "needs an X server";
    HistoryLatexThumbnailRenderer renderer;
    auto expectNothingMapped = [] {
        QTest::qWait(200);  // whatever the toolkit maps after a render reaches the server by then
        const auto windows = XWindows::viewableTopLevels(QString(), QCoreApplication::applicationPid());
        EXPECT_TRUE(windows.isEmpty()) << XWindows::describe(windows).toStdString();
    };
    for (const char* text : {"\\frac{a}{b}", "x^2 + y^2"}) {
        ASSERT_FALSE(renderNow(renderer, QString::fromLatin1(text), ColorScheme::light).isNull());
        expectNothingMapped();
    }
    // A new render process brings a new drawing widget into the view.
    const qint64 victim = renderer.webView()->renderProcessPid();
    ::kill(static_cast<pid_t>(victim), SIGKILL);
    ASSERT_TRUE(QTest::qWaitFor([&] { return renderer.webView()->renderProcessPid() != victim; }, 30000)) << "the loss is noticed";
    ASSERT_FALSE(renderNow(renderer, QStringLiteral("\\sum_{i=1}^{n} i"), ColorScheme::dark).isNull());
    expectNothingMapped();
}

// The page says a phase is painted once it has asked for the frame, which reaches the app later;
// here the page says so before it has drawn anything at all. A thumbnail is taken only from a
// frame that shows its own drawing on each background, never a blank or an older one (a blank
// white frame stored as a thumbnail shows an empty row for good).
TEST(HistoryLatexThumbnailRenderer, TakesOnlyFramesThatShowTheThumbnailsOwnDrawing)
{
    HistoryLatexThumbnailRenderer renderer;
    ASSERT_FALSE(renderNow(renderer, QStringLiteral("x_1"), ColorScheme::light).isNull());
    bool installed = false;
    renderer.webView()->runJavaScript(QStringLiteral(R"(
        window.renderThumbnail = async function (id, html, color, mark) {
          document.getElementById('latex').innerHTML = '';
          document.documentElement.style.background = 'white';
          await new Promise(function (r) { requestAnimationFrame(function () { requestAnimationFrame(r); }); });
          window.thumbnailState = { id: id, phase: 'white' };
          await new Promise(function (r) { setTimeout(r, 400); });
          await window.renderHistoryLatexPreview(html, color);
          await window.showThumbnailOn(id, 'white', mark);
        };
        true;)"),
                                      [&](const QVariant&) { installed = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return installed; }, 20000));
    for (const char* text : {"a^2 + b^2 = c^2", "\\frac{1}{2}"}) {
        SCOPED_TRACE(text);
        const QImage image = renderNow(renderer, QString::fromLatin1(text), ColorScheme::light);
        ASSERT_FALSE(image.isNull());
        EXPECT_GT(coverageOf(image).ink, 10);
        EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);
    }
}

// The page lost while thumbnails are drawn (its render process, or the whole page process,
// killed): the page is loaded again and every thumbnail asked for is drawn there.
TEST(HistoryLatexThumbnailRenderer, ALostPageComesBackForTheThumbnailsInHand)
{
    struct Case {
        const char* lost;
        bool wholePageProcess;
    };
    for (const Case& c : {Case{"render process", false}, Case{"page process", true}}) {
        SCOPED_TRACE(c.lost);
        HistoryLatexThumbnailRenderer renderer;
        ASSERT_FALSE(renderNow(renderer, QStringLiteral("x_1"), ColorScheme::light).isNull());

        LocalWebView* web = renderer.webView();
        ASSERT_NE(web, nullptr);
        std::vector<QImage> results;
        for (const char* text : {"a^2 + b^2", "c^2"})
            renderer.render(QString::fromLatin1(text), ColorScheme::light, [&](const QImage& image) { results.push_back(image); });
        const qint64 victim = c.wholePageProcess ? PageProcessConnection::processId() : web->renderProcessPid();
        ASSERT_GT(victim, 0);
        ::kill(pid_t(victim), SIGKILL);
        ASSERT_TRUE(QTest::qWaitFor([&] { return results.size() == 2; }, 30000));
        for (const QImage& image : results)
            EXPECT_GT(coverageOf(image).ink, 10);

        // And the next one as well.
        EXPECT_FALSE(renderNow(renderer, QStringLiteral("y^2"), ColorScheme::light).isNull());
    }
}

TEST(HistoryLatexThumbnailRenderer, RecoversAlphaFromTheTwoBackgrounds)
{
    QImage white(3, 1, QImage::Format_RGB32);
    QImage black(3, 1, QImage::Format_RGB32);
    white.setPixel(0, 0, qRgb(255, 255, 255));  // background
    black.setPixel(0, 0, qRgb(0, 0, 0));
    white.setPixel(1, 0, qRgb(10, 20, 30));  // opaque ink
    black.setPixel(1, 0, qRgb(10, 20, 30));
    white.setPixel(2, 0, qRgb(191, 191, 191));  // half-covered black ink
    black.setPixel(2, 0, qRgb(0, 0, 0));
    const QImage out = HistoryLatexThumbnailRenderer::recoverTransparency(white, black);
    ASSERT_EQ(out.format(), QImage::Format_ARGB32_Premultiplied);
    EXPECT_EQ(out.pixel(0, 0), qRgba(0, 0, 0, 0));
    EXPECT_EQ(out.pixel(1, 0), qRgba(10, 20, 30, 255));
    EXPECT_EQ(qAlpha(out.pixel(2, 0)), 64);
    EXPECT_TRUE(HistoryLatexThumbnailRenderer::recoverTransparency(white, QImage(2, 1, QImage::Format_RGB32)).isNull());
}

TEST(HistoryLatexThumbnailStore, MakesEachKeyOnceInRequestOrder)
{
    HistoryLatexThumbnailStore store;
    QSignalSpy stored(&store, &HistoryLatexThumbnailStore::thumbnailsChanged);
    QSignalSpy failed(&store, &HistoryLatexThumbnailStore::thumbnailFailed);
    store.requestThumbnail(QStringLiteral("a.json-light"), QStringLiteral("x^2"), ColorScheme::light);
    store.requestThumbnail(QStringLiteral("b.json-light"), QStringLiteral("  "), ColorScheme::light);
    store.requestThumbnail(QStringLiteral("a.json-dark"), QStringLiteral("x^2"), ColorScheme::dark);
    store.requestThumbnail(QStringLiteral("a.json-light"), QStringLiteral("x^2"), ColorScheme::light);  // queued already
    EXPECT_TRUE(store.isRendering());
    EXPECT_TRUE(store.isQueued(QStringLiteral("a.json-dark")));

    ASSERT_TRUE(QTest::qWaitFor([&] { return !store.isRendering(); }, 60000));
    ASSERT_EQ(stored.size(), 2);
    EXPECT_EQ(stored[0][0].toString(), QStringLiteral("a.json-light"));
    EXPECT_EQ(stored[1][0].toString(), QStringLiteral("a.json-dark"));
    ASSERT_EQ(failed.size(), 1);
    EXPECT_TRUE(store.hasFailed(QStringLiteral("b.json-light")));
    EXPECT_FALSE(store.isQueued(QStringLiteral("a.json-light")));
    EXPECT_FALSE(store.thumbnail(QStringLiteral("a.json-dark")).isNull());

    // Finished and failed keys are final for the run.
    store.requestThumbnail(QStringLiteral("a.json-light"), QStringLiteral("x^2"), ColorScheme::light);
    store.requestThumbnail(QStringLiteral("b.json-light"), QStringLiteral("now with text"), ColorScheme::light);
    EXPECT_FALSE(store.isRendering());
    EXPECT_EQ(stored.size() + failed.size(), 3);
}

// The hidden page goes once nothing has been asked of it for a while, never in the middle of a
// run of requests, and a request after that loads it again.
TEST(HistoryLatexThumbnailRenderer, ReleasesTheIdlePageAndLoadsItAgainForTheNextRequest)
{
    HistoryLatexThumbnailRenderer renderer;
    renderer.setReleaseDelay(3000);  // well past the pause between requests, on a slow machine too
    ASSERT_FALSE(renderNow(renderer, QStringLiteral("x^2"), ColorScheme::light).isNull());
    LocalWebView* web = renderer.webView();
    ASSERT_NE(web, nullptr);
    QPointer<QWidget> view = web->widget();  // the view is its widget

    // Requests that follow one another within the delay keep the page.
    for (const char* text : {"a + b", "\\frac{1}{2}"}) {
        QTest::qWait(500);
        ASSERT_FALSE(renderNow(renderer, QString::fromLatin1(text), ColorScheme::light).isNull());
        EXPECT_EQ(renderer.webView(), web);
        EXPECT_FALSE(view.isNull());
    }

    // Idle past the delay: page and view are gone.
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.isNull(); }, 20000));
    EXPECT_EQ(renderer.webView(), nullptr);
    EXPECT_FALSE(renderer.isLoaded());

    // Two requests after it: the page loads again and both get their thumbnails.
    std::vector<QImage> results;
    const auto collect = [&](const QImage& image) { results.push_back(image); };
    renderer.render(QStringLiteral("y_1"), ColorScheme::dark, collect);
    renderer.render(QStringLiteral("y_2"), ColorScheme::light, collect);
    ASSERT_TRUE(QTest::qWaitFor([&] { return results.size() == 2; }, 30000));
    EXPECT_FALSE(results[0].isNull());
    EXPECT_FALSE(results[1].isNull());
    EXPECT_NE(renderer.webView(), nullptr);
}
