#include "../rendering/WebTestSupport.h"

#include "MarkdownExamples.h"
#include "PointerSupport.h"
#include "SavedShots.h"
#include "chat/AssistantMarkdownMathView.h"
#include "rendering/LatexRendererView.h"

#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>

// Texts in failure messages as text.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }
QT_END_NAMESPACE

namespace {

// One reply page, shown 480 wide on the test's X server.
struct ShownPage {
    explicit ShownPage(const QString& markdown = QString())
    {
        view = std::make_unique<AssistantMarkdownMathView>(markdown);
        view->resize(480, view->height());
        view->show();
    }
    LocalWebView* web() const { return view->webView(); }
    QVariant eval(const QString& script) const { return evaluate(web(), script); }
    bool waitFor(const QString& script) const { return waitForScript(web(), script, 30000); }
    bool waitReady() const
    {
        return QTest::qWaitFor([&] { return view->isPageLoaded(); }, 30000)
               && waitFor(QStringLiteral("window.orbiquellMathJaxReady === true && !orbiquellLoopRunning"));
    }
    // Renders `markdown` and waits until the page has typeset exactly that text.
    bool show(const QString& markdown) const
    {
        view->setMarkdown(markdown);
        return waitFor(QStringLiteral("window.pendingOrbiquellMarkdown === ")
                       + LatexRendererView::javaScriptStringLiteral(markdown)
                       + QStringLiteral(" && !orbiquellLoopRunning && !orbiquellTextIsNew"));
    }
    int count(const char* selector) const
    {
        return eval(QStringLiteral("document.querySelectorAll('#content %1').length").arg(QLatin1String(selector))).toInt();
    }
    std::unique_ptr<AssistantMarkdownMathView> view;
};

// Shows `text` in the page in token-sized pieces, each rendered before the next comes.
bool streamShown(const ShownPage& page, const QString& text)
{
    QString sent;
    for (const QString& piece : streamedPieces(text, StreamMode::tokens)) {
        sent += piece;
        if (!page.show(sent))
            return false;
    }
    return true;
}

// Two pages: one shown a text in token-sized pieces, each rendered before the next, the other
// shown it whole.
struct StreamedAndWhole {
    bool show(const QString& text)
    {
        return streamed.waitReady() && whole.waitReady() && streamShown(streamed, text) && whole.show(text);
    }
    ShownPage streamed;
    ShownPage whole;
};

// The TeX sources MathJax typeset in the content, in document order, display ones marked "D:".
const char* kMathSources =
    "MathJax.startup.document.getMathItemsWithin(document.getElementById('content'))"
    ".sort(function (a, b) { return a.typesetRoot.compareDocumentPosition(b.typesetRoot)"
    " & Node.DOCUMENT_POSITION_FOLLOWING ? -1 : 1; })"
    ".map(function (m) { return (m.display ? 'D:' : 'I:') + m.math; }).join('|')";

}  // namespace

TEST(AssistantMarkdownMathView, TypesetsMathAndRendersTablesAndCodeWithoutLeavingTheMachine)
{
    const QString reply = QStringLiteral(
        "Inline $x^2$ and display:\n\n"
        "$$a_1 * b_2 \\\\ c_{*}$$\n\n"
        "\\[\\boldsymbol{v} = \\sum_{i} v_i\\]\n\n"
        "| col | val |\n|---|---|\n| **a** | $y$ |\n\n"
        "```\nprice $5 and $6 here\n```\n\n"
        "\\begin{align} a &= b \\\\ c &= d \\end{align}");
    ShownPage p(reply);
    ASSERT_TRUE(p.waitReady());
    ASSERT_TRUE(p.show(reply));
    EXPECT_EQ(p.count("table td strong"), 1);
    EXPECT_EQ(p.count("pre code"), 1);
    EXPECT_EQ(p.eval(QStringLiteral("document.querySelector('#content pre code').textContent")).toString(),
              QStringLiteral("price $5 and $6 here\n"));
    EXPECT_EQ(p.count(".math-block"), 2);
    // Display math reaches MathJax as written; the environment as the Markdown step left it.
    EXPECT_EQ(p.eval(QString::fromLatin1(kMathSources)).toString(),
              QStringLiteral("I:x^2|D:a_1 * b_2 \\\\ c_{*}|D:\\boldsymbol{v} = \\sum_{i} v_i|I:y|"
                             "D:\\begin{align} a &= b \\ c &= d \\end{align}"));
    EXPECT_EQ(p.count("mjx-container[jax=\"CHTML\"]"), 5);
    EXPECT_EQ(p.count("mjx-merror"), 0);
    const QStringList loaded = loadedAddresses(p.web());
    EXPECT_TRUE(loaded.join(QLatin1Char(' ')).contains(QStringLiteral("/mathjax/")));  // the page's own files are listed
    EXPECT_TRUE(outsideAddresses(loaded).isEmpty()) << loaded.join(QLatin1Char(' ')).toStdString();
    // The page is drawn transparent beside the short first line, and opaque where its text is.
    const DrawnPage drawn = drawnContent(p.web());
    EXPECT_EQ(drawn.alphaAt(QPoint(p.view->width() - 4, 4)), 0);
    EXPECT_GT(drawn.opaquePixels(), 20);
}

TEST(AssistantMarkdownMathView, HeightFollowsTheContentUpAndDown)
{
    ShownPage p;
    QSignalSpy heights(p.view.get(), &AssistantMarkdownMathView::contentHeightChanged);
    ASSERT_TRUE(p.waitReady());
    // An empty reply keeps the floor.
    EXPECT_TRUE(QTest::qWaitFor([&] { return p.eval(QStringLiteral("window.orbiquellLastHeight")).toInt() > 0; }, 20000));
    EXPECT_EQ(p.view->contentHeight(), AssistantMarkdownMathView::minimumContentHeight);

    QString tall;
    for (int i = 0; i < 12; ++i)
        tall += QStringLiteral("Line %1 with $x_%1$\n\n").arg(i);
    ASSERT_TRUE(p.show(tall));
    ASSERT_TRUE(QTest::qWaitFor([&] { return p.view->contentHeight() > 150; }, 20000)) << p.view->contentHeight();
    EXPECT_EQ(p.view->height(), p.view->contentHeight());
    EXPECT_EQ(p.view->sizeHint().height(), p.view->contentHeight());
    // The page's report arrives a moment after its layout changes (typesetting may still add a line).
    const auto reportedAsMeasured = [&] {
        return std::abs(p.view->contentHeight() - p.eval(QStringLiteral("orbiquellMeasureHeight()")).toInt()) <= 1;
    };
    EXPECT_TRUE(QTest::qWaitFor(reportedAsMeasured, 20000)) << p.view->contentHeight();

    ASSERT_TRUE(p.show(QStringLiteral("Short $a$")));
    EXPECT_TRUE(QTest::qWaitFor([&] { return p.view->contentHeight() < 60; }, 20000)) << p.view->contentHeight();
    EXPECT_EQ(p.view->height(), p.view->contentHeight());
    EXPECT_GE(heights.size(), 2);

    // A narrower view wraps the text and reports the taller content.
    ASSERT_TRUE(p.show(QStringLiteral("word ").repeated(80) + QStringLiteral("$z$")));
    ASSERT_TRUE(QTest::qWaitFor(reportedAsMeasured, 20000)) << p.view->contentHeight();
    const int wide = p.view->contentHeight();
    p.view->resize(200, p.view->height());
    EXPECT_TRUE(QTest::qWaitFor([&] { return p.view->contentHeight() > wide + 20; }, 20000));
}

