#pragma once

#include "FakeHttpServer.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QTest>
#include <QThread>

#include <functional>

// Shared pieces of the network client tests: catalogue entries and waiting on the event loop.
namespace NetTest {

// One catalogue entry with every required member.
inline QJsonObject modelObject(const QString& id, qint64 minimumCredits = 1)
{
    return QJsonObject{
        {"id", id},
        {"apiName", id + "-api"},
        {"provider", "Provider"},
        {"inputPrice", 0.5},
        {"outputPrice", 1.5},
        {"maxTokens", 4096},
        {"icon", "sparkles"},
        {"iconLabel", "S"},
        {"displayName", "Model " + id},
        {"shortDisplayName", id},
        {"description", "A model"},
        {"relativeCost", "$"},
        {"mathCapability", 4},
        {"codingCapability", 3},
        {"minimumCredits", minimumCredits},
    };
}

inline QByteArray catalogueBody(const QStringList& ids, qint64 count = -1)
{
    QJsonArray models;
    for (const QString& id : ids)
        models.append(modelObject(id));
    return QJsonDocument(QJsonObject{{"models", models}, {"count", count < 0 ? ids.size() : count}}).toJson(QJsonDocument::Compact);
}

// Spins the event loop until `done` holds or the time is up.
inline bool waitFor(const std::function<bool()>& done, int timeoutMs = 20000)
{
    return QTest::qWaitFor(done, timeoutMs);
}

// Lets queued work run for a while (to show that nothing more arrives).
inline void settle(int ms = 100) { QTest::qWait(ms); }

// What `server` sends of its bodies while the main thread runs no events for a second, stopping
// early once past `atMost`. A client that holds a fast peer back lets out a few MiB at most (what
// the socket buffers, the peer's queue and the client's read-ahead hold); one that takes in
// whatever comes lets the peer pass `atMost` within a fraction of that second.
inline qint64 bodyBytesSentWhileBusy(const FakeHttpServer& server, qint64 atMost)
{
    const qint64 before = server.bodyBytesSent();
    QElapsedTimer busy;
    busy.start();
    while (busy.elapsed() < 1000 && server.bodyBytesSent() - before <= atMost)
        QThread::msleep(10);
    return server.bodyBytesSent() - before;
}

// Points the web API and Ollama addresses at loopback fakes for this test process.
inline void useWebAPI(const FakeHttpServer& server) { qputenv("ORBIQUELL_WEB_API_BASE", server.baseUrl().toUtf8()); }
inline void useOllama(const FakeHttpServer& server) { qputenv("ORBIQUELL_OLLAMA_BASE", server.baseUrl().toUtf8()); }

// A loopback address where nothing listens: the port of a server that has shut down.
inline QString refusedAddress()
{
    quint16 port = 0;
    {
        FakeHttpServer server;
        port = server.port();
    }
    return QStringLiteral("http://127.0.0.1:%1").arg(port);
}

}  // namespace NetTest
