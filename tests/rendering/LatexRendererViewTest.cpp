/*
 * Runs LatexRendererView against the real web engine and checks what the page holds, draws and
 * refuses to load. A ShownRenderer puts a result on screen, a wait lets the page load and typeset,
 * and scripts evaluated in the page then report its state; where requests must not go out, a local
 * HTTP server counts those that arrive. The page works asynchronously, so changes are polled for,
 * and a fixed pause stands only where nothing is meant to happen. The checks of the HTML, the
 * script literals and the resource rule need no loaded page.
 */
#include "WebTestSupport.h"

#include "platform/AppInfo.h"
#include "rendering/LatexRendererView.h"
#include "rendering/PageHostProtocol.h"
#include "rendering/PageProcessConnection.h"
#include "rendering/TextOrMathRule.h"

#include <QDir>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>

namespace {

// One view of the result page, shown on the test's X server.
struct ShownRenderer {
    explicit ShownRenderer(const QString& latex, bool scrollable = true)
    {
        view = std::make_unique<LatexRendererView>(latex, scrollable);
        view->resize(500, 300);
        view->show();
    }
    LocalWebView* web() const { return view->webView(); }
    // Waits first for the view's own load flag, then for typeset output inside the page. A result
    // without math never gets an mjx-container, so for plain text this would run into its timeout;
    // such a test waits for a .text-block instead.
    bool waitTypeset()
    {
        return QTest::qWaitFor([&] { return view->isPageLoaded(); }, 20000)
               && waitForScript(web(), QStringLiteral("!!(window.MathJax && MathJax.startup && "
                                                      "MathJax.startup.promise) && "
                                                      "document.querySelectorAll('#latex mjx-container').length > 0"));
    }
    std::unique_ptr<LatexRendererView> view;
};

}  // namespace

TEST(LatexRendererView, TypesetsDisplayMathAndReportsItsHeightWithoutLeavingTheMachine)
{
    ShownRenderer r(QStringLiteral("\\frac{a}{b} + \\sqrt{x^2}"));
    // Attached before the first wait runs the event loop, so that a height reported during the
    // load is not missed.
    QSignalSpy heights(r.view.get(), &LatexRendererView::contentHeightChanged);
    ASSERT_TRUE(r.waitTypeset());
    EXPECT_TRUE(evaluate(r.web(), QStringLiteral("!!document.querySelector('#latex .math-block mjx-container svg')")).toBool());
    // The typeset formula is taller than an empty padded block, and the view's size hint follows it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return r.view->contentHeight() > 20; }, 10000));
    EXPECT_FALSE(heights.isEmpty());
    // The page's height can be a fraction and is rounded up, 57.2 to 58, so that a view of that
    // height cuts nothing off.
    const int pageHeight = evaluate(r.web(), QStringLiteral("Math.ceil(document.getElementById('latex').getBoundingClientRect().height)")).toInt();
    EXPECT_TRUE(QTest::qWaitFor([&] { return r.view->contentHeight() == pageHeight; }, 20000));
    EXPECT_EQ(r.view->sizeHint().height(), r.view->contentHeight());
    const QStringList loaded = loadedAddresses(r.web());
    EXPECT_TRUE(loaded.join(QLatin1Char(' ')).contains(QStringLiteral("/mathjax/")));  // the page's own files are listed
    EXPECT_TRUE(outsideAddresses(loaded).isEmpty()) << loaded.join(QLatin1Char(' ')).toStdString();
    // The page is drawn transparent around the formula, and opaque where the formula is.
    const DrawnPage drawn = drawnContent(r.web());
    EXPECT_EQ(drawn.alphaAt(QPoint(r.view->width() - 4, r.view->height() - 4)), 0);
    EXPECT_GT(drawn.opaquePixels(), 20);
}

TEST(LatexRendererView, MarkupAndQuotesInAResultShowAsText)
{
    FakeHttpServer server;
    // Taken as markup, this text would leave a trace: the script sets window.hacked to 1, the
    // image asks the server for x.png and its error handler sets 2.
    const QString text = QStringLiteral("Careful: <b>bold</b> 'single' \"double\" \\ back & <script>window.hacked=1</script> "
                                        "<img src=\"%1/x.png\" onerror=\"window.hacked=2\">")
                             .arg(server.baseUrl());
    ShownRenderer r(text);
    ASSERT_TRUE(QTest::qWaitFor([&] { return r.view->isPageLoaded(); }, 20000));
    ASSERT_TRUE(waitForScript(r.web(), QStringLiteral("document.querySelector('#latex .text-block') !== null")));
    // Error handlers and requests would come late, and their absence gives no signal to wait for.
    QTest::qWait(300);
    auto* page = r.web();
    EXPECT_EQ(evaluate(page, QStringLiteral("document.querySelectorAll('#latex b, #latex script, #latex img').length")).toInt(), 0);
    EXPECT_EQ(evaluate(page, QStringLiteral("String(window.hacked)")).toString(), QStringLiteral("undefined"));
    EXPECT_EQ(evaluate(page, QStringLiteral("document.querySelector('#latex .text-block').textContent")).toString(),
              collapseToSingleLine(text));
    EXPECT_EQ(server.requestCount(), 0) << requestedTargets(server);
}