TEST(AssistantMarkdownMathView, HostTakesOnlyNumbersAndIgnoresSmallChanges)
{
    AssistantMarkdownMathView view(QString(), 24);
    auto* bridge = view.findChild<AssistantPageBridge*>();
    ASSERT_NE(bridge, nullptr);
    const struct {
        QVariant body;
        int height;  // the view's height after the message
    } steps[] = {
        {QVariant(QStringLiteral("300")), 24},  // not a number
        {QVariant(true), 24},
        {QVariant(), 24},
        {QVariant(10.0), 24},     // below the floor
        {QVariant(100.2), 101},   // rounded up
        {QVariant(102.0), 101},   // a change of 1 is dropped
        {QVariant(103), 103},
        {QVariant(40.0), 40},     // shrinking is applied
        {QVariant(std::nan("")), 40},
    };
    for (const auto& step : steps) {
        bridge->heightDidChange(step.body);
        QTest::qWait(20);
        EXPECT_EQ(view.contentHeight(), step.height) << step.body.toString().toStdString();
        EXPECT_EQ(view.height(), step.height);
    }
}

// The reply that broke out of a link title into an image with a handler, and others like it.
TEST(AssistantMarkdownMathView, HostileRepliesStayInert)
{
    FakeHttpServer server;
    const QString there = server.baseUrl();
    ShownPage p;
    ASSERT_TRUE(p.waitReady());
    const QString injection = QStringLiteral(
        "Formula $$x^2$$ and [link](https://example.org \"@@ORBIQUELL_MATH_0@@ <img src=x "
        "onerror=window.hacked=1;document.title='hacked'>\")");
    ASSERT_TRUE(p.show(injection));
    QTest::qWait(300);
    EXPECT_EQ(p.eval(QStringLiteral("String(window.hacked)")).toString(), QStringLiteral("undefined"));
    EXPECT_NE(p.eval(QStringLiteral("document.title")).toString(), QStringLiteral("hacked"));
    EXPECT_EQ(p.count("img"), 0);
    EXPECT_EQ(p.count(".math-block"), 1);
    EXPECT_EQ(p.eval(QString::fromLatin1(kMathSources)).toString(), QStringLiteral("D:x^2"));
    EXPECT_TRUE(p.eval(QStringLiteral("document.querySelector('#content a').title")).toString().contains(QStringLiteral("onerror")));

    const struct {
        QString markdown;
        const char* absent;  // selector that must find nothing
        QString text;        // text the content must still show ("" when none is checked)
    } cases[] = {
        {QStringLiteral("a <script>window.hacked=2</script> $x$"), "script", QString()},
        {QStringLiteral("b <iframe src=\"data:text/html,hi\"></iframe> $x$"), "iframe", QString()},
        {QStringLiteral("c <object data=\"x\"></object><embed src=\"x\"> $x$"), "object, #content embed", QString()},
        {QStringLiteral("d <form><input value=1><button>go</button></form> $x$"), "form, #content input, #content button", QString()},
        {QStringLiteral("e <b style=\"color:red\" onclick=\"window.hacked=3\">bold</b> $x$"), "b[style], #content b[onclick]", QStringLiteral("bold")},
        {QStringLiteral("f <svg onload=\"window.hacked=4\"></svg> <a href=\"javascript:window.hacked=5\">j</a> $x$"), "[onload], #content a[href^=javascript]", QString()},
        // Token-like text in the input is shown as written and never names a stashed formula.
        {QStringLiteral("g @@ORBIQUELL_MATH_0@@ then $$y$$ and @@ORBIQUELL_MATH_1@@"), "img", QStringLiteral("g @@ORBIQUELL_MATH_0@@ then")},
        {QStringLiteral("h @@ORBIQUELL_MATH_12$$z$$"), "img", QStringLiteral("h @@ORBIQUELL_MATH_12")},
        {QStringLiteral("i <i>kept</i> $x$"), "script", QStringLiteral("kept")},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(p.show(c.markdown)) << c.markdown.toStdString();
        EXPECT_EQ(p.count(c.absent), 0) << c.markdown.toStdString();
        const QString shown = p.eval(QStringLiteral("document.getElementById('content').textContent")).toString();
        EXPECT_TRUE(shown.contains(c.text)) << shown.toStdString();
    }
    QTest::qWait(300);
    EXPECT_EQ(p.eval(QStringLiteral("String(window.hacked)")).toString(), QStringLiteral("undefined"));
    EXPECT_EQ(p.count("i"), 1);
    // Nothing in a reply reaches out of the machine (here: to a server on it).
    for (const QString& markdown : {
             QStringLiteral("j <img src=\"%1/j.png\"> <video poster=\"%1/j-poster.png\" src=\"%1/j.mp4\"></video> $x$"),
             QStringLiteral("k ![picture](%1/k.png) <link rel=\"stylesheet\" href=\"%1/k.css\"> $x$"),
             QStringLiteral("l <span style=\"background-image: url(%1/l.png)\">styled</span> <a href=\"%1/l\">link</a> $x$"),
         })
        ASSERT_TRUE(p.show(markdown.arg(there))) << markdown.toStdString();
    QTest::qWait(300);
    EXPECT_EQ(server.requestCount(), 0) << requestedTargets(server);
    // Both forged tokens stay text; the one formula is typeset once.
    ASSERT_TRUE(p.show(QStringLiteral("@@ORBIQUELL_MATH_0@@ $$y$$ @@ORBIQUELL_MATH_1@@")));
    EXPECT_EQ(p.eval(QStringLiteral("Array.from(document.querySelector('#content p').childNodes)"
                                    ".filter(function (n) { return n.nodeType === 3; })"
                                    ".map(function (n) { return n.nodeValue; }).join('')")).toString(),
              QStringLiteral("@@ORBIQUELL_MATH_0@@  @@ORBIQUELL_MATH_1@@"));
    EXPECT_EQ(p.eval(QString::fromLatin1(kMathSources)).toString(), QStringLiteral("D:y"));
}

