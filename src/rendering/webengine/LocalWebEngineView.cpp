#include "rendering/webengine/LocalWebEngineView.h"

#include "rendering/webengine/LocalWebEnginePage.h"

#include <QGuiApplication>
#include <QOpenGLContext>
#include <QQuickWindow>

QT_BEGIN_NAMESPACE
// Qt GUI's own hooks for the context that every other context shares with (exported, declared in
// no public header; QOpenGLContext::globalShareContext reads the same).
Q_GUI_EXPORT void qt_gl_set_global_share_context(QOpenGLContext* context);
Q_GUI_EXPORT QOpenGLContext* qt_gl_global_share_context();
QT_END_NAMESPACE

namespace {

QOpenGLContext* placeholderShareContext = nullptr;

void dropPlaceholderShareContext()
{
    if (qt_gl_global_share_context() == placeholderShareContext)
        qt_gl_set_global_share_context(nullptr);
    delete placeholderShareContext;
    placeholderShareContext = nullptr;
}

// Runs once, before the first view: the module is loaded long after the application object.
void startEngine()
{
    static const bool started = [] {
        // The pages are small and mostly text: Qt Quick draws the engine's frames in software, and
        // with that scene graph the engine composites in software too, so nothing in the program
        // draws with OpenGL. Yet the engine asks the platform at start-up whether OpenGL may run
        // on threads, and on X11 the answer comes from a test context: the graphics driver (on a
        // machine without a GPU, Mesa's software rasterizer with LLVM, some 50 MB) would be loaded
        // for the rest of the run. The X11 platform settles its OpenGL support once, on that first
        // question, so it is asked here with OpenGL turned off; programs started later still get
        // the environment as it was.
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        if (QGuiApplication::platformName() == QLatin1String("xcb")) {
            const char* const variable = "QT_XCB_GL_INTEGRATION";
            const bool wasSet = qEnvironmentVariableIsSet(variable);
            const QByteArray was = qgetenv(variable);
            qputenv(variable, "none");
            (void)QOpenGLContext::supportsThreadedOpenGL();
            if (wasSet)
                qputenv(variable, was);
            else
                qunsetenv(variable);
        }
        // The engine's own start-up routine (QtWebEngineCore::initialize) would create the shared
        // OpenGL context that every other context shares with; the engine only reads that
        // context's format as it starts (to log it), so it gets one that is never created.
        if (!qt_gl_global_share_context()) {
            placeholderShareContext = new QOpenGLContext;
            qt_gl_set_global_share_context(placeholderShareContext);
            qAddPostRoutine(dropPlaceholderShareContext);
        }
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
