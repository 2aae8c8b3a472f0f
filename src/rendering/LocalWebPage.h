#pragma once

#include <QColor>
#include <QString>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineUrlRequestInterceptor>

// A web page that shows one of the app's own HTML templates and nothing else: it loads only files
// under the app's resource folder (plus data: and the engine's qrc: scripts), runs only the
// template's own scripts, refuses every navigation away from the loaded page, opens no windows,
// and has a transparent background.
class LocalWebPage : public QWebEnginePage {
    Q_OBJECT
public:
    explicit LocalWebPage(QObject* parent = nullptr);

    // Process-wide settings of the web engine behind every page: no peer-to-peer (WebRTC) traffic,
    // and no browser sandbox when running as root (the engine refuses to start otherwise; the
    // pages hold only local files). Takes effect only before the engine starts, so the program
    // calls it first thing; every page's constructor calls it too. Main thread.
    static void prepareWebEngine();

    // Loads `html` with the resource folder as base URL, so relative paths such as
    // "mathjax/tex-mml-svg.js" resolve to the shipped files. Scripts may come only from the
    // resource folder or be the template's own inline scripts (allowed by their hashes), so
    // markup that reaches the page later (an attribute handler, a "javascript:" link) never runs.
    void loadLocalHtml(const QString& html);

    // `html` with the script policy described above placed first in its head.
    static QString withScriptPolicy(const QString& html);

    // The text of a page template in the resource folder ("" and a log line when missing).
    static QString readTemplate(const QString& name);

    // Base URL of the pages: the resource folder as a file URL ending in "/".
    static QUrl resourceBaseUrl();

    // Whether the page may fetch `url`: local resources only.
    static bool isAllowedResource(const QUrl& url);

    // Makes the page's "bridge" object reachable from its scripts through a web channel (the
    // channel script is injected before any page script runs).
    void exposeBridge(QObject* bridge);

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
    QWebEnginePage* createWindow(WebWindowType type) override;

private:
    bool expectingLoad_ = false;
};

// Blocks every request of a page that is not one of the app's local resources.
class LocalResourceGuard : public QWebEngineUrlRequestInterceptor {
    Q_OBJECT
public:
    using QWebEngineUrlRequestInterceptor::QWebEngineUrlRequestInterceptor;
    void interceptRequest(QWebEngineUrlRequestInfo& info) override;
};
