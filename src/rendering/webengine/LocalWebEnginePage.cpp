#include "rendering/webengine/LocalWebEnginePage.h"

#include <QColor>
#include <QFile>
#include <QWebChannel>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>

LocalWebEnginePage::LocalWebEnginePage(const LocalWebView::Host& host, QObject* parent) : QWebEnginePage(parent), host_(host)
{
    setBackgroundColor(Qt::transparent);
    setUrlRequestInterceptor(new LocalResourceGuard(host_, this));
    auto* s = settings();
    s->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    s->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, true);  // the shipped scripts
    s->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    s->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, false);
    s->setAttribute(QWebEngineSettings::PluginsEnabled, false);
    s->setAttribute(QWebEngineSettings::NavigateOnDropEnabled, false);
    s->setAttribute(QWebEngineSettings::ErrorPageEnabled, false);
    s->setAttribute(QWebEngineSettings::WebRTCPublicInterfacesOnly, true);

    // The engine's UDP policy leaves a TCP relay open to a page's peer connection; a page of the
    // app has no use for one, so the constructors are gone before any page script runs, in
    // every frame.
    QWebEngineScript noPeerConnections;
    noPeerConnections.setName(QStringLiteral("noPeerConnections"));
    noPeerConnections.setSourceCode(QStringLiteral(
        "(function () {"
        "  ['RTCPeerConnection', 'webkitRTCPeerConnection', 'RTCDataChannel', 'RTCIceTransport',"
        "   'RTCDtlsTransport', 'RTCSctpTransport', 'RTCRtpSender', 'RTCRtpReceiver'].forEach(function (name) {"
        "    try { Object.defineProperty(window, name, {value: undefined, writable: false, configurable: false}); }"
        "    catch (e) {}"
        "  });"
        "})();"));
    noPeerConnections.setInjectionPoint(QWebEngineScript::DocumentCreation);
    noPeerConnections.setWorldId(QWebEngineScript::MainWorld);
    noPeerConnections.setRunsOnSubFrames(true);
    scripts().insert(noPeerConnections);
}

void LocalWebEnginePage::loadLocalHtml(const QString& html, const QUrl& baseUrl)
{
    expectingLoad_ = true;
    setHtml(html, baseUrl);
}

void LocalWebEnginePage::exposeBridge(QObject* bridge)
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
        host_.log(QStringLiteral("LocalWebPage: web channel script missing"));
    }
    auto* channel = new QWebChannel(this);
    channel->registerObject(QStringLiteral("bridge"), bridge);
    setWebChannel(channel);
}

bool LocalWebEnginePage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame)
{
    Q_UNUSED(type);
    // The page's own load is the only navigation; links and scripts cannot take it elsewhere.
    if (isMainFrame && expectingLoad_) {
        expectingLoad_ = false;
        return true;
    }
    host_.log(QStringLiteral("LocalWebPage: refused navigation to ") + url.scheme() + QStringLiteral(":"));
    return false;
}

QWebEnginePage* LocalWebEnginePage::createWindow(WebWindowType) { return nullptr; }

void LocalResourceGuard::interceptRequest(QWebEngineUrlRequestInfo& info)
{
    if (!host_.isAllowedResource(info.requestUrl())) {
        host_.log(QStringLiteral("LocalWebPage: blocked a request to ") + info.requestUrl().scheme() + QStringLiteral(":"));
        info.block(true);
    }
}
