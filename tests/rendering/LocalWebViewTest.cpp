// The app's views over the web engine, as their owners use them.
#include "rendering/LocalWebView.h"

#include <QWidget>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <memory>

// An owner closed while its page still works on a script (a reply view closed while its math is
// typeset): the answer the engine gives as the page ends never reaches the half-destroyed owner.
TEST(LocalWebView, AnOwnerEndedWhileAScriptRunsGetsNoAnswer)
{
    auto owner = std::make_unique<QWidget>();
    LocalWebView* view = LocalWebView::create(owner.get());
    ASSERT_NE(view, nullptr);
    bool loaded = false;
    view->onLoadFinished = [&](bool ok) { loaded = ok; };
    view->loadLocalHtml(QStringLiteral("<html><body><p id=\"content\">page</p></body></html>"));
    owner->resize(200, 100);
    owner->show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return loaded; }, 30000));

    auto answers = std::make_shared<int>(0);
    view->runJavaScript(QStringLiteral("(function () { var end = Date.now() + 1500; while (Date.now() < end) {} return true; })()"),
                        [answers](const QVariant&) { ++*answers; });
    view->runJavaScript(QStringLiteral("document.getElementById('content').textContent"),
                        [answers](const QVariant&) { ++*answers; });
    owner.reset();
    QTest::qWait(2500);
    EXPECT_EQ(*answers, 0);
}
