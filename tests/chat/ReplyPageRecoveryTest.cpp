// A reply whose page was lost (its render process or the page process killed) while the reply
// streams on: the page comes back with the whole text, including what arrived meanwhile.
#include "../rendering/WebTestSupport.h"

#include "chat/AssistantMarkdownMathView.h"
#include "rendering/LatexRendererView.h"
#include "rendering/PageProcessConnection.h"

#include <gtest/gtest.h>

#include <csignal>
#include <memory>

namespace {

// The TeX sources MathJax typeset in the reply, in document order.
bool waitForMath(LocalWebView* web, const QString& sources)
{
    return waitForScript(web,
                         QStringLiteral("!!(window.MathJax && MathJax.startup && MathJax.startup.document) && "
                                        "MathJax.startup.document.getMathItemsWithin(document.getElementById('content'))"
                                        ".sort(function (a, b) { return a.typesetRoot.compareDocumentPosition(b.typesetRoot)"
                                        " & Node.DOCUMENT_POSITION_FOLLOWING ? -1 : 1; })"
                                        ".map(function (m) { return m.math; }).join('|') === ")
                             + LatexRendererView::javaScriptStringLiteral(sources),
                         30000);
}

}  // namespace

TEST(ReplyPageRecovery, ALostReplyPageComesBackWithTheTextStreamedMeanwhile)
{
    struct Case {
        const char* lost;
        bool wholePageProcess;
    };
    for (const Case& c : {Case{"render process", false}, Case{"page process", true}}) {
        SCOPED_TRACE(c.lost);
        auto view = std::make_unique<AssistantMarkdownMathView>(QStringLiteral("First $a$"));
        view->resize(480, view->height());
        view->show();
        LocalWebView* web = view->webView();
        ASSERT_NE(web, nullptr);
        ASSERT_TRUE(waitForMath(web, QStringLiteral("a")));
        const qint64 victim = c.wholePageProcess ? PageProcessConnection::processId() : web->renderProcessPid();
        ASSERT_GT(victim, 0);
        ::kill(pid_t(victim), SIGKILL);
        // The reply goes on streaming, piece by piece.
        QString reply = QStringLiteral("First $a$");
        for (const char* piece : {" then", " $b$", "\n\nand a tall display:\n\n$$\\sum_{i=1}^{n} \\frac{i}{2}$$"}) {
            reply += QString::fromUtf8(piece);
            view->setMarkdown(reply);
            QTest::qWait(50);
        }
        EXPECT_TRUE(waitForMath(web, QStringLiteral("a|b|\\sum_{i=1}^{n} \\frac{i}{2}")));
        const qint64 now = c.wholePageProcess ? PageProcessConnection::processId() : web->renderProcessPid();
        EXPECT_GT(now, 0);
        EXPECT_NE(now, victim);
        // The view's height follows the longer text, and the text is drawn.
        EXPECT_TRUE(QTest::qWaitFor([&] { return view->contentHeight() > 60; }, 20000)) << view->contentHeight();
        EXPECT_GT(drawnContent(web).opaquePixels(), 20);
    }
}