// A reply cannot name a placeholder: token text written literally, with Markdown escapes or with
// HTML entities stays text, and each formula is typeset once where it was written. Display math
// inside code stays the code's text.
TEST(AssistantMarkdownMathView, PlaceholdersCannotBeForged)
{
    ShownPage p;
    ASSERT_TRUE(p.waitReady());
    const struct {
        QString markdown;
        QString shownText;  // the first paragraph's own text
        const char* math;   // the typeset sources
    } cases[] = {
        {QStringLiteral("@@ORBIQUELL_MATH_0@@ $$y$$"), QStringLiteral("@@ORBIQUELL_MATH_0@@ "), "D:y"},
        {QStringLiteral("@@ORBIQUELL\\_MATH\\_0@@ $$y$$"), QStringLiteral("@@ORBIQUELL_MATH_0@@ "), "D:y"},
        {QStringLiteral("&#64;&#64;ORBIQUELL&#95;MATH&#95;0&#64;&#64; $$y$$"), QStringLiteral("@@ORBIQUELL_MATH_0@@ "), "D:y"},
        {QStringLiteral("\\@\\@ORBIQUELL_MATH_1\\@\\@ $$a$$ $$b$$"), QStringLiteral("@@ORBIQUELL_MATH_1@@  "), "D:a|D:b"},
        {QStringLiteral("`$$c$$` and\n\n```\n$$d$$\n```"), QStringLiteral(" and"), ""},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(p.show(c.markdown)) << c.markdown.toStdString();
        EXPECT_EQ(p.eval(QStringLiteral("Array.from(document.querySelector('#content p').childNodes)"
                                        ".filter(function (n) { return n.nodeType === 3; })"
                                        ".map(function (n) { return n.nodeValue; }).join('')")).toString(),
                  c.shownText) << c.markdown.toStdString();
        EXPECT_EQ(p.eval(QString::fromLatin1(kMathSources)).toString(), QString::fromLatin1(c.math))
            << c.markdown.toStdString();
    }
    EXPECT_EQ(p.eval(QStringLiteral("Array.from(document.querySelectorAll('#content code'))"
                                    ".map(function (n) { return n.textContent; }).join('|')")).toString(),
              QStringLiteral("$$c$$|$$d$$\n"));
    EXPECT_EQ(p.count(".math-block"), 0);
}

// \unicode[family]{...} gives its family to the page's style: what is not one font-family value
// goes, as the safe mode drops other styles it does not take.
TEST(AssistantMarkdownMathView, FontFamiliesOfFormulasGoThroughTheStyleFilter)
{
    ShownPage p;
    ASSERT_TRUE(p.waitReady());
    const char* styles = "Array.from(document.querySelectorAll('#content [style]'))"
                         ".map(function (n) { return n.getAttribute('style'); }).join('|')";
    const struct {
        QString markdown;
        const char* kept;    // in some style attribute ("" for none)
        const char* absent;  // in none
    } cases[] = {
        {QStringLiteral("$\\unicode[Georgia]{x41}$"), "Georgia", "background"},
        {QStringLiteral("$\\unicode[x; background-image: url(a.png)]{x42}$"), "", "background"},
        {QStringLiteral("$\\unicode[1.0,0.2][serif;color:red]{x44}$"), "", "red"},
        {QStringLiteral("$\\mmlToken{mi}[fontfamily=\"a;background:red\"]{x}$"), "", "background"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(p.show(c.markdown)) << c.markdown.toStdString();
        const QString shown = p.eval(QString::fromLatin1(styles)).toString();
        if (*c.kept) {
            EXPECT_TRUE(shown.contains(QLatin1String(c.kept))) << c.markdown.toStdString() << ": " << shown.toStdString();
        }
        EXPECT_FALSE(shown.contains(QLatin1String(c.absent))) << c.markdown.toStdString() << ": " << shown.toStdString();
        EXPECT_EQ(p.count("mjx-merror"), 0) << c.markdown.toStdString();
    }
}

// The page renders a growing reply by keeping what did not change: elements whose rendering
// stayed the same keep their typeset math, and the end result is the page of the whole reply shown
// at once.
TEST(AssistantMarkdownMathView, AGrowingReplyKeepsTheElementsOfWhatDidNotChange)
{
    ShownPage streamed;
    ShownPage whole;
    ASSERT_TRUE(streamed.waitReady());
    ASSERT_TRUE(whole.waitReady());
    QString reply;
    for (int i = 0; i < 30; ++i)
        reply += QStringLiteral("Step %1: we have $a_{%1}$ and\n\n$$\n\\sum_{k=0}^{%1} k\n$$\n\n"
                                "- a point\n- `code` here\n\n```\nint x = %1;\n```\n\n").arg(i);
    const int firstPart = int(reply.size() / 3);
    ASSERT_TRUE(streamed.show(reply.left(firstPart)));
    ASSERT_TRUE(streamed.eval(QStringLiteral("document.querySelector('#content p').orbiquellMark = 1; true")).toBool());
    for (int end = firstPart; end < reply.size(); end += 40)
        streamed.view->setMarkdown(reply.left(end));
    ASSERT_TRUE(streamed.show(reply));
    EXPECT_EQ(streamed.eval(QStringLiteral("document.querySelector('#content p').orbiquellMark")).toInt(), 1);
    ASSERT_TRUE(whole.show(reply));
    const QString html = QStringLiteral("document.getElementById('content').innerHTML");
    EXPECT_EQ(streamed.eval(html).toString(), whole.eval(html).toString());
    EXPECT_EQ(streamed.eval(QString::fromLatin1(kMathSources)).toString(), whole.eval(QString::fromLatin1(kMathSources)).toString());
    EXPECT_EQ(streamed.count(".math-block"), 30);
}

namespace {

// Streams each example into the page piece by piece through its own render function, in one
// script per batch (a page per example would take minutes), and checks after every piece (with
// `eachPiece`, else after the last) that the content is one parse of the text so far (display math
// stashed, parsed, sanitised, put back), and at the end that it is what the emptied page shows for
// the whole text. What it returns: the
// number of examples that failed and the first few of them.
const char* const kStreamCheckScript = R"((function (examples, eachPiece) {
  var content = document.getElementById('content');
  var config = {
    USE_PROFILES: { html: true },
    FORBID_TAGS: ['style', 'script', 'iframe', 'object', 'embed', 'form', 'input', 'button'],
    FORBID_ATTR: ['style', 'onerror', 'onload', 'onclick'],
    RETURN_DOM_FRAGMENT: true
  };
  // Each render draws its own random placeholder prefix; a token the parser left outside text
  // (in a link's title, say) keeps it.
  function same(html) { return html.replace(/@@ORBIQUELL_MATH_[0-9a-f]{32}_/g, '@@ORBIQUELL_MATH_'); }
  function once(text) {
    var stashed = protectDisplayMath(text);
    var holder = document.createElement('div');
    var html = stashed.protectedMarkdown ? marked.parse(stashed.protectedMarkdown) : '';
    holder.appendChild(DOMPurify.sanitize(html, config) || document.createDocumentFragment());
    restoreDisplayMath(holder, stashed.segments, stashed.prefix);
    return same(holder.innerHTML);
  }
  var failures = [];
  examples.forEach(function (example) {
    renderOrbiquellFallback('');
    var text = '';
    var wrong = null;
    example.pieces.forEach(function (piece, index) {
      text += piece;
      if (wrong)
        return;
      try {
        orbiquellShowMarkdown(text, null);
        if ((eachPiece || index + 1 === example.pieces.length) && same(content.innerHTML) !== once(text))
          wrong = { name: example.name, piece: index + 1, text: text, shown: same(content.innerHTML), whole: once(text) };
      } catch (error) {
        wrong = { name: example.name, piece: index + 1, text: text, error: String(error) };
      }
    });
    if (wrong) {
      failures.push(wrong);
      return;
    }
    var streamed = same(content.innerHTML);
    renderOrbiquellFallback('');
    orbiquellShowMarkdown(text, null);
    if (streamed !== same(content.innerHTML))
      failures.push({ name: example.name, text: text, shown: streamed, fresh: same(content.innerHTML) });
  });
  renderOrbiquellFallback('');
  return JSON.stringify({ failed: failures.length, first: failures.slice(0, 3) });
}))";

