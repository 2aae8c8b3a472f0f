#pragma once

#include "rendering/webengine/LocalWebEnginePage.h"

#include <QVariant>
#include <QWebEngineView>

#include <functional>
#include <memory>

// One of the program's pages in the page process: the web engine's view with a
// LocalWebEnginePage, a top-level window of the offscreen platform whose frames go to the
// program.
class LocalWebEngineView : public QWebEngineView {
    Q_OBJECT
public:
    using ScriptResult = std::function<void(const QVariant&)>;

    LocalWebEngineView(const PageRules& rules);
    // The page ends after this view's own parts: whatever it reports while it ends (answers of
    // scripts still running, a last load result) is dropped.
    ~LocalWebEngineView() override;

    LocalWebEnginePage* localPage() const { return page_; }
    void loadHtml(const QString& html, const QUrl& baseUrl) { page_->loadLocalHtml(html, baseUrl); }
    void runJavaScript(const QString& script, ScriptResult result);

    // Called when a load ends, with its success.
    std::function<void(bool ok)> onLoadFinished;
    // Called when the page's render process ended by a crash or a kill (not a normal end).
    std::function<void()> onRenderProcessLost;

private:
    LocalWebEnginePage* page_;
    // False once the view is ending; shared with the answers of scripts still running.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
