#include "rendering/webengine/LocalWebEnginePage.h"

#include "rendering/PageHostProtocol.h"

#include <QColor>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QWebChannel>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>

LocalWebEnginePage::LocalWebEnginePage(const PageRules& rules, QObject* parent) : QWebEnginePage(parent), rules_(rules)
{
    setBackgroundColor(Qt::transparent);
    setUrlRequestInterceptor(new LocalResourceGuard(rules_, this));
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

void LocalWebEnginePage::exposeBridge(QObject* relay, const QStringList& methods)
{
    QFile script(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    if (!script.open(QIODevice::ReadOnly)) {
        rules_.log(QStringLiteral("LocalWebPage: web channel script missing"));
        return;
    }
    // The page sees the usual channel with one object, "bridge", whose methods are those of the
    // program's object; each call travels through the relay.
    const QString standIn = QStringLiteral(
        "(function () {"
        "  var Channel = window.QWebChannel, methods = %1;"
        "  window.QWebChannel = function (transport, ready) {"
        "    return new Channel(transport, function (channel) {"
        "      var relay = channel.objects.relay, bridge = {};"
        "      methods.forEach(function (name) {"
        "        bridge[name] = function () { relay.call(name, Array.prototype.slice.call(arguments)); };"
        "      });"
        "      channel.objects = {bridge: bridge};"
        "      if (ready) ready(channel);"
        "    });"
        "  };"
        "})();")
                                .arg(QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(methods)).toJson(QJsonDocument::Compact)));
    QWebEngineScript channelScript;
    channelScript.setName(QStringLiteral("qwebchannel"));
    channelScript.setSourceCode(QString::fromUtf8(script.readAll()) + QLatin1Char('\n') + standIn);
    channelScript.setInjectionPoint(QWebEngineScript::DocumentCreation);
    channelScript.setWorldId(QWebEngineScript::MainWorld);
    channelScript.setRunsOnSubFrames(false);
    scripts().insert(channelScript);
    auto* channel = new QWebChannel(this);
    channel->registerObject(QStringLiteral("relay"), relay);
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
    rules_.log(QStringLiteral("LocalWebPage: refused navigation to ") + url.scheme() + QStringLiteral(":"));
    return false;
}

QWebEnginePage* LocalWebEnginePage::createWindow(WebWindowType) { return nullptr; }

void LocalResourceGuard::interceptRequest(QWebEngineUrlRequestInfo& info)
{
    if (!PageHostProtocol::isAllowedResourceUnder(info.requestUrl(), rules_.resourceRoot)) {
        rules_.log(QStringLiteral("LocalWebPage: blocked a request to ") + info.requestUrl().scheme() + QStringLiteral(":"));
        info.block(true);
    }
}