// Streams each example in the given way through the page's render function and expects no failure.
void expectStreamedAsShownWhole(const QList<MarkdownExample>& examples, const StreamModeCase& mode)
{
    ShownPage p;
    ASSERT_TRUE(p.waitReady());
    ASSERT_TRUE(p.show(QStringLiteral("ready $x$")));
    constexpr qsizetype kBatch = 120;  // examples per script
    for (qsizetype first = 0; first < examples.size(); first += kBatch) {
        QJsonArray batch;
        for (const MarkdownExample& example : examples.mid(first, kBatch))
            batch.append(QJsonObject{{"name", example.name},
                                     {"pieces", QJsonArray::fromStringList(streamedPieces(example.markdown, mode.mode))}});
        const QString script = QString::fromLatin1(kStreamCheckScript) + QLatin1Char('(')
                               + QString::fromUtf8(QJsonDocument(batch).toJson(QJsonDocument::Compact))
                               // A character at a time, only the end is checked: ten times the pieces.
                               + (mode.mode == StreamMode::characters ? QStringLiteral(", false)") : QStringLiteral(", true)"));
        const QJsonObject result = QJsonDocument::fromJson(evaluate(p.web(), script, 60000).toString().toUtf8()).object();
        ASSERT_TRUE(result.contains(QStringLiteral("failed"))) << "the page did not answer";
        EXPECT_EQ(result.value(QStringLiteral("failed")).toInt(), 0)
            << QJsonDocument(result.value(QStringLiteral("first")).toArray()).toJson().toStdString();
    }
}

}  // namespace

// After every piece of a streamed reply the page shows what rendering the text so far in one go
// shows, streamed a character, a token, a line or a paragraph at a time (one test for each way).
class AStreamedReplyShowsWhatTheWholeTextShowsAfterEveryPiece : public ::testing::TestWithParam<StreamModeCase> {};

// The CommonMark examples, those of the GitHub extensions and replies as models write them.
TEST_P(AStreamedReplyShowsWhatTheWholeTextShowsAfterEveryPiece, ForTheExamples)
{
    const QList<MarkdownExample> examples = allMarkdownExamples();
    ASSERT_GT(examples.size(), 600) << "the CommonMark examples were not found";
    expectStreamedAsShownWhole(examples, GetParam());
}

// Texts mixed from the examples' lines, whose blocks run into each other.
TEST_P(AStreamedReplyShowsWhatTheWholeTextShowsAfterEveryPiece, ForTextsMixedFromTheirLines)
{
    ASSERT_GT(commonMarkExamples().size(), 600) << "the CommonMark examples were not found";
    expectStreamedAsShownWhole(mixedReplies(400), GetParam());
}

INSTANTIATE_TEST_SUITE_P(AssistantMarkdownMathView, AStreamedReplyShowsWhatTheWholeTextShowsAfterEveryPiece,
                         ::testing::ValuesIn(kStreamModes), [](const ::testing::TestParamInfo<StreamModeCase>& info) {
                             return std::string(streamModeName(info.param.mode));
                         });

