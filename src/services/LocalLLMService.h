#pragma once

#include "services/ChatMessageList.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// Reply of a non-streaming generate request. Every member is optional.
struct OllamaResponse {
    std::optional<QString> response;
    std::optional<bool> done;
    std::optional<QString> error;

    static std::optional<OllamaResponse> decode(const QByteArray& body);
};

struct ModelDetails {
    QString parentModel;
    QString format;
    QString family;
    QStringList families;
    QString parameterSize;
    QString quantizationLevel;
};

// One installed model; every member is required, so one incomplete entry fails the whole list.
struct OllamaModel {
    QString name;
    QString model;
    QString modifiedAt;
    qint64 size = 0;
    QString digest;
    ModelDetails details;
};

struct OllamaListResponse {
    QList<OllamaModel> models;

    static std::optional<OllamaListResponse> decode(const QByteArray& body);
};

// The prompt sent for a chat: one "role: content" line per entry, joined by line feeds.
QString ollamaPrompt(const ChatMessageList& messages);

// The body of a generate request; "images" only when an image was read.
QJsonObject ollamaGenerateBody(const QString& model, const QString& prompt, const std::optional<QByteArray>& base64Image);

// Client of the local Ollama server. It keeps no state of its own: every call is one request and
// reports once through its callback, on the main thread. It may be called from any thread.
class LocalLLMService : public QObject {
    Q_OBJECT
public:
    struct ModelSize {
        QString name;
        qint64 size = 0;
    };

    static LocalLLMService& shared();

    // The server's API root: the Ollama origin setting (loopback port 11434 by default) + "/api".
    static QString baseURL();

    virtual void testModel(const QString& model, std::function<void(bool)> completion);
    virtual void sendMessage(const QString& model, const ChatMessageList& messages, const std::optional<QString>& imagePath,
                             std::function<void(const QString&)> onChunk, std::function<void(bool)> completion);
    virtual void fetchModels(std::function<void(const QStringList&)> completion);
    virtual void fetchModelDetails(std::function<void(const QList<ModelSize>&)> completion);

protected:
    LocalLLMService() = default;
};
