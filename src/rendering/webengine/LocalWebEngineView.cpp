#include "rendering/webengine/LocalWebEngineView.h"

#include "rendering/webengine/LocalWebEnginePage.h"

#include <QOpenGLContext>
#include <QQuickWindow>

// The engine's own start-up routine (exported by the engine, declared in no public header): it
// makes the shared graphics context the engine expects when a program starts it first thing.
namespace QtWebEngineCore {
Q_DECL_IMPORT void initialize();
}

namespace {

// Runs once, before the first view: the module is loaded long after the application object.
void startEngine()
{
    static const bool started = [] {
        // The pages are small and mostly text: Qt Quick draws the engine's frames in software,
        // so no graphics driver is loaded for them.
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        if (!QOpenGLContext::globalShareContext())
            QtWebEngineCore::initialize();
        return true;
    }();
    (void)started;
}

}  // namespace

LocalWebEngineView::LocalWebEngineView(const LocalWebView::Host& host, QWidget* parent) : QWebEngineView(parent)
{
    page_ = new LocalWebEnginePage(host, this);
    setPage(page_);
    connect(page_, &QWebEnginePage::loadFinished, this, [this](bool ok) {
        if (onLoadFinished)
            onLoadFinished(ok);
    });
    connect(page_, &QWebEnginePage::renderProcessTerminated, this, [this](QWebEnginePage::RenderProcessTerminationStatus status) {
        if (status != QWebEnginePage::NormalTerminationStatus && onRenderProcessLost)
            onRenderProcessLost();
    });
}

QWebEnginePage* LocalWebEngineView::page() { return page_; }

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

void LocalWebEngineView::exposeBridge(QObject* bridge) { page_->exposeBridge(bridge); }

qint64 LocalWebEngineView::renderProcessPid() const { return page_->renderProcessPid(); }

void LocalWebEngineView::loadHtml(const QString& html, const QUrl& baseUrl) { page_->loadLocalHtml(html, baseUrl); }

extern "C" Q_DECL_EXPORT LocalWebView* orbiquellCreateLocalWebView(QWidget* parent, const LocalWebView::Host& host)
{
    startEngine();
    return new LocalWebEngineView(host, parent);
}