// Text parsed in part is parsed whole once it stops coming: a reply whose later piece changes a
// block before those parsed again ends shown as one parse of it shows it.
TEST(AssistantMarkdownMathView, AReplyThatStopsComingEndsShownAsOneParseOfIt)
{
    ShownPage streamed;
    ShownPage whole;
    ASSERT_TRUE(streamed.waitReady());
    ASSERT_TRUE(whole.waitReady());
    // Only the last block is parsed again, and the whole parse waits: a list cut from the
    // paragraph at one piece stays cut.
    ASSERT_TRUE(streamed.eval(QStringLiteral("ORBIQUELL_BLOCKS_PARSED_AGAIN = 0; ORBIQUELL_SETTLED_MS = 600000; true")).toBool());
    const QString text = QStringLiteral("Sum $x$:\n\nfoo_bar_\n2. bar\n- foo");
    ASSERT_TRUE(streamShown(streamed, text));
    ASSERT_TRUE(whole.show(text));
    const QString html = QStringLiteral("document.getElementById('content').innerHTML");
    ASSERT_NE(streamed.eval(html).toString(), whole.eval(html).toString()) << "the text did not need a whole parse";
    ASSERT_TRUE(streamed.eval(QStringLiteral("ORBIQUELL_SETTLED_MS = 200; renderOrbiquellMarkdown(window.pendingOrbiquellMarkdown); true")).toBool());
    EXPECT_TRUE(streamed.waitFor(QStringLiteral("!orbiquellParsed.partial && !orbiquellLoopRunning && !orbiquellTextIsNew")));
    EXPECT_EQ(streamed.eval(html).toString(), whole.eval(html).toString());
    EXPECT_EQ(streamed.eval(QString::fromLatin1(kMathSources)).toString(), QStringLiteral("I:x"));
}

// Replies whose meaning depends on text far apart, streamed in token-sized pieces through the
// host as a reply arrives, end as a fresh page given the whole reply shows it, typeset alike.
TEST(AssistantMarkdownMathView, AStreamedReplyEndsAsAFreshPageShowsIt)
{
    ShownPage streamed;
    ShownPage whole;
    ASSERT_TRUE(streamed.waitReady());
    ASSERT_TRUE(whole.waitReady());
    const QString html = QStringLiteral("document.getElementById('content').innerHTML");
    for (const MarkdownExample& reply : namedReplies()) {
        SCOPED_TRACE(reply.name.toStdString());
        const QString text = reply.markdown + QStringLiteral("\n\nWith $x_1$ and $$y^2$$ at the end.");
        QString sent;
        for (const QString& piece : streamedPieces(text, StreamMode::tokens)) {
            sent += piece;
            streamed.view->setMarkdown(sent);
        }
        ASSERT_TRUE(streamed.show(text));
        ASSERT_TRUE(whole.show(QStringLiteral("Something else $z$.")));
        ASSERT_TRUE(whole.show(text));
        EXPECT_EQ(streamed.eval(html).toString(), whole.eval(html).toString());
        const QString math = streamed.eval(QString::fromLatin1(kMathSources)).toString();
        EXPECT_EQ(math, whole.eval(QString::fromLatin1(kMathSources)).toString());
        EXPECT_TRUE(math.endsWith(QStringLiteral("I:x_1|D:y^2"))) << math.toStdString();
    }
}

// A formula the page typeset before is not typeset again as its block grows, but only where its
// output would be the same: the same TeX in another font (a heading, bold text, a table head) or
// shown as a display is typeset afresh, and so is one after a macro it uses was defined anew.
TEST(AssistantMarkdownMathView, AFormulaTypesetBeforeIsTakenAgainOnlyWhereItLooksTheSame)
{
    const QString text = QStringLiteral(
        "# Heading with $x^2$\n\nA paragraph with $x^2$ and **bold $x^2$** and $$x^2$$ here.\n\n"
        "| $x^2$ | b |\n|---|---|\n| $x^2$ | c |\n\nAnd $x^2$ again.");
    StreamedAndWhole pages;
    ASSERT_TRUE(pages.show(text));
    const QString html = QStringLiteral("document.getElementById('content').innerHTML");
    EXPECT_EQ(pages.streamed.eval(html).toString(), pages.whole.eval(html).toString());
    EXPECT_EQ(pages.streamed.eval(QString::fromLatin1(kMathSources)).toString(), pages.whole.eval(QString::fromLatin1(kMathSources)).toString());
    EXPECT_TRUE(pages.streamed.eval(QStringLiteral("MathJax.startup.document.getMathItemsWithin(document.getElementById('content'))"
                                             ".some(function (m) { return m.orbiquellReused; })"))
                    .toBool());

    // A macro defined anew: what follows the new definition shows its new meaning.
    ASSERT_TRUE(streamShown(pages.streamed, QStringLiteral("First $\\def\\v{a}\\v$ then $\\v$.\n\nLater $\\def\\v{b}\\v$ and $\\v$.")));
    EXPECT_EQ(pages.streamed.eval(QStringLiteral("Array.from(document.querySelectorAll('#content mjx-container'))"
                                           ".map(function (c) { return c.textContent; }).join('|')"))
                  .toString(),
              QStringLiteral("a|a|b|b"));
}

// A loose list streamed piece by piece, each piece shown, draws as the list shown whole.
TEST(AssistantMarkdownMathView, ALooseListStreamedDrawsAsItDoesShownWhole)
{
    const QString text = QStringLiteral("Steps with $x$:\n\n1. Install\n\n2. Edit\n\n3. Restart\n\n- a\n- b\n\n- c");
    StreamedAndWhole pages;
    ASSERT_TRUE(pages.show(text));
    const QString height = QStringLiteral("orbiquellMeasureHeight()");
    EXPECT_EQ(pages.streamed.eval(height).toInt(), pages.whole.eval(height).toInt());
    // The views' heights may differ by the point a page does not report.
    ASSERT_TRUE(QTest::qWaitFor([&] { return std::abs(pages.streamed.view->contentHeight() - pages.whole.view->contentHeight()) < 2; }, 20000))
        << pages.streamed.view->contentHeight() << " " << pages.whole.view->contentHeight();
    EXPECT_GT(pages.whole.view->contentHeight(), 100);
    const QRect drawn(0, 0, 480, std::min(pages.streamed.view->contentHeight(), pages.whole.view->contentHeight()));
    // Both drawn once the formula's web font is in (a page draws its math again when it comes).
    const QString fontsIn = QStringLiteral("document.fonts.status === 'loaded'");
    ASSERT_TRUE(pages.streamed.waitFor(fontsIn) && pages.whole.waitFor(fontsIn));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return drawnContent(pages.streamed.web()).image.copy(drawn) == drawnContent(pages.whole.web()).image.copy(drawn); }, 20000));
    EXPECT_EQ(pages.streamed.count("ol"), 1);
    EXPECT_EQ(pages.streamed.count("ol > li"), 3);
    EXPECT_EQ(pages.streamed.count("ul"), 1);
}

