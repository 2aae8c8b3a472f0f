#pragma once

#include <QVariant>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestInfo>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineView>
#include <QtTest/QTest>

#include <memory>
#include <mutex>

// Runs a script in the page and waits for its result (an invalid QVariant on time-out).
inline QVariant evaluate(QWebEnginePage* page, const QString& script, int timeoutMs = 10000)
{
    // The answer may arrive after the wait gave up (a loaded machine): it must not write into
    // this frame then, so it goes to state the callback shares.
    struct Answer {
        bool done = false;
        QVariant value;
    };
    auto answer = std::make_shared<Answer>();
    page->runJavaScript(script, [answer](const QVariant& value) {
        answer->value = value;
        answer->done = true;
    });
    (void)QTest::qWaitFor([&] { return answer->done; }, timeoutMs);
    return answer->value;
}

// The widget a view's page is drawn into, where a user's clicks and wheel turns land (the end of
// the view's focus proxies); null until the page's render process has drawn.
inline QWidget* pageSurface(QWidget* view)
{
    QWidget* surface = view;
    while (surface->focusProxy())
        surface = surface->focusProxy();
    return surface == view || qobject_cast<QWebEngineView*>(surface) ? nullptr : surface;
}

// Polls a script until it yields true.
inline bool waitForScript(QWebEnginePage* page, const QString& script, int timeoutMs = 20000)
{
    return QTest::qWaitFor([&] { return evaluate(page, script, 2000).toBool(); }, timeoutMs);
}

// Records every request the engine makes that does not stay on this machine.
class OutsideRequestRecorder : public QWebEngineUrlRequestInterceptor {
public:
    void interceptRequest(QWebEngineUrlRequestInfo& info) override
    {
        const QUrl url = info.requestUrl();
        const QString scheme = url.scheme();
        const bool local = url.isLocalFile() || scheme == QLatin1String("data") || scheme == QLatin1String("qrc")
                           || scheme == QLatin1String("about") || scheme == QLatin1String("blob");
        std::lock_guard lock(mutex_);
        if (!local)
            outside_.append(url.toString());
        ++seen_;
    }
    QStringList outside() const
    {
        std::lock_guard lock(mutex_);
        return outside_;
    }
    int seen() const
    {
        std::lock_guard lock(mutex_);
        return seen_;
    }

private:
    mutable std::mutex mutex_;
    QStringList outside_;
    int seen_ = 0;
};
