// A result is outside input (web API, files on disk, OCR of any image): whatever it holds, the
// app's pages run only their own scripts and send nothing past the request guard.
#include "WebTestSupport.h"

#include "rendering/LatexRendererView.h"
#include "rendering/LocalWebPage.h"

#include <QCryptographicHash>
#include <QHostAddress>
#include <QTcpServer>
#include <QUdpSocket>

#include <gtest/gtest.h>

#include <memory>

namespace {

struct ShownResult {
    explicit ShownResult(const QString& latex)
    {
        view = std::make_unique<LatexRendererView>(latex, true);
        view->resize(500, 300);
        view->show();
    }
    bool waitTypeset()
    {
        return QTest::qWaitFor([&] { return view->isPageLoaded(); }, 20000)
               && waitForScript(view->webView(), QStringLiteral("document.querySelectorAll('#latex mjx-container').length > 0"));
    }
    // Clicks the page where the first element found by the selectors (tried in turn) is, as a
    // user would; whether the page saw the click.
    bool clickOn(const QStringList& selectors)
    {
        if (!evaluate(view->webView(), QStringLiteral("window.pressed = 0; document.addEventListener('mousedown', "
                                                      "function () { ++window.pressed; }, true); true"))
                 .toBool())
            return false;
        QStringList literals;
        for (const QString& selector : selectors)
            literals.append(LatexRendererView::javaScriptStringLiteral(selector));
        const QVariant box = evaluate(view->webView(), QStringLiteral("(function () { var e = null; [%1].forEach(function (s) { "
                                                                      "e = e || document.querySelector(s); }); "
                                                                      "if (!e) return null; var r = e.getBoundingClientRect(); "
                                                                      "return [r.left + r.width / 2, r.top + r.height / 2]; })()")
                                                           .arg(literals.join(QLatin1Char(','))));
        const QVariantList centre = box.toList();
        if (centre.size() != 2)
            return false;
        QTest::mouseClick(pageSurface(view->webView()), Qt::LeftButton, {}, QPoint(centre[0].toInt(), centre[1].toInt()));
        return waitForScript(view->webView(), QStringLiteral("window.pressed === 1"));
    }
    std::unique_ptr<LatexRendererView> view;
};

}  // namespace

