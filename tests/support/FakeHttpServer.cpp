/*
 * Accepts connections on a thread of its own, cuts complete requests out of each connection's byte
 * stream, records them and writes the scripted reply. `onReadable` buffers and parses, looks up
 * the handler by method and path, and passes the result to `respond`, which chooses how the body
 * is sent. Handlers therefore run on the server thread, not on the test's. Other threads reach the
 * sockets only through blocking queued calls, and share the rest through `mutex` and two atomics.
 */
#include "FakeHttpServer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHash>
#include <QMutex>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <atomic>

FakeResponse FakeResponse::json(const QByteArray& body, int status)
{
    FakeResponse r;
    r.status = status;
    r.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/json")));
    r.body = body;
    return r;
}

FakeResponse FakeResponse::text(const QByteArray& body, int status)
{
    FakeResponse r;
    r.status = status;
    r.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("text/plain")));
    r.body = body;
    return r;
}

namespace {

QByteArray reason(int status)
{
    switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    default: return "Status";
    }
}

}  // namespace

struct FakeHttpServer::Impl {
    QThread thread;
    QTcpServer* server = nullptr;  // lives in `thread`
    std::atomic<quint16> port{0};
    std::atomic<qint64> bodyBytesSent{0};

    // Guards `routes`, `fallback` and `recorded`, which the test's thread and the server's both
    // use.
    mutable QMutex mutex;
    QHash<QByteArray, Handler> routes;  // key: METHOD + ' ' + path
    FakeResponse fallback = [] {
        FakeResponse r = FakeResponse::text("not found", 404);
        return r;
    }();
    QList<RecordedRequest> recorded;

    // Parsing state per connection (touched only on `thread`).
    QHash<QTcpSocket*, QByteArray> buffers;

    void onReadable(QTcpSocket* socket);
    void respond(QTcpSocket* socket, const FakeResponse& r);
};

void FakeHttpServer::Impl::onReadable(QTcpSocket* socket)
{
    // A request may arrive in any number of pieces, so bytes gather here until one is complete.
    // Each early return below leaves the buffer as it is for the next readyRead.
    QByteArray& buf = buffers[socket];
    buf += socket->readAll();
    for (;;) {
        const int headerEnd = buf.indexOf("\r\n\r\n");
        if (headerEnd < 0)
            return;
        // Splitting at the line feed leaves a carriage return on each line, which trimmed() takes
        // off.
        const QList<QByteArray> lines = buf.left(headerEnd).split('\n');
        RecordedRequest req;
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        req.method = first.value(0);
        req.target = first.value(1);
        const int q = req.target.indexOf('?');
        // "/items?limit=2" gives the path "/items" and the query "limit=2"; routes match on the
        // path alone.
        req.path = q >= 0 ? req.target.left(q) : req.target;
        req.query = q >= 0 ? req.target.mid(q + 1) : QByteArray();
        for (int i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            const int colon = line.indexOf(':');
            if (colon > 0)
                req.headers.insert(line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed());
        }
        int consumed = headerEnd + 4;
        if (req.headers.value("transfer-encoding").toLower() == "chunked") {
            QByteArray body;
            int pos = consumed;
            bool complete = false;
            // Each pass takes one chunk. For "5;x=1\r\nhello\r\n" at pos 0, lineEnd is 5 and the
            // size is 5 once the extension after ";" is dropped; the data starts at 7 and the next
            // chunk at 5 + 2 + 5 + 2 = 14.
            for (;;) {
                const int lineEnd = buf.indexOf("\r\n", pos);
                if (lineEnd < 0)
                    break;
                bool ok = false;
                const int size = buf.mid(pos, lineEnd - pos).split(';').value(0).trimmed().toInt(&ok, 16);
                if (!ok)
                    break;
                if (size == 0) {
                    // The closing chunk "0\r\n\r\n" has one more line end after its size line; the
                    // request is complete only once that has arrived too.
                    const int end = buf.indexOf("\r\n", lineEnd + 2);
                    if (end < 0)
                        break;
                    pos = end + 2;
                    complete = true;
                    break;
                }
                if (buf.size() < lineEnd + 2 + size + 2)
                    break;
                body += buf.mid(lineEnd + 2, size);
                pos = lineEnd + 2 + size + 2;
            }
            // Nothing has been removed from the buffer yet, so the next read parses this request
            // again from its first header.
            if (!complete)
                return;
            req.body = body;
            consumed = pos;
        } else {
            const int length = req.headers.value("content-length", "0").toInt();
            if (buf.size() < consumed + length)
                return;
            req.body = buf.mid(consumed, length);
            consumed += length;
        }
        // Removes just this request. Bytes of a following one stay, and the loop goes on with
        // them.
        buf.remove(0, consumed);

        Handler handler;
        FakeResponse response;
        {
            QMutexLocker lock(&mutex);
            recorded.append(req);
            // The handler is copied out under the lock, so the test may replace the route while
            // this request is being answered.
            handler = routes.value(req.method + ' ' + req.path);
            if (!handler)
                response = fallback;
        }
        // Called with the mutex released, so a handler may itself use `requests()` or `route()`,
        // which lock it again.
        if (handler)
            response = handler(req);
        respond(socket, response);
    }
}

