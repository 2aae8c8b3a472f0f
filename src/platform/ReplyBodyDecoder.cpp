#include "platform/ReplyBodyDecoder.h"

#include <QNetworkReply>
#include <QNetworkRequest>

#include <zlib.h>

#include <algorithm>

struct ReplyBodyDecoder::Inflater {
    z_stream stream{};
    bool ready = false;

    Inflater()
    {
        // 15 + 32: a zlib or a gzip header, whichever the stream starts with.
        ready = inflateInit2(&stream, 15 + 32) == Z_OK;
    }
    ~Inflater()
    {
        if (ready)
            inflateEnd(&stream);
    }
};

ReplyBodyDecoder::ReplyBodyDecoder(qint64 maxDecodedBytes) : maxDecodedBytes_(maxDecodedBytes) {}
ReplyBodyDecoder::~ReplyBodyDecoder() = default;

void ReplyBodyDecoder::takeOverDecoding(QNetworkRequest& request)
{
    request.setRawHeader("Accept-Encoding", "gzip, deflate");
}

bool ReplyBodyDecoder::begin(const QNetworkReply* reply)
{
    begun_ = true;
    const QByteArray encoding = reply->rawHeader("Content-Encoding").trimmed().toLower();
    if (encoding.isEmpty() || encoding == "identity") {
        const QVariant announced = reply->header(QNetworkRequest::ContentLengthHeader);
        if (announced.isValid() && announced.toLongLong() > maxDecodedBytes_) {
            exceededBound_ = true;
            error_ = QStringLiteral("The reply is larger than %1 bytes.").arg(maxDecodedBytes_);
            return false;
        }
        return true;
    }
    if (encoding == "gzip" || encoding == "x-gzip" || encoding == "deflate") {
        inflater_ = std::make_unique<Inflater>();
        if (inflater_->ready)
            return true;
        error_ = QStringLiteral("The reply could not be decompressed.");
        return false;
    }
    error_ = QStringLiteral("The reply came in an encoding that cannot be read (%1).").arg(QString::fromLatin1(encoding));
    return false;
}

bool ReplyBodyDecoder::readHeaders(const QNetworkReply* reply)
{
    if (!begun_)
        return begin(reply);
    return error_.isEmpty();
}

bool ReplyBodyDecoder::deliver(const char* data, qsizetype size, const Sink& sink)
{
    if (size == 0)
        return true;
    if (size > maxDecodedBytes_ - decodedBytes_) {
        exceededBound_ = true;
        error_ = QStringLiteral("The reply is larger than %1 bytes.").arg(maxDecodedBytes_);
        return false;
    }
    decodedBytes_ += size;
    if (!sink(data, size)) {
        error_ = QStringLiteral("The reply's reader stopped.");
        return false;
    }
    return true;
}

bool ReplyBodyDecoder::decode(const QNetworkReply* reply, const QByteArray& raw, const Sink& sink)
{
    if (!begun_ && !begin(reply))
        return false;
    if (!error_.isEmpty())
        return false;
    rawBytes_ += raw.size();
    if (!inflater_) {
        for (qsizetype at = 0; at < raw.size(); at += pieceBytes)
            if (!deliver(raw.constData() + at, std::min(pieceBytes, raw.size() - at), sink))
                return false;
        return true;
    }
    if (raw.isEmpty())
        return true;
    if (streamEnded_) {
        error_ = QStringLiteral("The reply went on after its compressed data ended.");
        return false;
    }
    z_stream& z = inflater_->stream;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(raw.constData()));
    z.avail_in = uInt(raw.size());
    // One piece of output at a time, handed on before the next is made: a piece of input that
    // decodes to a thousand times its size never sits in memory whole.
    char buffer[pieceBytes];
    // Until the input is taken and the last call had room to spare (output may wait in the
    // stream's state after a full buffer even when no input is left).
    for (;;) {
        z.next_out = reinterpret_cast<Bytef*>(buffer);
        z.avail_out = sizeof buffer;
        const int status = inflate(&z, Z_NO_FLUSH);
        if (status != Z_OK && status != Z_STREAM_END && !(status == Z_BUF_ERROR && z.avail_out > 0)) {
            error_ = QStringLiteral("The reply's compressed data is damaged.");
            return false;
        }
        if (!deliver(buffer, qsizetype(sizeof buffer - z.avail_out), sink))
            return false;
        streamEnded_ = status == Z_STREAM_END;
        if (streamEnded_ || status == Z_BUF_ERROR || (z.avail_in == 0 && z.avail_out > 0))
            break;
    }
    if (streamEnded_ && z.avail_in > 0) {
        error_ = QStringLiteral("The reply went on after its compressed data ended.");
        return false;
    }
    return true;
}

bool ReplyBodyDecoder::isComplete(const QNetworkReply* reply) const
{
    if (!error_.isEmpty())
        return false;
    const QVariant announced = reply->header(QNetworkRequest::ContentLengthHeader);
    if (announced.isValid() && rawBytes_ < announced.toLongLong())
        return false;
    // An empty body was never begun; a compressed one must have reached its end.
    return !inflater_ || streamEnded_;
}
