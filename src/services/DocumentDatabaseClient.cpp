/*
 * Fetches one document with a GET and turns its typed JSON values into plain Qt values.
 * getDocument first asks for an ID token when a user is signed in, send issues the request, and
 * its finished handler maps the reply to a snapshot or an error. documentValue and documentFields
 * call each other, so nested maps and arrays are unpacked level by level.
 */
#include "services/DocumentDatabaseClient.h"

#include "platform/Endpoints.h"
#include "services/RestAuthClient.h"
#include "services/WebAPI.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>

#include <limits>

namespace {
constexpr int requestTimeoutMs = 30000;
}

// The member's name carries the type, and the first name found in the order below decides:
// {"integerValue": "42"} becomes the qint64 42.
QVariant documentValue(const QJsonObject& v)
{
    if (v.contains(QStringLiteral("stringValue")))
        return v.value(QStringLiteral("stringValue")).toString();
    if (v.contains(QStringLiteral("integerValue"))) {
        // 64-bit integers come as text so that no precision is lost on the way.
        const QJsonValue raw = v.value(QStringLiteral("integerValue"));
        bool ok = false;
        // Text that is not a whole 64-bit number leaves ok false and gives an invalid value;
        // "9223372036854775808" is one too large. A plain JSON number is accepted as well.
        const qint64 n = raw.isString() ? raw.toString().toLongLong(&ok) : 0;
        if (raw.isDouble())
            return QVariant::fromValue<qint64>(raw.toInteger());
        return ok ? QVariant::fromValue<qint64>(n) : QVariant();
    }
    if (v.contains(QStringLiteral("doubleValue"))) {
        const QJsonValue raw = v.value(QStringLiteral("doubleValue"));
        if (raw.isDouble())
            return raw.toDouble();
        // Non-finite values come as text.
        const QString s = raw.toString();
        if (s == QLatin1String("NaN"))
            return std::numeric_limits<double>::quiet_NaN();
        if (s == QLatin1String("Infinity"))
            return std::numeric_limits<double>::infinity();
        if (s == QLatin1String("-Infinity"))
            return -std::numeric_limits<double>::infinity();
        return QVariant();
    }
    if (v.contains(QStringLiteral("booleanValue")))
        return v.value(QStringLiteral("booleanValue")).toBool();
    if (v.contains(QStringLiteral("timestampValue"))) {
        // An offset in the text is honoured and then converted: 14:00+02:00 becomes 12:00 UTC.
        QDateTime t = QDateTime::fromString(v.value(QStringLiteral("timestampValue")).toString(), Qt::ISODateWithMs);
        return t.isValid() ? QVariant(t.toUTC()) : QVariant();
    }
    // Absent inner objects read as empty ones, so a map without "fields" is an empty map and not
    // an invalid value.
    if (v.contains(QStringLiteral("mapValue")))
        return documentFields(v.value(QStringLiteral("mapValue")).toObject().value(QStringLiteral("fields")).toObject());
    if (v.contains(QStringLiteral("arrayValue"))) {
        QVariantList list;
        const QJsonArray values = v.value(QStringLiteral("arrayValue")).toObject().value(QStringLiteral("values")).toArray();
        // An unreadable item stays in the list as an invalid QVariant, so the positions of the
        // others do not shift.
        for (const QJsonValue& item : values)
            list.append(documentValue(item.toObject()));
        return list;
    }
    // This QVariant is valid and holds a null pointer, which keeps a stored null apart from the
    // invalid value returned for unknown types.
    if (v.contains(QStringLiteral("nullValue")))
        return QVariant::fromValue(nullptr);
    if (v.contains(QStringLiteral("bytesValue")))
        return QByteArray::fromBase64(v.value(QStringLiteral("bytesValue")).toString().toLatin1());
    if (v.contains(QStringLiteral("referenceValue")))
        return v.value(QStringLiteral("referenceValue")).toString();
    if (v.contains(QStringLiteral("geoPointValue"))) {
        const QJsonObject p = v.value(QStringLiteral("geoPointValue")).toObject();
        return QVariantMap{{QStringLiteral("latitude"), p.value(QStringLiteral("latitude")).toDouble()},
                           {QStringLiteral("longitude"), p.value(QStringLiteral("longitude")).toDouble()}};
    }
    return QVariant();
}