void FakeHttpServer::Impl::respond(QTcpSocket* socket, const FakeResponse& r)
{
    if (r.stall)
        return;
    // The socket can be deleted while a delay or a timer is pending; the pointer then turns null
    // and the sending stops.
    QPointer<QTcpSocket> s(socket);
    std::atomic<qint64>* sent = &bodyBytesSent;
    auto send = [s, r, sent]() {
        if (!s)
            return;
        QByteArray head = "HTTP/1.1 " + QByteArray::number(r.status) + ' ' + reason(r.status) + "\r\n";
        for (const auto& [name, value] : r.headers)
            head += name + ": " + value + "\r\n";
        const bool chunked = !r.chunks.isEmpty() || !r.endlessChunk.isEmpty();
        if (chunked)
            head += "Transfer-Encoding: chunked\r\n";
        else if (!r.omitContentLength)
            head += "Content-Length: " + QByteArray::number(r.body.size()) + "\r\n";
        // Both cases end by closing the connection, so the client is told in advance.
        if (r.omitContentLength || r.cutAfterBytes >= 0)
            head += "Connection: close\r\n";
        head += "\r\n";
        s->write(head);
        if (r.stallAfterHeaders) {
            // Pushes the headers out now, since no body follows to carry them along.
            s->flush();
            return;
        }
        if (!r.endlessChunk.isEmpty()) {
            // A 16-byte piece becomes "10\r\n", the 16 bytes and "\r\n", 22 bytes in all; the loop
            // below then tops up while fewer than 88 bytes wait to be written.
            const QByteArray piece = QByteArray::number(r.endlessChunk.size(), 16) + "\r\n" + r.endlessChunk + "\r\n";
            auto step = std::make_shared<std::function<void()>>();
            // Keeps a little ahead of the client, so the server holds no more than a few pieces.
            *step = [s, piece, step, sent, size = r.endlessChunk.size()]() {
                if (!s || s->state() != QAbstractSocket::ConnectedState)
                    return;
                while (s->bytesToWrite() < 4 * piece.size()) {
                    s->write(piece);
                    *sent += size;
                }
                // Going back to the event loop lets the socket write what is queued. With the
                // socket as context, the timer ends when the socket is deleted.
                QTimer::singleShot(1, s, [step] { (*step)(); });
            };
            (*step)();
            return;
        }
        if (chunked) {
            // The steps share this copy and take pieces from its front until it is empty.
            auto remaining = std::make_shared<QList<QByteArray>>(r.chunks);
            auto step = std::make_shared<std::function<void()>>();
            *step = [s, remaining, step, sent, delay = r.chunkDelayMs]() {
                if (!s)
                    return;
                if (remaining->isEmpty()) {
                    // The zero-size chunk ends the body; the connection stays open for another
                    // request.
                    s->write("0\r\n\r\n");
                    s->flush();
                    return;
                }
                const QByteArray piece = remaining->takeFirst();
                // An empty piece would be encoded as size 0, which ends the body, so it is not
                // written and only adds a delay.
                if (!piece.isEmpty()) {
                    s->write(QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n");
                    *sent += piece.size();
                }
                s->flush();
                QTimer::singleShot(delay, s, [step] { (*step)(); });
            };
            (*step)();
            return;
        }
        if (r.cutAfterBytes >= 0) {
            // With a body of 100 bytes and cutAfterBytes 30, Content-Length says 100 while 30
            // bytes are sent.
            s->write(r.body.left(r.cutAfterBytes));
            *sent += qMin(qsizetype(r.cutAfterBytes), r.body.size());
            s->flush();
            // abort() discards unsent data, so the pause gives the partial body time to leave
            // first.
            QTimer::singleShot(50, s, [s] {
                if (s)
                    s->abort();
            });
            return;
        }
        s->write(r.body);
        *sent += r.body.size();
        s->flush();
        // Without a length, the end of the connection marks the end of the body. Unlike abort(),
        // this writes pending data before closing.
        if (r.omitContentLength)
            s->disconnectFromHost();
    };
    if (r.delayMs > 0)
        QTimer::singleShot(r.delayMs, socket, send);
    else
        send();
}

FakeHttpServer::FakeHttpServer()
    : d(std::make_unique<Impl>())
{
    d->thread.setObjectName(QStringLiteral("FakeHttpServer"));
    d->thread.start();
    // Create the server on its thread and wait until it listens.
    auto* anchor = new QObject;
    // invokeMethod runs the lambda on the thread its context object lives in, so the anchor is
    // moved to the server thread first.
    anchor->moveToThread(&d->thread);
    Impl* impl = d.get();
    QMetaObject::invokeMethod(
        anchor,
        [impl, anchor] {
            // Created inside the lambda so that the server and its sockets belong to the server
            // thread.
            impl->server = new QTcpServer;
            QObject::connect(impl->server, &QTcpServer::newConnection, impl->server, [impl] {
                while (QTcpSocket* socket = impl->server->nextPendingConnection()) {
                    QObject::connect(socket, &QTcpSocket::readyRead, socket, [impl, socket] { impl->onReadable(socket); });
                    QObject::connect(socket, &QTcpSocket::disconnected, socket, [impl, socket] {
                        impl->buffers.remove(socket);
                        // The signal comes from the socket itself, so its deletion waits for the
                        // event loop.
                        socket->deleteLater();
                    });
                }
            });
            impl->server->listen(QHostAddress::LocalHost, 0);
            // The system picks a free port. The blocking call returns after this, so `port()` and
            // `baseUrl()` are valid as soon as the constructor is done.
            impl->port = impl->server->serverPort();
            anchor->deleteLater();
        },
        Qt::BlockingQueuedConnection);
}

FakeHttpServer::~FakeHttpServer()
{
    // The order matters: the sockets are aborted while `buffers` still exists, because their
    // disconnected handlers use it; the server is deleted on its own thread; then the thread is
    // stopped and waited for before `d` goes away.
    Impl* impl = d.get();
    auto* anchor = new QObject;
    anchor->moveToThread(&d->thread);
    QMetaObject::invokeMethod(
        anchor,
        [impl, anchor] {
            for (QTcpSocket* s : impl->server->findChildren<QTcpSocket*>())
                s->abort();
            delete impl->server;
            impl->server = nullptr;
            delete anchor;
        },
        Qt::BlockingQueuedConnection);
    d->thread.quit();
    d->thread.wait();
}

quint16 FakeHttpServer::port() const { return d->port; }

qint64 FakeHttpServer::bodyBytesSent() const { return d->bodyBytesSent; }

QString FakeHttpServer::baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(d->port); }