TEST(LatexRendererView, NavigationAwayAndRemoteFetchesAreRefused)
{
    FakeHttpServer server;
    // The literal brings its own quotes, so the scripts below insert it bare.
    const QString there = LatexRendererView::javaScriptStringLiteral(server.baseUrl());
    ShownRenderer r(QStringLiteral("x^2"));
    ASSERT_TRUE(r.waitTypeset());
    auto* page = r.web();
    const QString before = evaluate(page, QStringLiteral("location.href")).toString();
    ASSERT_FALSE(before.isEmpty());
    evaluate(page, QStringLiteral("location.href = %1 + '/'; true").arg(there));
    // Each attempt has a path of its own, so a request that gets through can be told apart in the
    // failure message. The catch() only keeps a refused fetch from being reported as an unhandled
    // rejection.
    evaluate(page, QStringLiteral("var there = %1; fetch(there + '/data').catch(function () {}); "
                                  "var x = new XMLHttpRequest(); x.open('GET', there + '/xhr'); x.send(); "
                                  "var i = new Image(); i.src = there + '/p.png'; document.body.appendChild(i); "
                                  "var l = document.createElement('link'); l.rel = 'stylesheet'; l.href = there + '/s.css'; "
                                  "document.head.appendChild(l); "
                                  "var s = document.createElement('script'); s.src = there + '/s.js'; document.head.appendChild(s); "
                                  "var c = document.createElement('style'); c.textContent = '@import url(' + there + '/i.css); "
                                  "body { background-image: url(' + there + '/b.png); }'; document.head.appendChild(c); "
                                  "var f = document.createElement('iframe'); f.src = there + '/f.html'; document.body.appendChild(f); "
                                  "true")
                                  .arg(there));
    // This target would never reach the server, so only the page checks below, such as the
    // unchanged location.href, tell that it was refused.
    evaluate(page, QStringLiteral("location.href = 'file:///etc/hostname'; true"));
    QTest::qWait(500);
    EXPECT_EQ(evaluate(page, QStringLiteral("location.href")).toString(), before);
    EXPECT_TRUE(evaluate(page, QStringLiteral("!!document.getElementById('latex')")).toBool());
    EXPECT_EQ(server.requestCount(), 0) << requestedTargets(server);
}

TEST(LatexRendererView, UpdatesRenderTheNewTextAndColour)
{
    ShownRenderer r(QStringLiteral("a_{1}"));
    ASSERT_TRUE(r.waitTypeset());
    r.view->setLatex(QStringLiteral("Hello world"));
    EXPECT_TRUE(waitForScript(r.web(), QStringLiteral("document.querySelector('#latex .text-block') !== null && "
                                                      "document.querySelector('#latex').textContent === 'Hello world'")));
    QPalette dark = r.view->palette();
    dark.setColor(QPalette::Window, QColor(28, 28, 28));
    r.view->setPalette(dark);
    // The view has to know its new scheme at once, whereas the page takes on the colour later and
    // has to be polled.
    EXPECT_EQ(r.view->colorScheme(), ColorScheme::dark);
    EXPECT_TRUE(waitForScript(r.web(), QStringLiteral("getComputedStyle(document.body).color === 'rgb(255, 255, 255)'")));
    r.view->setLatex(QString());
    EXPECT_TRUE(waitForScript(r.web(), QStringLiteral("document.getElementById('latex').innerHTML === ''")));
}

TEST(LatexRendererView, ScrollFlagSetsThePageOverflow)
{
    for (const bool scrollable : {true, false}) {
        const QString page = LatexRendererView::resultPageHTML(ColorScheme::light, scrollable);
        EXPECT_TRUE(page.contains(scrollable ? QStringLiteral("overflow: auto;") : QStringLiteral("overflow: hidden;")));
        EXPECT_TRUE(page.contains(QStringLiteral("color: black;")));
        EXPECT_FALSE(page.contains(QStringLiteral("://")));  // nothing is fetched from elsewhere
    }
    EXPECT_TRUE(LatexRendererView::resultPageHTML(ColorScheme::dark, true).contains(QStringLiteral("color: white;")));
}

