#pragma once

#include <QObject>
#include <QString>

#include <memory>

class QLocalServer;
class QLockFile;

// One running program per user. The first start listens on a local socket inside the user's
// private runtime folder (mode 0700, so no other user can connect); a later start hands its
// message (a URL it was opened with, or an empty text) to the running one and ends.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    // Messages longer than this are dropped (a URL is far shorter).
    static constexpr int maxMessageBytes = 16 * 1024;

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

    QString socketPath_;
    QLocalServer* server_ = nullptr;
};
