/*
 * Builds the chat and OCR requests for the web API, sends them and turns what comes back into text
 * or an error kind. Both hand WebAPI::send one callback for the started reply and one for a
 * request that was not sent. A chat reply goes to a ProxyStreamingRequest, which stays in
 * activeRequests_ until its queued end callback removes it and reports to the caller. An OCR reply
 * is awaited whole and judged by ocrResultFromResponse().
 */
#include "services/ProxyService.h"

#include "platform/DebugLog.h"
#include "platform/Endpoints.h"
#include "services/ModelService.h"
#include "services/ProxyStreamingRequest.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QPointer>
#include <QStringDecoder>

namespace {

// Message order is kept, and each entry's keys and values are copied without a check, so an entry
// must already have the form the API expects.
QJsonArray messagesArray(const ChatMessageList& messages)
{
    QJsonArray array;
    for (const auto& entry : messages) {
        QJsonObject object;
        for (auto it = entry.cbegin(); it != entry.cend(); ++it)
            object.insert(it.key(), it.value());
        array.append(object);
    }
    return array;
}

// Each reason other than an invalid address counts as a sign-in problem; one added to NotSent
// later would do so too unless it is handled here.
ErrorType notSentError(WebAPI::NotSent why)
{
    return why == WebAPI::NotSent::invalidAddress ? ErrorType::apiError : ErrorType::authError;
}

void logNotSent(WebAPI::NotSent why, const QString& description)
{
    if (why == WebAPI::NotSent::tokenError)
        debugLog(QStringLiteral("ProxyService: Error getting ID token: ") + description);
}

}  // namespace

// "photo.final.JPG" gives "image/JPG", and "" or "..." gives "image/png". The type comes from the
// name alone; the bytes are not looked at.
QByteArray imageContentType(const QString& fileName)
{
    const QStringList pieces = fileName.split(QLatin1Char('.'), Qt::SkipEmptyParts);
    return "image/" + (pieces.isEmpty() ? QByteArrayLiteral("png") : pieces.last().toUtf8());
}

WebAPI::Body chatJsonBody(const ChatMessageList& messages, const QString& modelId)
{
    return WebAPI::jsonBody(QJsonObject{
        {QStringLiteral("messages"), messagesArray(messages)},
        {QStringLiteral("stream"), true},
        {QStringLiteral("model"), modelId},
    });
}

WebAPI::Body chatMultipartBody(const ChatMessageList& messages, const QString& modelId, const QString& fileName,
                               const QByteArray& imageBytes, const QString& boundary)
{
    // Carries the same three values as chatJsonBody(), so a change to one belongs in the other.
    // Parts are plain bytes: the messages travel as JSON text and the stream flag as the word
    // "true".
    return WebAPI::multipartBody(
        {
            {"messages", QJsonDocument(messagesArray(messages)).toJson(QJsonDocument::Compact), std::nullopt, "application/json"},
            {"model", modelId.toUtf8(), std::nullopt, {}},
            {"stream", "true", std::nullopt, {}},
            {"image", imageBytes, fileName, imageContentType(fileName)},
        },
        boundary);
}

WebAPI::Body ocrMultipartBody(const QByteArray& png, const QString& boundary)
{
    return WebAPI::multipartBody({{"file", png, QStringLiteral("screenshot.png"), "image/png"}}, boundary);
}

// The checks run from the outside in: transport, status, then body. Each return sets exactly one
// of text and error.
CloudOCRResult ocrResultFromResponse(const WebAPI::Response& response)
{
    if (response.transportError) {
        debugLog(QStringLiteral("ProxyService OCR: Network error: ") + *response.transportError);
        return {std::nullopt, ErrorType::apiError};
    }
    if (!response.status)
        return {std::nullopt, ErrorType::unknown};
    // This decoding serves only the log; the JSON parser below works on the raw bytes. The text
    // must be made before hasError() is asked, because the decoder does its work on conversion to
    // QString.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString raw = decoder.decode(response.body);
    debugLog(QStringLiteral("ProxyService OCR: Raw response: ") + (decoder.hasError() ? QStringLiteral("<unreadable>") : raw));
    // The streamed chat has its own mapping in chatErrorForStatus(), where 402 is the usage limit
    // and only 200 is a success. A change here does not reach it.
    const int status = *response.status;
    if (status == 401 || status == 403)
        return {std::nullopt, ErrorType::authError};
    if (status == 429)
        return {std::nullopt, ErrorType::usageLimit};
    if (status < 200 || status > 299)
        return {std::nullopt, ErrorType::apiError};

    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(response.body, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        debugLog(QStringLiteral("ProxyService OCR: JSON parse error: ") + parseError.errorString());
        return {std::nullopt, ErrorType::apiError};
    }
    if (!document.isObject())
        return {std::nullopt, ErrorType::apiError};
    const QJsonObject object = document.object();
    // A refusal wins over any text that came with it.
    if (const QJsonValue error = object.value(QLatin1String("error")); error.isString()) {
        debugLog(QStringLiteral("ProxyService OCR: API error: ") + error.toString());
        return {std::nullopt, ErrorType::apiError};
    }
    const QJsonValue choices = object.value(QLatin1String("choices"));
    if (choices.isArray()) {
        const QJsonArray array = choices.toArray();
        // Starting from false for an empty array also keeps first() below from being called on
        // one. A single entry that is not an object rules out the whole array, and the top-level
        // "content" is tried instead.
        bool allObjects = !array.isEmpty();
        for (const QJsonValue& item : array)
            allObjects = allObjects && item.isObject();
        if (allObjects) {
            // {"choices":[{"message":{"content":"x"}}]} gives "x". A "message" that is not an
            // object converts to an empty one, so the lookup of "content" finds nothing rather
            // than failing.
            const QJsonValue message = array.first().toObject().value(QLatin1String("message"));
            const QJsonValue content = message.toObject().value(QLatin1String("content"));
            if (message.isObject() && content.isString())
                return {content.toString(), std::nullopt};
        }
    }
    if (const QJsonValue content = object.value(QLatin1String("content")); content.isString())
        return {content.toString(), std::nullopt};
    // A successful status without usable text is still an error, whereas an empty "content" string
    // was returned above as text.
    return {std::nullopt, ErrorType::apiError};
}

