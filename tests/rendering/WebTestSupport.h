#pragma once

#include "FakeHttpServer.h"
#include "rendering/LocalWebView.h"

#include <QImage>
#include <QStringList>
#include <QVariant>
#include <QWidget>
#include <QtTest/QTest>

#include <memory>
#include <string>

// Runs a script in the page and waits for its result (an invalid QVariant on time-out).
inline QVariant evaluate(LocalWebView* view, const QString& script, int timeoutMs = 20000)
{
    // The answer may arrive after the wait gave up (a loaded machine): it must not write into
    // this frame then, so it goes to state the callback shares.
    struct Answer {
        bool done = false;
        QVariant value;
    };
    auto answer = std::make_shared<Answer>();
    view->runJavaScript(script, [answer](const QVariant& value) {
        answer->value = value;
        answer->done = true;
    });
    (void)QTest::qWaitFor([&] { return answer->done; }, timeoutMs);
    return answer->value;
}

// Polls a script until it yields true.
inline bool waitForScript(LocalWebView* view, const QString& script, int timeoutMs = 20000)
{
    return QTest::qWaitFor([&] { return evaluate(view, script, 2000).toBool(); }, timeoutMs);
}

// The widget where a user's clicks and wheel turns on a view's page land: the end of the view
// widget's focus proxies when it hands its input on to one, else the view's widget itself.
inline QWidget* pageSurface(LocalWebView* view)
{
    QWidget* surface = view->widget();
    while (surface->focusProxy())
        surface = surface->focusProxy();
    return surface;
}

// The addresses the page was loaded from, as the page knows them: its own, those of its script and
// style sheet files, and those of every resource it fetched over the network (the engine lists no
// local files there).
inline QStringList loadedAddresses(LocalWebView* view)
{
    return evaluate(view, QStringLiteral("[location.href].concat("
                                         "Array.from(document.querySelectorAll('script[src], link[href]'))"
                                         ".map(function (e) { return e.src || e.href; }), "
                                         "performance.getEntriesByType('resource').map(function (e) { return e.name; }))"))
        .toStringList();
}

// Those of `addresses` that are not on this machine.
inline QStringList outsideAddresses(const QStringList& addresses)
{
    QStringList outside;
    for (const QString& address : addresses) {
        const QString scheme = QUrl(address).scheme();
        if (scheme != QLatin1String("file") && scheme != QLatin1String("data") && scheme != QLatin1String("qrc")
            && scheme != QLatin1String("about") && scheme != QLatin1String("blob"))
            outside.append(address);
    }
    return outside;
}

// The targets `server` was asked for, for a failure message.
inline std::string requestedTargets(const FakeHttpServer& server)
{
    QStringList targets;
    for (const RecordedRequest& request : server.requests())
        targets.append(QString::fromLatin1(request.method + ' ' + request.target));
    return targets.join(QStringLiteral(", ")).toStdString();
}

// A view's page as its widget draws it, with its transparency.
struct DrawnPage {
    int alphaAt(QPoint spot) const { return image.pixelColor(spot).alpha(); }
    int opaquePixels() const
    {
        int count = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                count += qAlpha(image.pixel(x, y)) > 128 ? 1 : 0;
        return count;
    }
    QImage image;
};

inline DrawnPage drawnPage(LocalWebView* view) { return {view->widget()->grab().toImage().convertToFormat(QImage::Format_ARGB32)}; }

// The page as shown once it has drawn its content (what is drawn follows the page a moment later).
inline DrawnPage drawnContent(LocalWebView* view, int timeoutMs = 20000)
{
    DrawnPage drawn;
    (void)QTest::qWaitFor([&] { return (drawn = drawnPage(view)).opaquePixels() > 20; }, timeoutMs);
    return drawn;
}
