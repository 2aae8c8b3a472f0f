#include "services/WebAPI.h"

#include "platform/Endpoints.h"
#include "platform/ReplyCompleteness.h"
#include "services/HostedAuthClient.h"
#include "services/ReplyBounds.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QThread>
#include <QUuid>

#include <memory>

namespace WebAPI {

std::optional<QUrl> endpointURL(const QString& path)
{
    const QUrl url(Endpoints::webAPIBaseURL() + path, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return std::nullopt;
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("https") && scheme != QLatin1String("http"))
        return std::nullopt;
    return url;
}

QNetworkAccessManager& network()
{
    Q_ASSERT(QCoreApplication::instance());
    Q_ASSERT(QThread::currentThread() == QCoreApplication::instance()->thread());
    static QPointer<QNetworkAccessManager> manager;
    if (!manager)
        manager = new QNetworkAccessManager(QCoreApplication::instance());
    return *manager;
}

QNetworkRequest makeRequest(const QUrl& url, int timeoutMs)
{
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::PreferNetwork);
    request.setTransferTimeout(timeoutMs);
    return request;
}

void keepRedirectsOnOrigin(QNetworkRequest& request)
{
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
}

void setBearerToken(QNetworkRequest& request, const QString& idToken)
{
    request.setRawHeader("Authorization", "Bearer " + idToken.toUtf8());
    keepRedirectsOnOrigin(request);
}

Body jsonBody(const QJsonObject& object)
{
    return {"application/json", QJsonDocument(object).toJson(QJsonDocument::Compact)};
}

QString newBoundary()
{
    return QStringLiteral("Boundary-") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

QByteArray quotedFileName(const QString& fileName)
{
    // HTML's multipart encoding: the three bytes that could end the quoted name or the header
    // line are percent-encoded; every other byte goes as it is.
    QByteArray out;
    for (const char c : fileName.toUtf8()) {
        if (c == '"')
            out += "%22";
        else if (c == '\r')
            out += "%0D";
        else if (c == '\n')
            out += "%0A";
        else
            out += c;
    }
    return '"' + out + '"';
}

Body multipartBody(const QList<MultipartPart>& parts, const QString& boundary)
{
    const QByteArray crlf = "\r\n";
    const QByteArray b = boundary.toUtf8();
    QByteArray body;
    for (const MultipartPart& part : parts) {
        body += "--" + b + crlf;
        body += "Content-Disposition: form-data; name=\"" + part.name + '"';
        if (part.fileName)
            body += "; filename=" + quotedFileName(*part.fileName);
        body += crlf;
        if (!part.contentType.isEmpty())
            body += "Content-Type: " + part.contentType + crlf;
        body += crlf;
        body += part.data;
        body += crlf;
    }
    body += "--" + b + "--" + crlf;
    return {"multipart/form-data; boundary=" + b, body};
}

void requestIDToken(QObject* context,
                    std::function<void(std::optional<QString> token, NotSent why, QString description)> done)
{
    HostedAuthClient* auth = HostedAuthClient::shared();
    if (!auth || !auth->currentUser()) {
        done(std::nullopt, NotSent::noUser, {});
        return;
    }
    QPointer<QObject> guard(context);
    auth->idToken([guard, hadContext = context != nullptr, done = std::move(done)](
                      std::optional<QString> token, std::optional<AuthError> error) {
        if (hadContext && !guard)
            return;
        if (error)
            done(std::nullopt, NotSent::tokenError, error->description);
        else if (!token || token->isEmpty())
            done(std::nullopt, NotSent::noToken, {});
        else
            done(token, NotSent::noToken, {});
    });
}

QNetworkReply* start(const QByteArray& method, QNetworkRequest request, const std::optional<Body>& body)
{
    if (body)
        request.setHeader(QNetworkRequest::ContentTypeHeader, body->contentType);
    if (method == "GET")
        return network().get(request);
    if (method == "POST")
        return network().post(request, body ? body->bytes : QByteArray());
    return network().sendCustomRequest(request, method, body ? body->bytes : QByteArray());
}

void send(const Call& call, QObject* context, StartedCallback started, NotSentCallback notSent)
{
    QPointer<QObject> guard(context);
    const bool hadContext = context != nullptr;
    auto alive = [guard, hadContext] { return !hadContext || guard; };
    auto fail = [alive, notSent](NotSent why, const QString& description) {
        if (notSent && alive())
            notSent(why, description);
    };
    auto build = [call, alive, fail, started](std::optional<QString> token) {
        if (!alive())
            return;
        const std::optional<QUrl> url = endpointURL(call.path);
        if (!url) {
            fail(NotSent::invalidAddress, {});
            return;
        }
        QNetworkRequest request = makeRequest(*url, call.timeoutMs);
        if (token)
            setBearerToken(request, *token);
        QNetworkReply* reply = start(call.method, request, call.body);
        if (started)
            started(reply);
        else
            QObject::connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
    };
    if (!call.authenticated) {
        build(std::nullopt);
        return;
    }
    requestIDToken(context, [build, fail](std::optional<QString> token, NotSent why, QString description) {
        if (token)
            build(token);
        else
            fail(why, description);
    });
}

std::optional<QString> transportError(QNetworkReply* reply, qint64 bodyBytes)
{
    // Error codes below 200 (connection, time-out, proxy) and 3xx (protocol) are failures of
    // the exchange itself; 2xx and 4xx codes only restate an HTTP status that did arrive, and so
    // does the protocol code that Qt gives a plain 400 Bad Request.
    const int code = reply->error();
    const bool statusError = (code >= 201 && code <= 299) || (code >= 401 && code <= 499)
        || code == QNetworkReply::ProtocolInvalidOperationError;
    const bool hasStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
    if (code != QNetworkReply::NoError && !(statusError && hasStatus))
        return reply->errorString();
    if (replyBodyWasCut(reply, bodyBytes))
        return QStringLiteral("Connection closed before the whole reply arrived");
    return std::nullopt;
}

namespace {

// The response of a finished reply whose body so far is `body`: the rest still unread is added.
Response finishedResponse(QNetworkReply* reply, QByteArray body)
{
    Response response;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid())
        response.status = status.toInt();
    // An aborted reply is closed; reading it would only warn.
    if (reply->isOpen())
        body += reply->readAll();
    response.body = std::move(body);
    response.transportError = transportError(reply, response.body.size());
    return response;
}

}  // namespace

