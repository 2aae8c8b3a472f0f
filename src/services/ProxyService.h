#pragma once

#include "services/AIModel.h"
#include "services/ChatMessageList.h"
#include "services/ErrorType.h"
#include "services/WebAPI.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

class ProxyStreamingRequest;

// "image/" + the last dot-separated piece of the file name (empty pieces dropped), "image/png"
// when there is none; letter case kept.
QByteArray imageContentType(const QString& fileName);

// The chat request body: JSON {"messages", "stream": true, "model"}.
WebAPI::Body chatJsonBody(const ChatMessageList& messages, const QString& modelId);
// The chat request body with an image: parts "messages" (JSON), "model", "stream" and "image".
WebAPI::Body chatMultipartBody(const ChatMessageList& messages, const QString& modelId, const QString& fileName,
                               const QByteArray& imageBytes, const QString& boundary = WebAPI::newBoundary());
// The cloud OCR request body: one part "file" named "screenshot.png" of type image/png.
WebAPI::Body ocrMultipartBody(const QByteArray& png, const QString& boundary = WebAPI::newBoundary());

// What the cloud OCR reply means: the recognised text, or the error kind.
struct CloudOCRResult {
    std::optional<QString> text;
    OptionalErrorType error;
};
CloudOCRResult ocrResultFromResponse(const WebAPI::Response& response);

// The client of the web API's chat and OCR endpoints. Main thread only.
class ProxyService : public QObject {
    Q_OBJECT
public:
    using ChunkCallback = std::function<void(const QString& piece)>;
    using ChatCompletion = std::function<void(OptionalErrorType error)>;
    using OCRCompletion = std::function<void(std::optional<QString> text, OptionalErrorType error)>;

    static ProxyService& shared();

    QString proxyEndpoint() const;
    // The chat requests that are running: each from its start until it has reported its end.
    const QList<ProxyStreamingRequest*>& activeRequests() const { return activeRequests_; }

    // Streams one chat message with the model service's selected cloud model. Pieces go to
    // `onChunk` in arrival order; `completion` runs once, with none after a normal end.
    void sendChatMessage(const ChatMessageList& messages, const QString& newMessage, const std::optional<QString>& imagePath,
                         ChunkCallback onChunk, ChatCompletion completion);

    // Recognises one snip (PNG) in the cloud. `completion` runs once, on the main thread.
    void performOCR(const QByteArray& imageData, OCRCompletion completion);

private:
    explicit ProxyService(QObject* parent = nullptr);

    QList<ProxyStreamingRequest*> activeRequests_;
};