// A reply far taller than the list it scrolls in is drawn only where it is seen: the page's window
// holds the part on screen and a screenful either side, not the whole reply, and scrolled to
// its end the list shows the reply's end as the whole page draws it.
TEST(AssistantMarkdownMathView, ATallReplyIsDrawnOnlyWhereItIsSeen)
{
    QString reply;
    for (int i = 0; i < 120; ++i)
        reply += QStringLiteral("Step %1: we bound $a_{%1} \\le %1$ and go on.\n\n").arg(i);
    reply += QStringLiteral("**The end.**");
    QScrollArea list;
    list.setWidgetResizable(true);
    list.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* column = new QWidget;
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* view = new AssistantMarkdownMathView(reply);
    layout->addWidget(view);
    layout->addStretch(1);
    list.setWidget(column);
    list.resize(480, 300);
    list.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->isPageLoaded(); }, 30000));
    LocalWebView* web = view->webView();
    ASSERT_TRUE(waitForScript(web, QStringLiteral("window.orbiquellMathJaxReady === true && !orbiquellLoopRunning && "
                                                  "window.orbiquellShownLength === %1").arg(reply.size()), 60000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->contentHeight() > 3000; }, 20000)) << view->contentHeight();
    EXPECT_LE(evaluate(web, QStringLiteral("window.innerHeight")).toInt(), 3 * 300);

    ShownPage whole(reply);
    ASSERT_TRUE(whole.waitReady());
    ASSERT_TRUE(whole.show(reply));
    ASSERT_TRUE(QTest::qWaitFor([&] { return whole.view->contentHeight() == view->contentHeight(); }, 20000))
        << whole.view->contentHeight() << " " << view->contentHeight();
    list.verticalScrollBar()->setValue(list.verticalScrollBar()->maximum());
    const QRect end(0, view->height() - 300, 480, 300);
    // Both pages draw their end a moment after their layout: compared once both show text there.
    QImage shown;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            const QImage expected = drawnPage(whole.web()).image.copy(end);
            shown = web->widget()->grab(end).toImage().convertToFormat(QImage::Format_ARGB32);
            return DrawnPage{shown}.opaquePixels() > 20 && shown == expected;
        },
        20000));
    EXPECT_GT(evaluate(web, QStringLiteral("window.scrollY")).toInt(), 0);
}

TEST(AssistantMarkdownMathView, StashedSegmentsAreNumberedAndPutBackByTheirOwnToken)
{
    ShownPage p;
    ASSERT_TRUE(p.waitReady());
    QString many;
    for (int i = 0; i < 12; ++i)
        many += QStringLiteral("$$m_{%1}$$ ").arg(i);
    const QString script = QStringLiteral("JSON.stringify(protectDisplayMath(%1, '@@P_'))");
    const QString json = p.eval(script.arg(LatexRendererView::javaScriptStringLiteral(
                                    QStringLiteral("a $$x$$ b \\[y\\] c $$\\[z\\]$$"))))
                             .toString();
    // Runs from \\[ to \\] are stashed first, then runs between $$; a run enclosing an earlier token
    // keeps its text; the tokens are numbered in the order they stand.
    EXPECT_EQ(json, QStringLiteral("{\"protectedMarkdown\":\"a @@P_0@@ b @@P_1@@ c "
                                   "@@P_2@@\",\"segments\":[\"$$x$$\",\"\\\\[y\\\\]\","
                                   "\"$$\\\\[z\\\\]$$\"],\"prefix\":\"@@P_\"}"));
    // Without a prefix, each render draws its own.
    EXPECT_EQ(p.eval(QStringLiteral("protectDisplayMath('$$x$$').prefix === protectDisplayMath('$$x$$').prefix")).toBool(),
              false);
    EXPECT_TRUE(p.eval(QStringLiteral("/^@@ORBIQUELL_MATH_[0-9a-f]{32}_$/.test(protectDisplayMath('').prefix)")).toBool());
    ASSERT_TRUE(p.show(many));
    QStringList expected;
    for (int i = 0; i < 12; ++i)
        expected << QStringLiteral("D:m_{%1}").arg(i);
    EXPECT_EQ(p.eval(QString::fromLatin1(kMathSources)).toString(), expected.join(QLatin1Char('|')));
}

TEST(AssistantMarkdownMathView, LinksDoNothingAndNavigationIsRefused)
{
    FakeHttpServer server;
    const QString there = server.baseUrl();
    ShownPage p;
    ASSERT_TRUE(p.waitReady());
    ASSERT_TRUE(p.show(QStringLiteral("[a very wide link text to click on](%1/page) $x$").arg(there)));
    const QString before = p.eval(QStringLiteral("location.href")).toString();
    ASSERT_FALSE(before.isEmpty());
    ASSERT_TRUE(p.eval(QStringLiteral("window.pressed = 0; document.addEventListener('mousedown', "
                                      "function () { ++window.pressed; }, true); true"))
                    .toBool());
    const QRect link = [&] {
        const QVariantList r = p.eval(QStringLiteral("(function () { var b = document.querySelector('#content a')"
                                                     ".getBoundingClientRect(); return [b.left, b.top, b.width, b.height]; })()"))
                                   .toList();
        return r.size() == 4 ? QRect(r[0].toInt(), r[1].toInt(), r[2].toInt(), r[3].toInt()) : QRect();
    }();
    ASSERT_TRUE(link.isValid());
    QWidget* surface = pageSurface(p.web());
    for (const Qt::MouseButton button : {Qt::LeftButton, Qt::MiddleButton}) {
        QTest::mouseClick(surface, button, Qt::NoModifier, link.center());
        QTest::mouseClick(surface, button, Qt::ControlModifier, link.center());
    }
    EXPECT_TRUE(p.waitFor(QStringLiteral("window.pressed === 4")));  // the page saw every click
    p.eval(QStringLiteral("var there = %1; location.href = there + '/'; window.open(there + '/w'); true")
               .arg(LatexRendererView::javaScriptStringLiteral(there)));
    QTest::qWait(800);
    EXPECT_EQ(p.eval(QStringLiteral("location.href")).toString(), before);
    EXPECT_EQ(p.count("a"), 1);
    EXPECT_EQ(server.requestCount(), 0) << requestedTargets(server);
}

