#include "platform/SingleInstance.h"

#include "platform/DebugLog.h"
#include "platform/Paths.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QTimer>

SingleInstance::SingleInstance(const QString& socketPath, QObject* parent) : QObject(parent), socketPath_(socketPath) {}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::defaultSocketPath()
{
    const QString dir = Paths::privateRuntimeDir();
    return dir.isEmpty() ? QString() : QDir(dir).filePath(QStringLiteral("instance"));
}

bool SingleInstance::isListening() const
{
    return server_ && server_->isListening();
}

bool SingleInstance::sendToRunning(const QString& message) const
{
    QLocalSocket socket;
    socket.connectToServer(socketPath_);
    if (!socket.waitForConnected(1000))
        return false;
    socket.write(message.toUtf8() + '\n');
    if (!socket.waitForBytesWritten(2000))
        return false;
    // Wait for the running instance to close the connection, so the message is surely read.
    socket.waitForDisconnected(2000);
    return true;
}

bool SingleInstance::start(const QString& message)
{
    if (socketPath_.isEmpty())
        return true;
    // Two programs started at the same moment must not both take over the socket.
    QLockFile lock(socketPath_ + QStringLiteral(".lock"));
    lock.setStaleLockTime(0);
    if (!lock.tryLock(5000))
        debugLog(QStringLiteral("SingleInstance: could not lock the instance socket"));
    if (sendToRunning(message))
        return false;

    QLocalServer::removeServer(socketPath_);  // a socket left by a program that died
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    connect(server_, &QLocalServer::newConnection, this, &SingleInstance::acceptConnections);
    listen();
    // The server closes itself (and removes the socket) when accepting fails, e.g. when the
    // process is out of descriptors; without listening again every later start would run as a
    // second instance.
    auto* watch = new QTimer(this);
    connect(watch, &QTimer::timeout, this, &SingleInstance::listenAgainIfStopped);
    watch->start(relistenIntervalMs);
    return true;
}

bool SingleInstance::listen()
{
    if (server_->listen(socketPath_))
        return true;
    debugLog(QStringLiteral("SingleInstance: cannot listen: ") + server_->errorString());
    return false;
}

void SingleInstance::listenAgainIfStopped()
{
    if (server_->isListening())
        return;
    // Another start may have taken the socket over meanwhile; it is left alone then.
    QLocalSocket probe;
    probe.connectToServer(socketPath_);
    if (probe.waitForConnected(200)) {
        probe.abort();
        return;
    }
    QLocalServer::removeServer(socketPath_);
    if (listen())
        debugLog(QStringLiteral("SingleInstance: listening again"));
}

void SingleInstance::acceptConnections()
{
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        connections_.removeAll(nullptr);
        while (connections_.size() >= maxConnections) {
            if (QLocalSocket* oldest = connections_.takeFirst())
                oldest->abort();
        }
        connections_.append(socket);
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readMessage(socket); });
        QTimer::singleShot(idleTimeoutMs, socket, [socket] { socket->abort(); });
    }
}

void SingleInstance::readMessage(QLocalSocket* socket)
{
    if (socket->bytesAvailable() > maxMessageBytes + 1 && !socket->canReadLine()) {
        debugLog(QStringLiteral("SingleInstance: message too long, dropped"));
        socket->abort();
        return;
    }
    if (!socket->canReadLine())
        return;
    QByteArray line = socket->readLine(maxMessageBytes + 2);
    connections_.removeAll(socket);
    socket->disconnectFromServer();
    if (line.endsWith('\n'))
        line.chop(1);
    if (line.size() > maxMessageBytes)
        return;
    emit messageReceived(QString::fromUtf8(line));
}
