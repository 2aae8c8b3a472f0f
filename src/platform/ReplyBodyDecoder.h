#pragma once

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>

class QNetworkReply;
class QNetworkRequest;

// The body of a reply decoded here rather than by Qt, so that its completeness can be told
// whatever its encoding: every byte the Content-Length announced must arrive, and a compressed
// body must reach the end of its compressed stream (a gzip body cut anywhere, with or without a
// Content-Length, never looks whole). For a plain body without a length nothing at this level
// can tell a cut; the caller checks the content.
class ReplyBodyDecoder {
public:
    ReplyBodyDecoder();
    ~ReplyBodyDecoder();
    ReplyBodyDecoder(const ReplyBodyDecoder&) = delete;
    ReplyBodyDecoder& operator=(const ReplyBodyDecoder&) = delete;

    // Asks for the same encodings Qt would ("gzip, deflate"); a request that names them itself
    // gets the body as sent, undecoded.
    static void takeOverDecoding(QNetworkRequest& request);

    // The next piece of the body as it arrived; gives the decoded bytes, or none (with `error()`
    // set) for an encoding it does not know or a damaged stream. The reply's headers are read at
    // the first piece.
    std::optional<QByteArray> decode(const QNetworkReply* reply, const QByteArray& raw);
    // Once the reply has finished: whether the whole body arrived.
    bool isComplete(const QNetworkReply* reply) const;

    QString error() const { return error_; }
    qint64 rawBytes() const { return rawBytes_; }

private:
    struct Inflater;
    bool begin(const QNetworkReply* reply);

    bool begun_ = false;
    std::unique_ptr<Inflater> inflater_;  // none for a plain body
    bool streamEnded_ = false;
    qint64 rawBytes_ = 0;
    QString error_;
};