TEST(AssistantMarkdownMathView, OnlyTheLatestTextIsRendered)
{
    // Texts given before the page is up: only the last is rendered.
    ShownPage p(QStringLiteral("first $a$"));
    p.view->setMarkdown(QStringLiteral("second $b$"));
    p.view->setMarkdown(QStringLiteral("third $c$ \u00e9\u4e2d 'q' \"d\" \\ \n next"));
    ASSERT_TRUE(p.waitReady());
    EXPECT_EQ(p.eval(QStringLiteral("window.pendingOrbiquellMarkdown")).toString(),
              QStringLiteral("third $c$ \u00e9\u4e2d 'q' \"d\" \\ \n next"));
    EXPECT_EQ(p.eval(QString::fromLatin1(kMathSources)).toString(), QStringLiteral("I:c"));
    EXPECT_EQ(p.count("br"), 1);

    // A streamed reply: many updates in a row end with the whole text shown.
    QString streamed;
    for (int i = 0; i < 40; ++i) {
        streamed += QStringLiteral("piece %1 $x_{%1}$ ").arg(i);
        p.view->setMarkdown(streamed);
        QTest::qWait(5);
    }
    ASSERT_TRUE(p.waitFor(QStringLiteral("!orbiquellLoopRunning")));
    EXPECT_TRUE(p.eval(QStringLiteral("document.getElementById('content').textContent.indexOf('piece 39') >= 0")).toBool());
    EXPECT_EQ(p.count("mjx-container"), 40);
}

// A library that is missing never keeps the page polling: the text is shown as well as it can be.
TEST(AssistantMarkdownMathView, MissingLibrariesEndInAShownText)
{
    ShownPage p;
    ASSERT_TRUE(p.waitReady());
    p.eval(QStringLiteral("window.orbiquellMathJaxReady = false; true"));
    ASSERT_TRUE(p.show(QStringLiteral("**bold** $x$")));
    EXPECT_EQ(p.count("strong"), 1);
    EXPECT_EQ(p.count("mjx-container"), 0);
    // When MathJax turns up, its ready step renders the latest text again.
    p.eval(QStringLiteral("window.orbiquellMathJaxReady = true; renderOrbiquellMarkdown(window.pendingOrbiquellMarkdown); true"));
    EXPECT_TRUE(p.waitFor(QStringLiteral("document.querySelectorAll('#content mjx-container').length === 1")));

    p.eval(QStringLiteral("window.marked = undefined; true"));
    ASSERT_TRUE(p.show(QStringLiteral("plain <b>text</b>\nnext")));
    EXPECT_EQ(p.eval(QStringLiteral("document.getElementById('content').innerHTML")).toString(),
              QStringLiteral("<p>plain &lt;b&gt;text&lt;/b&gt;\nnext</p>"));

    // The page's function failing: the host shows the escaped text itself.
    p.eval(QStringLiteral("window.renderOrbiquellMarkdown = function () { throw new Error('broken'); }; true"));
    p.view->setMarkdown(QStringLiteral("a <b> & c\nd"));
    EXPECT_TRUE(p.waitFor(QStringLiteral("document.getElementById('content').innerHTML === '<p>a &lt;b&gt; &amp; c<br>d</p>'")));
}

TEST(AssistantMarkdownMathView, AppearanceRecoloursWithoutReloading)
{
    ShownPage p;
    ASSERT_TRUE(p.waitReady());
    ASSERT_TRUE(p.show(QStringLiteral("text $x$")));
    p.eval(QStringLiteral("window.sameDocument = 1; true"));
    QPalette dark = p.view->palette();
    dark.setColor(QPalette::Window, QColor(28, 28, 28));
    p.view->setPalette(dark);
    EXPECT_EQ(p.view->colorScheme(), ColorScheme::dark);
    EXPECT_TRUE(p.waitFor(QStringLiteral("getComputedStyle(document.body).color === 'rgb(245, 245, 247)'")));
    EXPECT_EQ(p.eval(QStringLiteral("window.sameDocument")).toInt(), 1);
    EXPECT_EQ(AssistantMarkdownMathView::colorScript(ColorScheme::light),
              QStringLiteral("document.documentElement.style.setProperty('--text-color', '#111111');\n"
                             "document.documentElement.style.setProperty('--code-background', 'rgba(0,0,0,0.06)');\n"
                             "document.documentElement.style.setProperty('--border-color', 'rgba(0,0,0,0.10)');\n"
                             "document.documentElement.style.setProperty('--scrollbar-thumb', 'rgba(0,0,0,0.3)');\n"
                             "window.reportOrbiquellHeight();"));
}

// A code line wider than the reply scrolls sideways with a slim bar of the appearance: no track
// and no arrow buttons, only a thin translucent thumb in the text's colour, dark on light and
// light on dark, within the lowest 8 pixels of the block.
TEST(AssistantMarkdownMathView, ACodeBlockScrollsSidewaysWithASlimBarOfTheAppearance)
{
    const QString reply = QStringLiteral("```\n") + QString(300, QLatin1Char('x')) + QStringLiteral("\n```");
    for (bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        ShownPage p;
        ASSERT_TRUE(p.waitReady());
        QPalette palette = p.view->palette();
        palette.setColor(QPalette::Window, dark ? QColor(28, 28, 28) : QColor(250, 250, 250));
        p.view->setPalette(palette);
        ASSERT_TRUE(p.waitFor(QStringLiteral("getComputedStyle(document.body).color === '%1'")
                                  .arg(dark ? QStringLiteral("rgb(245, 245, 247)") : QStringLiteral("rgb(17, 17, 17)"))));
        ASSERT_TRUE(p.show(reply));
        ASSERT_TRUE(p.waitFor(QStringLiteral("(function () { var e = document.querySelector('#content pre');"
                                             " return !!e && e.scrollWidth > e.clientWidth; })()")));
        const QJsonObject box = QJsonDocument::fromJson(p.eval(QStringLiteral(
            "JSON.stringify(document.querySelector('#content pre').getBoundingClientRect())")).toString().toUtf8()).object();
        const QRect block(qRound(box.value(QStringLiteral("left")).toDouble()), qRound(box.value(QStringLiteral("top")).toDouble()),
                          qRound(box.value(QStringLiteral("width")).toDouble()), qRound(box.value(QStringLiteral("height")).toDouble()));
        const DrawnPage drawn = drawnContent(p.web());
        ASSERT_TRUE(drawn.image.rect().contains(block.adjusted(0, 0, -1, -1))) << block.y() << "+" << block.height();
        // The lowest 16 rows of the block: where the toolkit's own bar would be drawn (15 high).
        int opaque = 0, thumb = 0, thumbTop = block.bottom(), thumbInk = 0;
        for (int y = block.bottom() - 15; y <= block.bottom(); ++y)
            for (int x = block.left(); x <= block.right(); ++x) {
                const QRgb pixel = drawn.image.pixel(x, y);
                opaque += qAlpha(pixel) > 200;
                if (qAlpha(pixel) > 50 && qAlpha(pixel) <= 200) {
                    ++thumb;
                    thumbTop = qMin(thumbTop, y);
                    thumbInk += qGray(pixel);
                }
            }
        saveShot(drawn.image, QStringLiteral("code-scrollbar-") + QLatin1String(dark ? "dark" : "light"));
        EXPECT_EQ(opaque, 0) << "no solid track or buttons";
        ASSERT_GT(thumb, 40) << "a thumb is drawn";
        EXPECT_GE(thumbTop, block.bottom() - 7) << "the bar is at most 8 pixels high";
        const int ink = thumbInk / thumb;
        EXPECT_TRUE(dark ? ink > 160 : ink < 90) << "the thumb's grey " << ink;
    }
}

