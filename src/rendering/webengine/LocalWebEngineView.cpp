#include "rendering/webengine/LocalWebEngineView.h"

LocalWebEngineView::LocalWebEngineView(const PageRules& rules)
{
    page_ = new LocalWebEnginePage(rules, this);
    setPage(page_);
    setAttribute(Qt::WA_TranslucentBackground);
    setContextMenuPolicy(Qt::NoContextMenu);
    connect(page_, &QWebEnginePage::loadFinished, this, [this](bool ok) {
        if (onLoadFinished)
            onLoadFinished(ok);
    });
    connect(page_, &QWebEnginePage::renderProcessTerminated, this, [this](QWebEnginePage::RenderProcessTerminationStatus status) {
        if (status != QWebEnginePage::NormalTerminationStatus && onRenderProcessLost)
            onRenderProcessLost();
    });
}

LocalWebEngineView::~LocalWebEngineView()
{
    *alive_ = false;
    disconnect(page_, nullptr, this, nullptr);
}

void LocalWebEngineView::runJavaScript(const QString& script, ScriptResult result)
{
    // The engine answers every script still running when its page ends, during the page's
    // destructor: by then the caller may be half destroyed itself.
    if (result)
        page_->runJavaScript(script, [alive = alive_, result = std::move(result)](const QVariant& value) {
            if (*alive)
                result(value);
        });
    else
        page_->runJavaScript(script);
}
