#pragma once

#include <QtGlobal>

class QNetworkReply;

// Whether a finished reply delivered fewer body bytes than its Content-Length announced. A
// connection closed in the middle of an announced body is not always reported as an error by
// Qt, so a shorter body is a cut reply, never a complete one. Compressed bodies (whose announced
// length counts encoded bytes) are not judged.
bool replyBodyWasCut(const QNetworkReply* reply, qint64 receivedBytes);
