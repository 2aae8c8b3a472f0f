#pragma once

#include "rendering/LocalWebView.h"

#include <QWebEnginePage>
#include <QWebEngineUrlRequestInterceptor>

// The web engine's page behind every LocalWebView (see LocalWebPage for what a page may do):
// only local resources, only the template's own scripts, no navigation but its own load, no
// windows, a transparent background.
class LocalWebEnginePage : public QWebEnginePage {
    Q_OBJECT
public:
    LocalWebEnginePage(const LocalWebView::Host& host, QObject* parent = nullptr);

    // Loads `html` (already carrying its script policy) at `baseUrl`.
    void loadLocalHtml(const QString& html, const QUrl& baseUrl);

    void exposeBridge(QObject* bridge);

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
    QWebEnginePage* createWindow(WebWindowType type) override;

private:
    const LocalWebView::Host& host_;
    bool expectingLoad_ = false;
};

// Blocks every request of a page that is not one of the app's local resources.
class LocalResourceGuard : public QWebEngineUrlRequestInterceptor {
    Q_OBJECT
public:
    LocalResourceGuard(const LocalWebView::Host& host, QObject* parent) : QWebEngineUrlRequestInterceptor(parent), host_(host) {}
    void interceptRequest(QWebEngineUrlRequestInfo& info) override;

private:
    const LocalWebView::Host& host_;
};
