#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <limits>
#include <memory>

class QNetworkReply;
class QNetworkRequest;

// The body of a reply decoded here rather than by Qt, so that its completeness can be told
// whatever its encoding: every byte the Content-Length announced must arrive, and a compressed
// body must reach the end of its compressed stream (a gzip body cut anywhere, with or without a
// Content-Length, never looks whole). For a plain body without a length nothing at this level
// can tell a cut; the caller checks the content. The decoded body is held to a bound: a small
// compressed body that would decode to far more (a "bomb") fails as soon as it passes it, and
// decoding never holds more than one small piece of output at a time.
class ReplyBodyDecoder {
public:
    // The decoded bytes, one piece at a time (at most pieceBytes); false stops the decoding.
    using Sink = std::function<bool(const char* data, qsizetype size)>;
    static constexpr qsizetype pieceBytes = 64 * 1024;

    explicit ReplyBodyDecoder(qint64 maxDecodedBytes = std::numeric_limits<qint64>::max());
    ~ReplyBodyDecoder();
    ReplyBodyDecoder(const ReplyBodyDecoder&) = delete;
    ReplyBodyDecoder& operator=(const ReplyBodyDecoder&) = delete;

    // Asks for the same encodings Qt would ("gzip, deflate"); a request that names them itself
    // gets the body as sent, undecoded.
    static void takeOverDecoding(QNetworkRequest& request);

    // Decodes the next piece of the body as it arrived and hands the result to `sink`. False when
    // the decoding stopped: the sink said so, or (with `error()` set) the encoding is unknown,
    // the stream is damaged, or the body is past its bound (then `exceededBound()`). The reply's
    // headers are read at the first piece; a plain body announced past the bound fails there.
    bool decode(const QNetworkReply* reply, const QByteArray& raw, const Sink& sink);
    // Reads the reply's headers once they are in (decode() does at the latest); false as decode()
    // would be for them, so a body announced past the bound fails before any of it arrives.
    bool readHeaders(const QNetworkReply* reply);
    // Once the reply has finished: whether the whole body arrived.
    bool isComplete(const QNetworkReply* reply) const;

    QString error() const { return error_; }
    bool exceededBound() const { return exceededBound_; }
    qint64 rawBytes() const { return rawBytes_; }
    qint64 decodedBytes() const { return decodedBytes_; }

private:
    struct Inflater;
    bool begin(const QNetworkReply* reply);
    bool deliver(const char* data, qsizetype size, const Sink& sink);

    qint64 maxDecodedBytes_;
    bool begun_ = false;
    std::unique_ptr<Inflater> inflater_;  // none for a plain body
    bool streamEnded_ = false;
    bool exceededBound_ = false;
    qint64 rawBytes_ = 0;
    qint64 decodedBytes_ = 0;
    QString error_;
};