TEST(AssistantMarkdownMathView, WheelOverThePageScrollsTheList)
{
    QScrollArea area;
    auto* inner = new QWidget;
    auto* layout = new QVBoxLayout(inner);
    auto* view = new AssistantMarkdownMathView(QStringLiteral("$x$"));
    layout->addWidget(view);
    layout->addSpacing(3000);
    area.setWidget(inner);
    area.setWidgetResizable(true);
    area.resize(400, 300);
    area.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->isPageLoaded(); }, 30000));
    EXPECT_TRUE(wheelDownUntil(view, [&] { return area.verticalScrollBar()->value() > 0; }));
}

// Pages share one render process and load a few at a time: a reply on screen takes its turn before
// replies made earlier but scrolled out of view, and every page loads in the end.
TEST(AssistantMarkdownMathView, RepliesOnScreenLoadBeforeThoseBelow)
{
    // Notes the order in which the views start their pages (the page's widget is added then).
    struct StartOrder : QObject {
        QList<QObject*> started;
        bool eventFilter(QObject* watched, QEvent* event) override
        {
            if (event->type() == QEvent::ChildAdded && static_cast<QChildEvent*>(event)->child()->isWidgetType()
                && !started.contains(watched))
                started.append(watched);
            return false;
        }
    } order;
    constexpr int kViews = 5;
    QScrollArea area;
    auto* inner = new QWidget;
    auto* layout = new QVBoxLayout(inner);
    QList<AssistantMarkdownMathView*> views;
    for (int i = 0; i < kViews; ++i) {
        auto* view = new AssistantMarkdownMathView(QStringLiteral("Reply %1 with $x_%1$").arg(i), 400);
        view->installEventFilter(&order);
        layout->addWidget(view);
        views.append(view);
    }
    area.setWidget(inner);
    area.setWidgetResizable(true);
    area.resize(480, 300);
    area.show();
    // Made unseen, the first started at once and the rest wait; then the last is scrolled to.
    for (int i = 0; i < kViews; ++i)
        EXPECT_EQ(views[i]->isWaitingToLoad(), i > 0) << i;
    area.verticalScrollBar()->setValue(area.verticalScrollBar()->maximum());
    ASSERT_TRUE(QTest::qWaitFor([&] { return order.started.size() == kViews - 1; }, 60000));
    EXPECT_EQ(order.started.first(), views.last()) << "the reply on screen loads first";
    ASSERT_TRUE(QTest::qWaitFor([&] { return std::all_of(views.begin(), views.end(), [](auto* v) { return v->isPageLoaded(); }); },
                                60000));
}

// A page loaded ahead of need typesets a text of its own while it waits, out of sight; the reply
// that takes it shows only the reply's math, at the reply's height, even when that text is the
// same as the one typeset while waiting.
TEST(AssistantMarkdownMathView, AReplyTakingAWaitingPageShowsOnlyItsOwnTextAtItsHeight)
{
    QWidget host;
    auto* layout = new QVBoxLayout(&host);
    host.resize(480, 400);
    host.show();
    AssistantMarkdownMathView::prepareSparePages(&host, 2);
    QList<AssistantMarkdownMathView*> spares = host.findChildren<AssistantMarkdownMathView*>();
    ASSERT_EQ(spares.size(), 2);
    for (AssistantMarkdownMathView* spare : spares) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return spare->isPageLoaded(); }, 60000));
        ASSERT_TRUE(waitForScript(spare->webView(), QStringLiteral("document.querySelectorAll('#content mjx-container').length > 0"
                                                                   " && !orbiquellLoopRunning"),
                                  30000));
    }
    QTest::qWait(300);  // any height report of the waiting text has come
    for (AssistantMarkdownMathView* spare : spares) {
        EXPECT_EQ(spare->contentHeight(), AssistantMarkdownMathView::minimumContentHeight);
        // What it typeset while waiting is math that pays for what replies use: fractions, roots,
        // big operators with limits.
        EXPECT_TRUE(evaluate(spare->webView(), QStringLiteral("['mjx-mfrac', 'mjx-msqrt', 'mjx-munderover'].every("
                                                              "function (tag) { return document.querySelector('#content ' + tag); })"))
                        .toBool());
    }

    struct Case {
        const char* name;
        QString markdown;
        QString shownMath;  // the page's formulas, as kMathSources gives them
    };
    const QString waitingText = spares.first()->markdown();
    const QString waitingMath = spares.first()->webView() ? evaluate(spares.first()->webView(), QString::fromLatin1(kMathSources)).toString()
                                                          : QString();
    ASSERT_FALSE(waitingMath.isEmpty());
    for (const Case& c : {Case{"the waiting text", waitingText, waitingMath}, Case{"another text", QStringLiteral("Only $y$"), QStringLiteral("I:y")}}) {
        SCOPED_TRACE(c.name);
        auto* reply = new AssistantMarkdownMathView(c.markdown);
        layout->addWidget(reply);
        ASSERT_TRUE(reply->isPageLoaded()) << "took a loaded page";
        EXPECT_TRUE(QTest::qWaitFor([&] { return reply->contentHeight() > AssistantMarkdownMathView::minimumContentHeight; }, 20000));
        EXPECT_TRUE(waitForScript(reply->webView(), QString::fromLatin1(kMathSources) + QStringLiteral(" === ")
                                                         + LatexRendererView::javaScriptStringLiteral(c.shownMath)));
    }
}
