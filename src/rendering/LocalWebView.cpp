#include "rendering/LocalWebView.h"

#include "platform/DebugLog.h"
#include "rendering/LocalWebPage.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibrary>
#include <QVBoxLayout>
#include <QWidget>

#include <dlfcn.h>

namespace {

// The engine warns when it is loaded after the application object exists: it was written for
// programs that start it first. Here that is the point, and the module starts it itself.
QtMessageHandler previousHandler = nullptr;
void dropLateStartWarning(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type == QtWarningMsg && message.startsWith(QLatin1String("Qt WebEngine seems to be initialized from a plugin")))
        return;
    previousHandler(type, context, message);
}

LocalWebViewFactory loadFactory()
{
    LocalWebPage::prepareWebEngine();
    // Programs linked with the module (the tests) have it already.
    if (auto* linked = reinterpret_cast<LocalWebViewFactory>(::dlsym(RTLD_DEFAULT, ORBIQUELL_WEB_VIEW_FACTORY)))
        return linked;
    // Beside the other libraries: <prefix>/lib/orbiquell when installed, <build>/lib in the build.
    const QString appDir = QCoreApplication::applicationDirPath();
    const QStringList candidates{appDir + QStringLiteral("/../lib/orbiquell/" ORBIQUELL_WEB_MODULE_NAME),
                                 appDir + QStringLiteral("/../lib/" ORBIQUELL_WEB_MODULE_NAME),
                                 QStringLiteral(ORBIQUELL_BUILD_LIB_DIR "/" ORBIQUELL_WEB_MODULE_NAME)};
    for (const QString& candidate : candidates) {
        const QString path = QDir::cleanPath(candidate);
        if (!QFile::exists(path))
            continue;
        QLibrary module(path);
        previousHandler = qInstallMessageHandler(dropLateStartWarning);
        const bool loaded = module.load();
        qInstallMessageHandler(previousHandler);
        if (!loaded) {
            debugLog(QStringLiteral("LocalWebView: the web engine module did not load: ") + module.errorString());
            continue;
        }
        if (auto* factory = reinterpret_cast<LocalWebViewFactory>(module.resolve(ORBIQUELL_WEB_VIEW_FACTORY)))
            return factory;  // stays loaded for the rest of the run
        module.unload();
    }
    debugLog(QStringLiteral("LocalWebView: no web engine module, so pages stay empty"));
    return nullptr;
}

}  // namespace

LocalWebView* LocalWebView::create(QWidget* parent)
{
    static const LocalWebViewFactory factory = loadFactory();
    if (!factory)
        return nullptr;
    static const Host host{&LocalWebPage::isAllowedResource, &debugLog};
    return factory(parent, host);
}

LocalWebView* LocalWebView::createFilling(QWidget* owner)
{
    auto* layout = new QVBoxLayout(owner);
    layout->setContentsMargins(0, 0, 0, 0);
    LocalWebView* web = create(owner);
    if (!web)
        return nullptr;
    QWidget* view = web->widget();
    view->setContextMenuPolicy(Qt::NoContextMenu);
    view->setAttribute(Qt::WA_TranslucentBackground);
    owner->setFocusProxy(view);
    layout->addWidget(view);
    return web;
}

void LocalWebView::loadLocalHtml(const QString& html)
{
    loadHtml(LocalWebPage::withScriptPolicy(html), LocalWebPage::resourceBaseUrl());
}