TEST(LatexRendererView, ScriptLiteralsCarryAnyText)
{
    // Only what would end or break the literal is escaped: a"b'c\d becomes "a\"b'c\\d" and a line
    // break becomes \n, while the single quote, the closing script tag and U+2028 stay as they
    // are. JavaScript allows a raw U+2028 in a string since ES2019.
    const struct {
        QString text;
        QString literal;
    } cases[] = {
        {QString(), QStringLiteral("\"\"")},
        {QStringLiteral("a\"b'c\\d"), QStringLiteral("\"a\\\"b'c\\\\d\"")},
        {QStringLiteral("line\nbreak</script>"), QStringLiteral("\"line\\nbreak</script>\"")},
        {QStringLiteral("\u00e9\u2028"), QStringLiteral("\"\u00e9\u2028\"")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LatexRendererView::javaScriptStringLiteral(c.text), c.literal) << c.text.toStdString();
}

// Both users of the rule (this view and the history thumbnails) must give the same fragment.
TEST(LatexRendererView, ContentMatchesTheHistoryFragment)
{
    // Never shown: contentHTML() gives the fragment without a loaded page. The same view takes all
    // the texts in turn, so nothing of an earlier one may linger.
    LatexRendererView view(QString(), true);
    for (const char* text : {"", "x^2 + y^2 = z^2", "The value is $x$ here.", "A & B", "$x$", "  a\n\n b ", "Done."}) {
        view.setLatex(QString::fromUtf8(text));
        EXPECT_EQ(view.contentHTML(), makeHistoryPreviewHTML(QString::fromUtf8(text))) << text;
    }
}

TEST(LocalWebPage, OnlyTheAppsOwnFilesAreReachable)
{
    const QString root = QDir(AppInfo::resourceDir()).absolutePath();
    // Two of the refused addresses begin with the root as text: one climbs out of it through ..
    // and the other names a sibling folder whose name starts the same. A bare prefix comparison
    // would let both in, so the rule has to resolve the path and compare whole folder names.
    const struct {
        QUrl url;
        bool allowed;
    } cases[] = {
        {QUrl::fromLocalFile(root + QStringLiteral("/mathjax/tex-mml-svg.js")), true},
        {QUrl::fromLocalFile(root + QStringLiteral("/result.html")), true},
        {QUrl(QStringLiteral("data:text/html,hi")), true},
        {QUrl(QStringLiteral("qrc:///qtwebchannel/qwebchannel.js")), true},
        {QUrl::fromLocalFile(QStringLiteral("/etc/passwd")), false},
        {QUrl(QStringLiteral("file://") + root + QStringLiteral("/../../etc/passwd")), false},
        {QUrl::fromLocalFile(root + QStringLiteral("-other/x.js")), false},
        {QUrl(QStringLiteral("http://127.0.0.1/x.js")), false},
        {QUrl(QStringLiteral("https://cdn.example/mathjax.js")), false},
        {QUrl(QStringLiteral("ftp://example/x")), false},
    };
    for (const auto& c : cases)
        // The rule the page process applies to the resource folder it is given.
        EXPECT_EQ(PageHostProtocol::isAllowedResourceUnder(c.url, root), c.allowed) << c.url.toString().toStdString();
}

// The page lost while a result is shown (its render process, or the whole page process, killed)
// and the next result set at once: the view loads the page again and typesets the new result.
TEST(LatexRendererView, ALostPageComesBackWithTheResultShownNow)
{
    struct Case {
        const char* lost;
        bool wholePageProcess;
    };
    for (const Case& c : {Case{"render process", false}, Case{"page process", true}}) {
        SCOPED_TRACE(c.lost);
        ShownRenderer r(QStringLiteral("a^2 + b^2"));
        ASSERT_TRUE(r.waitTypeset());
        const qint64 victim = c.wholePageProcess ? PageProcessConnection::processId() : r.web()->renderProcessPid();
        // kill() with 0 would signal the test's own process group, and a negative number a whole
        // group or more, so only a positive id may get there.
        ASSERT_GT(victim, 0);
        ::kill(pid_t(victim), SIGKILL);
        // Set before the test runs the event loop again, so the view may not have noticed the loss
        // yet and has to carry this text over to the page it loads next.
        r.view->setLatex(QStringLiteral("\\frac{x}{y}"));
        // Reads the TeX sources of the math inside #latex, joined with |, and gives an empty text
        // while MathJax is not up yet. That tells the new result from the old one, which a count
        // of mjx-container elements could not.
        const QString sources = QStringLiteral("!!(window.MathJax && MathJax.startup && MathJax.startup.document) ? "
                                               "MathJax.startup.document.getMathItemsWithin(document.getElementById('latex'))"
                                               ".map(function (m) { return m.math; }).join('|') : ''");
        EXPECT_TRUE(QTest::qWaitFor([&] { return evaluate(r.web(), sources, 2000).toString().trimmed() == QStringLiteral("\\frac{x}{y}"); }, 30000))
            << evaluate(r.web(), sources).toString().toStdString();
        const qint64 now = c.wholePageProcess ? PageProcessConnection::processId() : r.web()->renderProcessPid();
        EXPECT_GT(now, 0);
        EXPECT_NE(now, victim);
        EXPECT_TRUE(r.view->isPageLoaded());
        EXPECT_GT(drawnContent(r.web()).opaquePixels(), 20);
    }
}
