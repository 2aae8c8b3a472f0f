/*
 * Detects a truncated plain body by byte count.
 */
#include "platform/ReplyCompleteness.h"

#include <QNetworkReply>

bool replyBodyWasCut(const QNetworkReply* reply, qint64 receivedBytes)
{
    const QVariant announced = reply->header(QNetworkRequest::ContentLengthHeader);
    // A missing length or any named encoding, even identity, gives false.
    return announced.isValid() && reply->rawHeader("Content-Encoding").isEmpty()
        && receivedBytes < announced.toLongLong();
}
