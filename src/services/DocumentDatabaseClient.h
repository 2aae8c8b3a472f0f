#pragma once

#include "services/HostedAuthClient.h"

#include <QJsonObject>
#include <QObject>
#include <QVariantMap>

#include <functional>
#include <optional>

class QNetworkAccessManager;

// One document of the hosted document database: whether it exists and its fields.
struct DocumentSnapshot {
    bool exists = false;
    QVariantMap fields;
};

// Reads documents of the hosted document database over its REST protocol (the app never
// writes). Requests carry the signed-in user's ID token, so the database's rules apply to the
// user. Addresses, project id and API key come from Endpoints. Main thread only; completions
// run on the main thread.
class DocumentDatabaseClient : public QObject {
    Q_OBJECT
public:
    using DocumentCallback = std::function<void(std::optional<DocumentSnapshot> document, std::optional<AuthError> error)>;

    static DocumentDatabaseClient& shared();
    explicit DocumentDatabaseClient(QObject* parent = nullptr);

    // A missing document is a snapshot with `exists` false, not an error.
    void getDocument(const QString& collection, const QString& documentId, DocumentCallback completion);

private:
    void send(const QString& collection, const QString& documentId, const std::optional<QString>& idToken,
              DocumentCallback completion);

    QNetworkAccessManager* network_;
};

// The database's typed values as plain values: stringValue -> QString, integerValue (sent as
// text) -> qint64, doubleValue -> double, booleanValue -> bool, timestampValue -> QDateTime (UTC),
// mapValue -> QVariantMap, arrayValue -> QVariantList, nullValue -> std::nullptr_t,
// bytesValue -> QByteArray, referenceValue -> QString, geoPointValue -> {latitude, longitude}.
// An unknown or malformed value gives an invalid QVariant.
QVariant documentValue(const QJsonObject& typedValue);
QVariantMap documentFields(const QJsonObject& fields);
