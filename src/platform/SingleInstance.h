#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>

class QLocalServer;
class QLocalSocket;
class QLockFile;

// One running program per user. The first start listens on a local socket inside the user's
// private runtime folder (mode 0700, so no other user can connect); a later start hands its
// message (a URL it was opened with, or an empty text) to the running one and ends.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    // Messages longer than this are dropped (a URL is far shorter).
    static constexpr int maxMessageBytes = 16 * 1024;
    // A connection that has not delivered its message by then is closed.
    static constexpr int idleTimeoutMs = 3000;
    // Connections held at once; a new one beyond this closes the oldest, so idle connections
    // can neither use up the descriptors nor keep a later start from handing over.
    static constexpr int maxConnections = 16;
    // How often a server that stopped listening (after an error) is started again.
    static constexpr int relistenIntervalMs = 1000;

    explicit SingleInstance(const QString& socketPath = defaultSocketPath(), QObject* parent = nullptr);
    ~SingleInstance() override;

    // "<private runtime folder>/instance", or empty when no private folder can be had.
    static QString defaultSocketPath();

    // True: this is the running instance and now listens. False: `message` was handed to the
    // running instance (the caller ends). Without a usable socket path it runs alone (true).
    bool start(const QString& message);
    bool isListening() const;

signals:
    void messageReceived(const QString& message);

private:
    bool sendToRunning(const QString& message) const;
    bool listen();
    void listenAgainIfStopped();
    void acceptConnections();
    void readMessage(QLocalSocket* socket);

    QString socketPath_;
    QLocalServer* server_ = nullptr;
    QList<QPointer<QLocalSocket>> connections_;  // oldest first
};
