#include "rendering/LocalWebPage.h"

#include "platform/AppInfo.h"
#include "platform/DebugLog.h"

#include <QDir>
#include <QFile>
#include <QWebChannel>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>

LocalWebPage::LocalWebPage(QObject* parent) : QWebEnginePage(parent)
{
    setBackgroundColor(Qt::transparent);
    setUrlRequestInterceptor(new LocalResourceGuard(this));
    auto* s = settings();
    s->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    s->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, true);  // the shipped scripts
    s->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    s->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, false);
    s->setAttribute(QWebEngineSettings::PluginsEnabled, false);
    s->setAttribute(QWebEngineSettings::NavigateOnDropEnabled, false);
    s->setAttribute(QWebEngineSettings::ErrorPageEnabled, false);
}

QUrl LocalWebPage::resourceBaseUrl()
{
    QString dir = QDir(AppInfo::resourceDir()).absolutePath();
    if (!dir.endsWith(QLatin1Char('/')))
        dir += QLatin1Char('/');
    return QUrl::fromLocalFile(dir);
}

bool LocalWebPage::isAllowedResource(const QUrl& url)
{
    const QString scheme = url.scheme();
    if (scheme == QLatin1String("data") || scheme == QLatin1String("qrc") || url.toString() == QLatin1String("about:blank"))
        return true;
    if (!url.isLocalFile())
        return false;
    // Only files inside the resource folder; ".." segments are resolved before the comparison.
    const QString path = QDir::cleanPath(url.toLocalFile());
    const QString root = QDir::cleanPath(QDir(AppInfo::resourceDir()).absolutePath());
    return path == root || path.startsWith(root + QLatin1Char('/'));
}

QString LocalWebPage::readTemplate(const QString& name)
{
    QFile file(AppInfo::resourceDir() + QLatin1Char('/') + name);
    if (!file.open(QIODevice::ReadOnly)) {
        debugLog(QStringLiteral("LocalWebPage: page template missing: ") + name);
        return {};
    }
    return QString::fromUtf8(file.readAll());
}

void LocalWebPage::loadLocalHtml(const QString& html)
{
    expectingLoad_ = true;
    setHtml(html, resourceBaseUrl());
}

void LocalWebPage::exposeBridge(QObject* bridge)
{
    QFile script(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    if (script.open(QIODevice::ReadOnly)) {
        QWebEngineScript channelScript;
        channelScript.setName(QStringLiteral("qwebchannel"));
        channelScript.setSourceCode(QString::fromUtf8(script.readAll()));
        channelScript.setInjectionPoint(QWebEngineScript::DocumentCreation);
        channelScript.setWorldId(QWebEngineScript::MainWorld);
        channelScript.setRunsOnSubFrames(false);
        scripts().insert(channelScript);
    } else {
        debugLog(QStringLiteral("LocalWebPage: web channel script missing"));
    }
    auto* channel = new QWebChannel(this);
    channel->registerObject(QStringLiteral("bridge"), bridge);
    setWebChannel(channel);
}

bool LocalWebPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame)
{
    Q_UNUSED(type);
    // The page's own load is the only navigation; links and scripts cannot take it elsewhere.
    if (isMainFrame && expectingLoad_) {
        expectingLoad_ = false;
        return true;
    }
    debugLog(QStringLiteral("LocalWebPage: refused navigation to ") + url.scheme() + QStringLiteral(":"));
    return false;
}

QWebEnginePage* LocalWebPage::createWindow(WebWindowType) { return nullptr; }

void LocalResourceGuard::interceptRequest(QWebEngineUrlRequestInfo& info)
{
    if (!LocalWebPage::isAllowedResource(info.requestUrl())) {
        debugLog(QStringLiteral("LocalWebPage: blocked a request to ") + info.requestUrl().scheme() + QStringLiteral(":"));
        info.block(true);
    }
}