QVariantMap documentFields(const QJsonObject& fields)
{
    QVariantMap out;
    // A field whose value cannot be read keeps its key with an invalid QVariant, so contains() is
    // true for it and callers must still check the value.
    for (auto it = fields.begin(); it != fields.end(); ++it)
        out.insert(it.key(), documentValue(it.value().toObject()));
    return out;
}

DocumentDatabaseClient& DocumentDatabaseClient::shared()
{
    // Never deleted, so its destructor does not run during static destruction, when the Qt
    // application object may already be gone.
    static auto* client = new DocumentDatabaseClient;
    return *client;
}

DocumentDatabaseClient::DocumentDatabaseClient(QObject* parent)
    : QObject(parent)
    , network_(new QNetworkAccessManager(this))
{
}

void DocumentDatabaseClient::getDocument(const QString& collection, const QString& documentId, DocumentCallback completion)
{
    HostedAuthClient* auth = HostedAuthClient::shared();
    // Without a signed-in user the request goes out at once with the API key alone, rather than
    // failing here.
    if (!auth || !auth->currentUser()) {
        send(collection, documentId, std::nullopt, std::move(completion));
        return;
    }
    QPointer<DocumentDatabaseClient> self(this);
    // The token may arrive after the client is gone; self guards the call to send, and the
    // completion is then not run.
    auth->idToken([self, collection, documentId, completion](std::optional<QString> token, std::optional<AuthError> error) {
        if (!self)
            return;
        if (error) {
            // A failed token fetch ends the call; there is no second try without a token.
            completion(std::nullopt, error);
            return;
        }
        self->send(collection, documentId, token, completion);
    });
}

void DocumentDatabaseClient::send(const QString& collection, const QString& documentId,
                                  const std::optional<QString>& idToken, DocumentCallback completion)
{
    // Each name is one path segment: an id holding "/" or ".." must not reach another document.
    const QString path = QStringLiteral("/v1/projects/") +
                         QString::fromLatin1(QUrl::toPercentEncoding(Endpoints::backendProjectId())) +
                         QStringLiteral("/databases/(default)/documents/") +
                         QString::fromLatin1(QUrl::toPercentEncoding(collection)) + QLatin1Char('/') +
                         QString::fromLatin1(QUrl::toPercentEncoding(documentId));
    QNetworkRequest request{QUrl(Endpoints::documentsBaseURL() + path, QUrl::StrictMode)};
    request.setRawHeader("X-Goog-Api-Key", Endpoints::backendApiKey().toUtf8());
    if (idToken && !idToken->isEmpty())
        request.setRawHeader("Authorization", "Bearer " + idToken->toUtf8());
    WebAPI::keepRedirectsOnOrigin(request);
    // Running into the timeout aborts the reply, which still emits finished, so the completion
    // runs with an error.
    request.setTransferTimeout(requestTimeoutMs);
    QNetworkReply* reply = network_->get(request);
    // With this as context the connection ends when the client is destroyed, and the completion is
    // then not called.
    connect(reply, &QNetworkReply::finished, this, [reply, completion] {
        // Scheduled first so that each return below releases the reply; it stays alive until
        // control is back in the event loop, so reading it next is fine.
        reply->deleteLater();
        const ServiceReply r = readServiceReply(reply);
        // Must come before the ok() test, which would turn a missing document into an error.
        // FirebaseManager signs the user out on exists == false, so it has to stay distinct from a
        // failed read.
        if (r.transportError.isEmpty() && r.status == 404) {
            completion(DocumentSnapshot{false, {}}, std::nullopt);
            return;
        }
        if (!r.ok()) {
            completion(std::nullopt, serviceError(QStringLiteral("DocumentDatabase"), r));
            return;
        }
        QJsonParseError parseError;
        const QJsonDocument doc = QJsonDocument::fromJson(r.body, &parseError);
        // Covers broken JSON, which gives a null document, as well as valid JSON with an array at
        // the top.
        if (!doc.isObject()) {
            completion(std::nullopt, AuthError{QStringLiteral("DocumentDatabase"), r.status,
                                               QStringLiteral("Unreadable document: ") + parseError.errorString()});
            return;
        }
        // A document without "fields" still exists; it just has an empty map.
        completion(DocumentSnapshot{true, documentFields(doc.object().value(QStringLiteral("fields")).toObject())},
                   std::nullopt);
    });
}