// A link in the typeset math or in the page, clicked for real, runs nothing.
TEST(PageHardening, JavaScriptLinksInAResultDoNothing)
{
    const struct {
        const char* name;
        QString latex;
        QString setUp;  // what else the page holds (as if smuggled in)
        QStringList clicked;
    } cases[] = {
        {"MathJax token with an href", QStringLiteral("\\mmlToken{mi}[href=\"javascript:document.title='x'\"]{x} + y"), {},
         {QStringLiteral("#latex [href]"), QStringLiteral("#latex mjx-container")}},
        {"MathJax href command", QStringLiteral("\\href{javascript:document.title='x'}{x + y}"), {},
         {QStringLiteral("#latex [href]"), QStringLiteral("#latex mjx-container")}},
        {"plain anchor", QStringLiteral("a + b"),
         QStringLiteral("var a = document.createElement('a'); a.id = 'smuggled'; a.href = \"javascript:document.title='x'\"; "
                        "a.textContent = 'click me'; a.style.fontSize = '40px'; document.body.appendChild(a); true"),
         {QStringLiteral("#smuggled")}},
        {"event handler attribute", QStringLiteral("a + b"),
         QStringLiteral("var d = document.createElement('div'); d.id = 'smuggled'; "
                        "d.setAttribute('onclick', \"document.title='x'\"); d.textContent = 'click me'; "
                        "d.style.fontSize = '40px'; document.body.appendChild(d); true"),
         {QStringLiteral("#smuggled")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ShownResult r(c.latex);
        ASSERT_TRUE(r.waitTypeset());
        auto* page = r.view->webView();
        evaluate(page, QStringLiteral("document.title = 'unchanged'; true"));
        if (!c.setUp.isEmpty())
            ASSERT_TRUE(evaluate(page, c.setUp).toBool());
        const QString before = evaluate(page, QStringLiteral("location.href")).toString();
        ASSERT_FALSE(before.isEmpty());
        ASSERT_TRUE(r.clickOn(c.clicked));
        QTest::qWait(700);
        EXPECT_EQ(evaluate(page, QStringLiteral("document.title")).toString(), QStringLiteral("unchanged"));
        EXPECT_EQ(evaluate(page, QStringLiteral("location.href")).toString(), before);
        EXPECT_TRUE(evaluate(page, QStringLiteral("!!document.getElementById('latex')")).toBool());
    }
}

// The engine's peer-to-peer channel would reach the network past the request guard: a page's
// attempt sends nothing to a STUN server on this machine, and in the page itself the channel
// does not exist, so a TCP relay is out of reach too. (A frame of the page gets the engine's
// own channel, which the engine keeps off UDP.)
TEST(PageHardening, APagesPeerConnectionSendsNothing)
{
    QUdpSocket stun;
    ASSERT_TRUE(stun.bind(QHostAddress::LocalHost, 0));
    QTcpServer turn;
    ASSERT_TRUE(turn.listen(QHostAddress::LocalHost, 0));
    const QString stunServer = QStringLiteral("{urls: 'stun:127.0.0.1:%1'}").arg(stun.localPort());
    const QString turnServer =
        QStringLiteral("{urls: 'turn:127.0.0.1:%1?transport=tcp', username: 'u', credential: 'p'}").arg(turn.serverPort());

    const struct {
        const char* name;
        QString scope;  // script giving the window whose constructor is used
        QString servers;
    } cases[] = {
        {"page", QStringLiteral("window"), stunServer + QLatin1Char(',') + turnServer},
        {"frame of the page",
         QStringLiteral("(function () { var f = document.createElement('iframe'); document.body.appendChild(f); "
                        "return f.contentWindow; })()"),
         stunServer},
    };
    ShownResult r(QStringLiteral("x^2"));
    ASSERT_TRUE(r.waitTypeset());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString attempt = QStringLiteral(
                                    "(function () {"
                                    "  window.attempt = 'started';"
                                    "  try {"
                                    "    var scope = %1;"
                                    "    var pc = new scope.RTCPeerConnection({iceServers: [%2]});"
                                    "    pc.onicegatheringstatechange = function () {"
                                    "      if (pc.iceGatheringState === 'complete') window.attempt = 'complete'; };"
                                    "    pc.createDataChannel('probe');"
                                    "    pc.createOffer().then(function (offer) { return pc.setLocalDescription(offer); })"
                                    "      .catch(function (e) { window.attempt = 'refused: ' + e; });"
                                    "    window.probe = pc;"
                                    "  } catch (e) { window.attempt = 'unavailable: ' + e; }"
                                    "  return true;"
                                    "})()")
                                    .arg(c.scope, c.servers);
        ASSERT_TRUE(evaluate(r.view->webView(), attempt).toBool());
        // Gathering ends once every server was tried (or at once when there is no channel).
        EXPECT_TRUE(waitForScript(r.view->webView(), QStringLiteral("window.attempt !== 'started'"), 30000));
        QTest::qWait(1000);
        EXPECT_FALSE(stun.hasPendingDatagrams())
            << evaluate(r.view->webView(), QStringLiteral("window.attempt")).toString().toStdString();
        EXPECT_FALSE(turn.waitForNewConnection(0));
    }
}

// The script policy goes first into the head (a policy covers only what follows it) and names
// each of the template's own inline scripts by its hash.
TEST(PageHardening, ThePolicyComesFirstAndAllowsTheTemplatesOwnScripts)
{
    const QString script = QStringLiteral("window.a = 1;\n");
    const QByteArray hash = QCryptographicHash::hash(script.toUtf8(), QCryptographicHash::Sha256).toBase64();
    const struct {
        const char* name;
        QString html;
        QString before;  // the policy goes right after this
    } cases[] = {
        {"head", QStringLiteral("<!DOCTYPE html><html><HEAD lang=\"en\"><script>%1</script></head></html>").arg(script),
         QStringLiteral("<HEAD lang=\"en\">")},
        {"no head", QStringLiteral("<!doctype html><script>%1</script>").arg(script), QStringLiteral("<!doctype html>")},
        {"fragment", QStringLiteral("<script>%1</script>").arg(script), QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString out = LocalWebPage::withScriptPolicy(c.html);
        const qsizetype at = out.indexOf(QStringLiteral("<meta http-equiv=\"Content-Security-Policy\""));
        EXPECT_EQ(at, c.html.indexOf(c.before) + c.before.size());
        EXPECT_TRUE(out.contains(QStringLiteral("script-src file: 'sha256-%1';").arg(QString::fromLatin1(hash))));
        EXPECT_FALSE(out.contains(QStringLiteral("unsafe-inline")));
    }
    // Scripts from files need no hash; line breaks count as the parser gives them.
    const QString loaded = LocalWebPage::withScriptPolicy(
        QStringLiteral("<head><script src=\"mathjax/tex-mml-svg.js\"></script><script>window.a = 1;\r\n</script>"));
    EXPECT_EQ(loaded.count(QStringLiteral("'sha256-")), 1);
    EXPECT_TRUE(loaded.contains(QString::fromLatin1(hash)));
}
