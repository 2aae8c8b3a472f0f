/*
 * Builds canned JSON replies for sign-in, token refresh, document reads and service errors, and
 * directs the account clients to a loopback server through environment variables. A test starts a
 * FakeHttpServer, calls pointAt with it and hands these replies to its routes. signInReply makes
 * its own token through idTokenFor, while refreshReply takes a finished one, so a test can decide
 * how the refreshed token differs from the first. The environment is the only shared state: it
 * belongs to the whole process and keeps its values after a test ends.
 */
#pragma once

#include "FakeHttpServer.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

// Loopback stand-ins of the hosted backend for the account tests: one server answers the
// sign-in, token and document requests, another plays the web API.
namespace AccountFakes {

// An unsigned JWT naming `uid`; the client reads only the claims.
inline QString idTokenFor(const QString& uid, const QString& email = {}, const QString& salt = {})
{
    // Both claims carry the same uid, so a reader of either one sees the same user.
    QJsonObject claims{{QStringLiteral("user_id"), uid}, {QStringLiteral("sub"), uid}};
    // An empty email leaves the claim out altogether instead of sending an empty string.
    if (!email.isEmpty())
        claims.insert(QStringLiteral("email"), email);
    // Nothing else in the token varies, so two tokens for the same uid and email are identical
    // unless their salts differ.
    if (!salt.isEmpty())
        claims.insert(QStringLiteral("n"), salt);
    // JWT segments use the URL-safe base64 alphabet without padding.
    const auto enc = [](const QByteArray& b) {
        return QString::fromLatin1(b.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
    };
    return enc(R"({"alg":"none","typ":"JWT"})") + QLatin1Char('.') +
           enc(QJsonDocument(claims).toJson(QJsonDocument::Compact)) + QStringLiteral(".sig");
}

inline FakeResponse signInReply(const QString& uid, const QString& email = {}, int expiresIn = 3600,
                                const QString& refreshToken = QStringLiteral("refresh-1"))
{
    // The lifetime travels as a string, so 3600 is sent as "3600"; the refresh reply does the same
    // under snake-case keys.
    const QJsonObject o{{QStringLiteral("idToken"), idTokenFor(uid, email)},
                        {QStringLiteral("refreshToken"), refreshToken},
                        {QStringLiteral("expiresIn"), QString::number(expiresIn)},
                        {QStringLiteral("isNewUser"), false}};
    return FakeResponse::json(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

inline FakeResponse refreshReply(const QString& idToken, const QString& refreshToken = QStringLiteral("refresh-1"),
                                 int expiresIn = 3600)
{
    const QJsonObject o{{QStringLiteral("id_token"), idToken},
                        {QStringLiteral("refresh_token"), refreshToken},
                        {QStringLiteral("expires_in"), QString::number(expiresIn)},
                        {QStringLiteral("token_type"), QStringLiteral("Bearer")}};
    return FakeResponse::json(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

inline FakeResponse serviceErrorReply(int status, const QString& message)
{
    // The status appears twice, as the code in the body and as the HTTP status, so the two cannot
    // disagree.
    const QJsonObject o{{QStringLiteral("error"),
                         QJsonObject{{QStringLiteral("code"), status}, {QStringLiteral("message"), message}}}};
    return FakeResponse::json(QJsonDocument(o).toJson(QJsonDocument::Compact), status);
}

inline QByteArray documentPath(const QByteArray& collection, const QByteArray& id)
{
    // The project segment has to match the project id that pointAt sets, or a route registered
    // under this path is not the one requested.
    return "/v1/projects/test-project/databases/(default)/documents/" + collection + "/" + id;
}

// A document reply with the given typed fields ({"name": {"stringValue": ...}, ...}).
inline FakeResponse documentReply(const QJsonObject& fields)
{
    // The name is fixed and ends in "x" whichever document was asked for; only the fields vary.
    const QJsonObject o{{QStringLiteral("name"), QStringLiteral("projects/test-project/databases/(default)/documents/x")},
                        {QStringLiteral("fields"), fields}};
    return FakeResponse::json(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

inline FakeResponse missingDocumentReply()
{
    return serviceErrorReply(404, QStringLiteral("Document not found"));
}

// Points the clients at `backend` (auth, token and documents on one server).
inline void pointAt(const FakeHttpServer& backend)
{
    qputenv("ORBIQUELL_AUTH_BASE", backend.baseUrl().toUtf8());
    qputenv("ORBIQUELL_TOKEN_BASE", backend.baseUrl().toUtf8());
    qputenv("ORBIQUELL_DOCUMENTS_BASE", backend.baseUrl().toUtf8());
    qputenv("ORBIQUELL_BACKEND_PROJECT_ID", "test-project");
    qputenv("ORBIQUELL_BACKEND_API_KEY", "test-api-key");
    qputenv("ORBIQUELL_KEYRING", "memory");
}

}  // namespace AccountFakes