ProxyService& ProxyService::shared()
{
    static ProxyService* instance = new ProxyService(QCoreApplication::instance());
    return *instance;
}

ProxyService::ProxyService(QObject* parent) : QObject(parent) {}

QString ProxyService::proxyEndpoint() const { return Endpoints::webAPIBaseURL() + QLatin1String(WebAPI::Path::chat); }

// The request is built from `messages` alone; `newMessage` is only logged here, so it must already
// be in the list.
void ProxyService::sendChatMessage(const ChatMessageList& messages, const QString& newMessage,
                                   const std::optional<QString>& imagePath, ChunkCallback onChunk, ChatCompletion completion)
{
    debugLog(QStringLiteral("ProxyService: Message history count: %1").arg(messages.size()));
    debugLog(QStringLiteral("ProxyService: New message: ") + newMessage);
    debugLog(QStringLiteral("ProxyService: Image path: ") + imagePath.value_or(QStringLiteral("none")));

    // A copy, so the request keeps the model chosen at this moment even if the selection changes
    // while it runs.
    const std::optional<AIModel> model = ModelService::shared().selectedModel();
    if (!model) {
        // Runs before sendChatMessage() returns, unlike the end of a started request, which is
        // queued. Callers must be ready for both.
        completion(ErrorType::apiError);
        return;
    }
    debugLog(QStringLiteral("ProxyService: Using model: ") + model->id);

    // An image that cannot be read is left out; the message still goes, as JSON.
    std::optional<WebAPI::Body> body;
    if (imagePath) {
        // The whole image is read into memory now, so the file may change or go away once the
        // request is built.
        QFile file(*imagePath);
        if (file.open(QIODevice::ReadOnly))
            body = chatMultipartBody(messages, model->id, QFileInfo(*imagePath).fileName(), file.readAll());
    }
    if (!body)
        body = chatJsonBody(messages, model->id);

    WebAPI::Call call;
    call.path = QLatin1String(WebAPI::Path::chat);
    call.body = std::move(body);
    WebAPI::send(
        call, this,
        [this, onChunk, completion](QNetworkReply* reply) {
            // The end callback needs the request it belongs to; both callbacks run queued, after
            // the request exists.
            auto self = std::make_shared<QPointer<ProxyStreamingRequest>>();
            auto* request = new ProxyStreamingRequest(
                reply,
                [onChunk](const QString& piece) {
                    debugLog(QStringLiteral("ProxyService: Received chunk: ") + piece);
                    onChunk(piece);
                },
                [this, self, completion](bool success) {
                    debugLog(QStringLiteral("ProxyService: Request completed with success: ")
                             + (success ? QStringLiteral("true") : QStringLiteral("false")));
                    OptionalErrorType error;
                    // The end callback is queued on the application, so the request may be deleted
                    // before it runs. The guarded pointer is then null, and a failure is reported
                    // without its exact kind.
                    if (ProxyStreamingRequest* ended = self->data()) {
                        // Taken off the list before `completion` runs, so a caller that looks at
                        // activeRequests() or sends the next message from there no longer finds
                        // this one.
                        activeRequests_.removeOne(ended);
                        if (!success)
                            error = ended->errorType().value_or(ErrorType::apiError);
                        // The request stores a kind for a bad status or an exceeded bound; a plain
                        // transport failure has none and becomes an API error.
                        ended->deleteLater();
                    } else if (!success) {
                        error = ErrorType::apiError;
                    }
                    completion(error);
                },
                this);
            *self = request;
            activeRequests_.append(request);
        },
        [completion](WebAPI::NotSent why, const QString& description) {
            logNotSent(why, description);
            completion(notSentError(why));
        });
}

void ProxyService::performOCR(const QByteArray& imageData, OCRCompletion completion)
{
    WebAPI::Call call;
    call.path = QLatin1String(WebAPI::Path::chatOCR);
    call.body = ocrMultipartBody(imageData);
    WebAPI::send(
        call, this,
        [this, completion](QNetworkReply* reply) {
            // Waits for the complete reply, since the text can be read only from the whole JSON
            // document; unlike a chat, nothing is added to activeRequests_.
            WebAPI::onFinished(reply, this, [completion](const WebAPI::Response& response) {
                const CloudOCRResult result = ocrResultFromResponse(response);
                completion(result.text, result.error);
            });
        },
        [completion](WebAPI::NotSent why, const QString& description) {
            logNotSent(why, description);
            // The same mapping as for chat, so the caller can treat a missing sign-in alike in
            // both.
            completion(std::nullopt, notSentError(why));
        });
}
