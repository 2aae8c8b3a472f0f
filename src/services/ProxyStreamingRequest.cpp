#include "services/ProxyStreamingRequest.h"

#include "platform/DebugLog.h"
#include "services/ReplyBounds.h"
#include "services/WebAPI.h"

#include <QCoreApplication>
#include <QNetworkReply>

namespace {

// Queues `work` to the main thread after everything already queued there, so pieces keep
// their order and the end comes after the last piece, whatever the callbacks do meanwhile.
void queueOnMain(std::function<void()> work)
{
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(work), Qt::QueuedConnection);
}

}  // namespace

OptionalErrorType chatErrorForStatus(int status)
{
    switch (status) {
    case 200:
        return std::nullopt;
    case 401:
    case 403:
        return ErrorType::authError;
    case 402:
        return ErrorType::usageLimit;
    default:
        return ErrorType::apiError;
    }
}

ProxyStreamingRequest::ProxyStreamingRequest(QNetworkReply* reply, ReceiveCallback onReceive, CompleteCallback onComplete,
                                             QObject* parent)
    : QObject(parent), onReceive_(std::move(onReceive)), onComplete_(std::move(onComplete)), task_(reply)
{
    // The transfer waits for this reader, so the bounds are checked as the reply grows however
    // fast the peer sends.
    WebAPI::limitReadAhead(reply);
    connect(reply, &QNetworkReply::metaDataChanged, this, &ProxyStreamingRequest::responseReceived);
    connect(reply, &QNetworkReply::readyRead, this, &ProxyStreamingRequest::dataReceived);
    connect(reply, &QNetworkReply::finished, this, &ProxyStreamingRequest::taskCompleted);
}

ProxyStreamingRequest::~ProxyStreamingRequest()
{
    if (task_) {
        // Going away mid-transfer: stop the transfer without reporting anything more.
        ended_ = true;
        task_->disconnect(this);
        task_->abort();
        task_->deleteLater();
    }
}

void ProxyStreamingRequest::responseReceived()
{
    if (statusSeen_ || !task_)
        return;
    const QVariant statusValue = task_->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!statusValue.isValid())
        return;
    const int status = statusValue.toInt();
    // A redirect that is being followed is not the answer yet.
    if (status >= 300 && status < 400 && task_->attribute(QNetworkRequest::RedirectionTargetAttribute).isValid())
        return;
    statusSeen_ = true;
    const OptionalErrorType error = chatErrorForStatus(status);
    if (!error)
        return;
    if (*error == ErrorType::apiError)
        debugLog(QStringLiteral("ProxyStreamingRequest: Unexpected status code: %1").arg(status));
    // The kind is stored before the end is reported, so the caller always sees it.
    errorType_ = error;
    reportEnd(false);
    task_->abort();
}

void ProxyStreamingRequest::dataReceived()
{
    if (!task_)
        return;
    responseReceived();
    if (errorType_)
        return;
    const QByteArray chunk = task_->readAll();
    received_ += chunk.size();
    for (const QByteArray& line : buffer_.append(chunk)) {
        if (line.size() > ReplyBounds::maxStreamLineBytes)
            return cutOff(QStringLiteral("Line longer than %1 bytes").arg(ReplyBounds::maxStreamLineBytes));
        deliver(line);
        if (errorType_)
            return;
    }
    if (buffer_.buffer().size() > ReplyBounds::maxStreamLineBytes)
        cutOff(QStringLiteral("Line longer than %1 bytes").arg(ReplyBounds::maxStreamLineBytes));
}

void ProxyStreamingRequest::taskCompleted()
{
    if (!task_)
        return;
    QNetworkReply* reply = task_;
    responseReceived();
    if (errorType_) {
        debugLog(QStringLiteral("ProxyStreamingRequest Error: ") + reply->errorString());
    } else {
        // Bytes that arrived with the end are still read before deciding.
        if (reply->isOpen())
            dataReceived();
        const std::optional<QString> error = WebAPI::transportError(reply, received_);
        if (errorType_) {
            // Cut off by a bound while the last bytes were read: already reported.
        } else if (error || !statusSeen_) {
            debugLog(QStringLiteral("ProxyStreamingRequest Error: ") + error.value_or(QStringLiteral("no HTTP response")));
            reportEnd(false);
        } else {
            if (const std::optional<QByteArray> rest = buffer_.takeRemainder())
                deliver(*rest);
            reportEnd(true);
        }
    }
    task_ = nullptr;
    reply->disconnect(this);
    reply->deleteLater();
}

void ProxyStreamingRequest::deliver(const QByteArray& line)
{
    const std::optional<QString> piece = chatContentFromLine(line);
    if (!piece || ended_)
        return;
    replyCharacters_ += piece->size();
    if (replyCharacters_ > ReplyBounds::maxReplyCharacters)
        return cutOff(QStringLiteral("Reply longer than %1 characters").arg(ReplyBounds::maxReplyCharacters));
    queueOnMain([onReceive = onReceive_, text = *piece] {
        if (onReceive)
            onReceive(text);
    });
}

void ProxyStreamingRequest::reportEnd(bool success)
{
    if (ended_)
        return;
    ended_ = true;
    queueOnMain([onComplete = onComplete_, success] {
        if (onComplete)
            onComplete(success);
    });
}

void ProxyStreamingRequest::cutOff(const QString& why)
{
    debugLog(QStringLiteral("ProxyStreamingRequest: ") + why);
    errorType_ = ErrorType::apiError;
    reportEnd(false);
    // Aborting finishes the transfer (taskCompleted releases it).
    if (task_)
        task_->abort();
}
