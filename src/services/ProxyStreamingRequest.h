#pragma once

#include "services/ErrorType.h"
#include "services/NDJSONLineSplitter.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

#include <QNetworkReply>

// The chat status rule: 200 streams; 401 and 403 are an authentication error, 402 the usage
// limit, anything else (other 2xx, 429 and 5xx included) an API error.
OptionalErrorType chatErrorForStatus(int status);

// One streaming chat reply. It checks the status when the headers arrive, cuts the body into
// lines as its bytes come, hands the "content" of each line to `onReceive` and reports the end
// to `onComplete` exactly once: true after a normal end, false after a rejected status, a
// transport error, a time-out, or a line or a reply past its bound (see ReplyBounds). Both callbacks run on the main thread, queued, in order.
class ProxyStreamingRequest : public QObject {
    Q_OBJECT
public:
    using ReceiveCallback = std::function<void(const QString& piece)>;
    using CompleteCallback = std::function<void(bool success)>;

    // Takes over a running reply; the reply is released once it has ended.
    ProxyStreamingRequest(QNetworkReply* reply, ReceiveCallback onReceive, CompleteCallback onComplete,
                          QObject* parent = nullptr);
    ~ProxyStreamingRequest() override;

    // The failure kind taken from the response status; none until a status is rejected.
    OptionalErrorType errorType() const { return errorType_; }
    bool hasEnded() const { return task_ == nullptr; }

private:
    void responseReceived();
    void dataReceived();
    void taskCompleted();
    void deliver(const QByteArray& line);
    void reportEnd(bool success);
    // Ends the reply as an API error and stops the transfer (a reply past its bounds).
    void cutOff(const QString& why);

    ReceiveCallback onReceive_;
    CompleteCallback onComplete_;
    QPointer<QNetworkReply> task_;
    NDJSONLineSplitter buffer_;
    OptionalErrorType errorType_;
    qint64 received_ = 0;  // body bytes read so far
    qsizetype replyCharacters_ = 0;  // text handed out so far
    bool statusSeen_ = false;
    bool ended_ = false;
};