void FakeHttpServer::route(const QByteArray& method, const QByteArray& path, const FakeResponse& response)
{
    route(method, path, [response](const RecordedRequest&) { return response; });
}

void FakeHttpServer::route(const QByteArray& method, const QByteArray& path, Handler handler)
{
    QMutexLocker lock(&d->mutex);
    d->routes.insert(method + ' ' + path, std::move(handler));
}

void FakeHttpServer::routeSequence(const QByteArray& method, const QByteArray& path,
                                   const QList<FakeResponse>& responses)
{
    // The handler is copied for each request, so the counter is shared between the copies. With
    // three responses, successive requests get 0, 1, 2, 2 and so on; an empty list gives a default
    // FakeResponse.
    auto index = std::make_shared<std::atomic<int>>(0);
    route(method, path, [responses, index](const RecordedRequest&) {
        const int i = index->fetch_add(1);
        return responses.value(std::min(i, int(responses.size()) - 1));
    });
}

void FakeHttpServer::setFallback(const FakeResponse& response)
{
    QMutexLocker lock(&d->mutex);
    d->fallback = response;
}

QList<RecordedRequest> FakeHttpServer::requests() const
{
    QMutexLocker lock(&d->mutex);
    return d->recorded;
}

QList<RecordedRequest> FakeHttpServer::requests(const QByteArray& path) const
{
    QList<RecordedRequest> out;
    // Works on a copy of the record, so the lock is not held while filtering.
    for (const RecordedRequest& r : requests())
        if (r.path == path)
            out.append(r);
    return out;
}

int FakeHttpServer::requestCount() const
{
    QMutexLocker lock(&d->mutex);
    return int(d->recorded.size());
}

void FakeHttpServer::clearRequests()
{
    QMutexLocker lock(&d->mutex);
    d->recorded.clear();
}

bool FakeHttpServer::waitForRequests(int count, int timeoutMs) const
{
    QElapsedTimer timer;
    timer.start();
    // Counts from the last `clearRequests()`. Processing events lets clients living on this thread
    // send their requests while it waits.
    while (requestCount() < count) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    return true;
}

void FakeHttpServer::closeConnections()
{
    // The server keeps listening, so new connections are still accepted. The call returns once
    // every socket has been aborted.
    Impl* impl = d.get();
    auto* anchor = new QObject;
    anchor->moveToThread(&d->thread);
    QMetaObject::invokeMethod(
        anchor,
        [impl, anchor] {
            for (QTcpSocket* s : impl->server->findChildren<QTcpSocket*>())
                s->abort();
            delete anchor;
        },
        Qt::BlockingQueuedConnection);
}
