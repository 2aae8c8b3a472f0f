#pragma once

#include <QStringList>
#include <QWebEnginePage>
#include <QWebEngineUrlRequestInterceptor>

#include <functional>

// What a page needs of its process: the folder it may load files from, and the log.
struct PageRules {
    QString resourceRoot;
    std::function<void(const QString&)> log;
};

// The web engine's page behind every LocalWebView (see LocalWebPage for what a page may do):
// only local resources, only the template's own scripts, no navigation but its own load, no
// windows, a transparent background.
class LocalWebEnginePage : public QWebEnginePage {
    Q_OBJECT
public:
    LocalWebEnginePage(const PageRules& rules, QObject* parent = nullptr);

    // Loads `html` (already carrying its script policy) at `baseUrl`.
    void loadLocalHtml(const QString& html, const QUrl& baseUrl);

    // Gives the page's scripts a web channel whose object "bridge" has `methods`, each of which
    // calls relay.call(name, arguments) (the channel script is injected before any page script
    // runs).
    void exposeBridge(QObject* relay, const QStringList& methods);

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
    QWebEnginePage* createWindow(WebWindowType type) override;

private:
    const PageRules& rules_;
    bool expectingLoad_ = false;
};

// Blocks every request of a page that is not one of the app's local resources.
class LocalResourceGuard : public QWebEngineUrlRequestInterceptor {
    Q_OBJECT
public:
    LocalResourceGuard(const PageRules& rules, QObject* parent) : QWebEngineUrlRequestInterceptor(parent), rules_(rules) {}
    void interceptRequest(QWebEngineUrlRequestInfo& info) override;

private:
    const PageRules& rules_;
};