Response readResponse(QNetworkReply* reply) { return finishedResponse(reply, {}); }

void limitReadAhead(QNetworkReply* reply)
{
    // A transfer takes the limit only once it has started, which for a request with a body is on
    // the event loop's next turn: so the limit is set after that, still before any byte of the
    // answer can arrive. A followed redirect starts a new transfer, which knows nothing of the
    // limit: it is set again when the headers of each answer arrive.
    const auto limit = [reply] { reply->setReadBufferSize(ReplyBounds::readAheadBytes); };
    QMetaObject::invokeMethod(reply, limit, Qt::QueuedConnection);
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, limit);
}

void onFinished(QNetworkReply* reply, QObject* context, std::function<void(const Response&)> done,
                std::optional<qint64> maxBodyBytes)
{
    struct Read {
        QByteArray body;
        bool tooLarge = false;
    };
    auto read = std::make_shared<Read>();
    if (maxBodyBytes) {
        // Read as the bytes arrive, the transfer held to the reading, and checked against the
        // announced length too: no more than the bound plus the read-ahead is ever held, however
        // fast the peer sends and however busy this thread is.
        limitReadAhead(reply);
        const auto cut = [reply, read] {
            read->tooLarge = true;
            reply->abort();
        };
        QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, read, cut, max = *maxBodyBytes] {
            if (read->tooLarge)
                return;
            read->body += reply->read(max + 1 - read->body.size());
            if (read->body.size() > max)
                cut();
        });
        // The announced length is known with the headers, before any byte of the body.
        QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, read, cut, max = *maxBodyBytes] {
            const QVariant announced = reply->header(QNetworkRequest::ContentLengthHeader);
            if (!read->tooLarge && announced.isValid() && announced.toLongLong() > max)
                cut();
        });
    }
    // The reply goes whether or not `context` is still there to hear about it.
    QObject::connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
    QObject::connect(reply, &QNetworkReply::finished, context ? context : reply,
                     [reply, read, maxBodyBytes, done = std::move(done)] {
                         Response response;
                         if (!read->tooLarge)
                             response = finishedResponse(reply, std::move(read->body));
                         if (read->tooLarge || (maxBodyBytes && response.body.size() > *maxBodyBytes)) {
                             response = Response();
                             response.transportError = QStringLiteral("Reply larger than %1 bytes").arg(*maxBodyBytes);
                         }
                         done(response);
                     });
}

}  // namespace WebAPI
