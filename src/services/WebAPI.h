#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QNetworkRequest>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;

// How every request to the maker's web API is built: one base address, a fresh request per call,
// the signed-in user's ID token as a Bearer header, compact JSON or multipart bodies, and one
// shared network manager on the main thread. Clients add only their path and reply handling.
namespace WebAPI {

inline constexpr int defaultTimeoutMs = 60'000;
// The usage-status and model-catalogue GETs give up sooner.
inline constexpr int shortTimeoutMs = 10'000;

// Endpoint paths, relative to Endpoints::webAPIBaseURL().
namespace Path {
inline constexpr auto chat = "/api/chat";
inline constexpr auto chatOCR = "/api/chat/ocr";
inline constexpr auto availableModels = "/api/available-models";
inline constexpr auto userUsageStatus = "/api/user-usage-status";
inline constexpr auto updateAppVersion = "/api/update-app-version";
inline constexpr auto trackLocalUsage = "/api/track-local-usage";
inline constexpr auto trackAppMetric = "/api/track-app-metric";
inline constexpr auto signInPage = "/api/app-auth?action=sign-in&redirect_url=orbiquell://auth";
}  // namespace Path

// The base address followed by `path` (a path, optionally with a query; empty for the web site
// itself), or none when the two do not form a usable http(s) address: the "invalid address"
// outcome, after which nothing is sent.
std::optional<QUrl> endpointURL(const QString& path);

// The one network manager for the web API, created on first use on the main thread and owned by
// the application object. Call from the main thread only.
QNetworkAccessManager& network();

// A fresh request for `url` with the default cache policy and the given time-out.
QNetworkRequest makeRequest(const QUrl& url, int timeoutMs = defaultTimeoutMs);
// Redirects are followed only within the request's own origin: Qt copies every header (and,
// on 307/308, the body) onto a redirected request, so a token or key in either must never reach
// another host. Every client that sends a secret sets this.
void keepRedirectsOnOrigin(QNetworkRequest& request);
// Adds "Authorization: Bearer <token>" and follows redirects only within the same origin.
void setBearerToken(QNetworkRequest& request, const QString& idToken);

// A request body with its Content-Type.
struct Body {
    QByteArray contentType;
    QByteArray bytes;
};

// One JSON object, written without pretty printing, as "application/json".
Body jsonBody(const QJsonObject& object);

// One part of a multipart/form-data body. `fileName` adds `; filename="..."` to the
// Content-Disposition line; a non-empty `contentType` adds a Content-Type line.
struct MultipartPart {
    QByteArray name;
    QByteArray data;
    std::optional<QString> fileName;
    QByteArray contentType;
};

// "Boundary-" followed by a fresh random UUID in upper case.
QString newBoundary();
// Every line ends in CR LF; the body closes with "--" + boundary + "--" CR LF. The file name is
// written inside quotes as HTML forms send it: '"', CR and LF become %22, %0D and %0A (every
// other byte, backslash included, as it is), so a name cannot end the header line or add a
// header of its own.
Body multipartBody(const QList<MultipartPart>& parts, const QString& boundary = newBoundary());
QByteArray quotedFileName(const QString& fileName);

// Why an authenticated request was not sent.
enum class NotSent {
    noUser,          // the authentication client has no current user (or none is installed)
    tokenError,      // the token request failed; `description` holds the error's description
    noToken,         // the token request answered with neither a token nor an error
    invalidAddress,  // base address + path is not a usable address
};

// The signed-in user's ID token, asked from the installed authentication client right before a
// request. `done` runs on the main thread with the token, or with why there is none; with no
// current user it runs at once. When `context` is destroyed before the answer, nothing runs.
void requestIDToken(QObject* context,
                    std::function<void(std::optional<QString> token, NotSent why, QString description)> done);

// One call to the web API.
struct Call {
    QByteArray method = "POST";  // "GET" or "POST"
    QString path;                // e.g. Path::trackLocalUsage
    std::optional<Body> body;    // sent with its Content-Type when present
    int timeoutMs = defaultTimeoutMs;
    bool authenticated = true;   // only the model catalogue goes without a token
};

using StartedCallback = std::function<void(QNetworkReply* reply)>;
using NotSentCallback = std::function<void(NotSent why, const QString& description)>;

// Checks for a current user, asks for the ID token, forms the address, builds the request and
// starts it on the shared manager, in that order. `started` receives the running reply (owned by
// the caller, who deletes it with deleteLater); `notSent` says why nothing was sent. Neither runs
// once `context` is gone.
void send(const Call& call, QObject* context, StartedCallback started, NotSentCallback notSent = {});

// Starts `request` with `method` and `body` on the shared manager (no token handling).
QNetworkReply* start(const QByteArray& method, QNetworkRequest request, const std::optional<Body>& body);

// A finished reply, read once: the HTTP status when an HTTP response arrived, and the transport
// error (connection refused, time-out, connection cut mid-body) when the exchange failed.
struct Response {
    std::optional<int> status;
    QByteArray body;
    std::optional<QString> transportError;

    bool ok() const { return !transportError && status && *status >= 200 && *status < 300; }
};
Response readResponse(QNetworkReply* reply);
// The transport error of a finished reply whose body a streaming reader has consumed itself:
// `bodyBytes` is how much of the body it received.
std::optional<QString> transportError(QNetworkReply* reply, qint64 bodyBytes);

// Holds a started reply's transfer to its reader: the network layer takes in no more than
// ReplyBounds::readAheadBytes ahead of what has been read, so a peer that sends faster than the
// body is read waits instead of filling memory, and the reader hears of every byte as it comes.
// Call before the event loop next runs; the reader must then read on readyRead, since the
// transfer goes on only as fast as it is read. Every transfer of the reply is held, a followed
// redirect's too.
void limitReadAhead(QNetworkReply* reply);

// Runs `done` with the reply's response when it has finished, then deletes the reply. With
// `maxBodyBytes` set, the body is read as it arrives (the transfer held to it, as by
// limitReadAhead), and a body announced or grown past the bound is cut off: the response is then
// a transport error. Call right after the reply started.
void onFinished(QNetworkReply* reply, QObject* context, std::function<void(const Response&)> done,
                std::optional<qint64> maxBodyBytes = std::nullopt);

}  // namespace WebAPI
