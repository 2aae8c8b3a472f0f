#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>

#include <functional>
#include <memory>

// A scripted HTTP/1.1 server on 127.0.0.1 (port 0) for tests. It runs in its own thread, so it
// answers even while the test thread blocks, and records every request it receives.
struct FakeResponse {
    int status = 200;
    QList<QPair<QByteArray, QByteArray>> headers;  // e.g. {"Content-Type", "application/json"}
    QByteArray body;
    // When not empty, the body is sent with Transfer-Encoding: chunked, one piece at a time,
    // `chunkDelayMs` apart (body is then ignored).
    QList<QByteArray> chunks;
    int chunkDelayMs = 0;
    int delayMs = 0;                  // wait before sending anything
    bool stall = false;               // read the request, never answer, keep the connection open
    bool omitContentLength = false;   // send the body and close the connection instead
    int cutAfterBytes = -1;           // announce the whole body, send this many bytes, then close
    bool stallAfterHeaders = false;   // send status and headers, then nothing more
    // When not empty, the body is this piece sent over and over (chunked) as fast as the client
    // reads, never ending until the client closes the connection (chunks and body are ignored).
    QByteArray endlessChunk;

    static FakeResponse json(const QByteArray& body, int status = 200);
    static FakeResponse text(const QByteArray& body, int status = 200);
};

struct RecordedRequest {
    QByteArray method;
    QByteArray target;  // path with query, as sent
    QByteArray path;    // path without query
    QByteArray query;   // without "?"
    QMap<QByteArray, QByteArray> headers;  // keys in lower case
    QByteArray body;

    QByteArray header(const QByteArray& name) const { return headers.value(name.toLower()); }
};

class FakeHttpServer {
public:
    using Handler = std::function<FakeResponse(const RecordedRequest&)>;

    FakeHttpServer();
    ~FakeHttpServer();
    FakeHttpServer(const FakeHttpServer&) = delete;
    FakeHttpServer& operator=(const FakeHttpServer&) = delete;

    quint16 port() const;
    QString baseUrl() const;  // "http://127.0.0.1:<port>"

    // Replies for a method and a path (without query). A later route for the same pair replaces
    // the earlier one. Unrouted requests get `setFallback` (404 by default).
    void route(const QByteArray& method, const QByteArray& path, const FakeResponse& response);
    void route(const QByteArray& method, const QByteArray& path, Handler handler);
    // Replies taken in turn for successive requests; the last one repeats.
    void routeSequence(const QByteArray& method, const QByteArray& path, const QList<FakeResponse>& responses);
    void setFallback(const FakeResponse& response);

    QList<RecordedRequest> requests() const;
    QList<RecordedRequest> requests(const QByteArray& path) const;
    int requestCount() const;
    void clearRequests();

    // Spins the calling thread's event loop until `count` requests have arrived or the time is up.
    bool waitForRequests(int count, int timeoutMs = 20000) const;

    // Closes every open connection (e.g. to end stalled ones).
    void closeConnections();

    // Body bytes handed to connections so far, over all replies. Readable from any thread while
    // the test thread blocks: an endless body goes out only as fast as the client takes it in.
    qint64 bodyBytesSent() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
