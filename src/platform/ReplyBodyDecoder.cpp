#include "platform/ReplyBodyDecoder.h"

#include <QNetworkReply>
#include <QNetworkRequest>

#include <zlib.h>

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

ReplyBodyDecoder::ReplyBodyDecoder() = default;
ReplyBodyDecoder::~ReplyBodyDecoder() = default;

void ReplyBodyDecoder::takeOverDecoding(QNetworkRequest& request)
{
    request.setRawHeader("Accept-Encoding", "gzip, deflate");
}

bool ReplyBodyDecoder::begin(const QNetworkReply* reply)
{
    begun_ = true;
    const QByteArray encoding = reply->rawHeader("Content-Encoding").trimmed().toLower();
    if (encoding.isEmpty() || encoding == "identity")
        return true;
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

std::optional<QByteArray> ReplyBodyDecoder::decode(const QNetworkReply* reply, const QByteArray& raw)
{
    if (!begun_ && !begin(reply))
        return std::nullopt;
    if (!error_.isEmpty())
        return std::nullopt;
    rawBytes_ += raw.size();
    if (!inflater_)
        return raw;
    if (raw.isEmpty())
        return QByteArray();
    if (streamEnded_) {
        error_ = QStringLiteral("The reply went on after its compressed data ended.");
        return std::nullopt;
    }
    z_stream& z = inflater_->stream;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(raw.constData()));
    z.avail_in = uInt(raw.size());
    QByteArray out;
    char buffer[64 * 1024];
    while (z.avail_in > 0 && !streamEnded_) {
        z.next_out = reinterpret_cast<Bytef*>(buffer);
        z.avail_out = sizeof buffer;
        const int status = inflate(&z, Z_NO_FLUSH);
        if (status != Z_OK && status != Z_STREAM_END && !(status == Z_BUF_ERROR && z.avail_out > 0)) {
            error_ = QStringLiteral("The reply's compressed data is damaged.");
            return std::nullopt;
        }
        out.append(buffer, qsizetype(sizeof buffer - z.avail_out));
        streamEnded_ = status == Z_STREAM_END;
        if (status == Z_BUF_ERROR)
            break;
    }
    if (streamEnded_ && z.avail_in > 0) {
        error_ = QStringLiteral("The reply went on after its compressed data ended.");
        return std::nullopt;
    }
    return out;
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
