/*
 * Talks to the Ollama server through two addresses: /generate for the test and chat requests,
 * /tags for the model lists. Each call first moves to the service's thread, starts its request
 * through WebAPI there, and reports from the finish handler. Replies that are read as JSON go
 * through the decoders, which give none on the first fault, so a half-filled record does not reach
 * a callback. The request bodies come from two free functions that need neither the service nor
 * the network.
 */
#include "services/LocalLLMService.h"

#include "platform/DebugLog.h"
#include "platform/Endpoints.h"
#include "services/JsonFieldReader.h"
#include "services/ReplyBounds.h"
#include "services/WebAPI.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStringDecoder>
#include <QThread>

namespace {

// In milliseconds, so 60 seconds; it applies to every request here, since all are built by
// makeRequest below.
constexpr int kTimeoutMs = 60'000;

std::optional<QJsonObject> parseObject(const QByteArray& body)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    // Valid JSON whose top level is an array is refused too, because the decoders read members by
    // name.
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

std::optional<OllamaModel> decodeModel(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    JsonFieldReader r(value.toObject());
    OllamaModel m;
    m.name = r.string("name");
    m.model = r.string("model");
    m.modifiedAt = r.string("modified_at");
    m.size = r.integer("size");
    m.digest = r.string("digest");
    // The nested object has its own reader and its own first error, so both r.ok() and d.ok() must
    // be checked. If "details" is missing, r records that and d merely wraps an empty object,
    // which the next check keeps from being read.
    JsonFieldReader d(r.object("details"));
    if (!r.ok())
        return std::nullopt;
    m.details.parentModel = d.string("parent_model");
    m.details.format = d.string("format");
    m.details.family = d.string("family");
    m.details.families = d.stringList("families");
    m.details.parameterSize = d.string("parameter_size");
    m.details.quantizationLevel = d.string("quantization_level");
    if (!d.ok())
        return std::nullopt;
    return m;
}

QNetworkRequest makeRequest(const QString& path)
{
    return WebAPI::makeRequest(QUrl(LocalLLMService::baseURL() + path), kTimeoutMs);
}

// Runs `work` on the service's (main) thread: the network manager lives there.
void onServiceThread(LocalLLMService* service, std::function<void()> work)
{
    // On the service's thread the work runs at once, before the caller returns. From another
    // thread it is queued, so the caller goes on first and the work waits for that thread's event
    // loop.
    if (QThread::currentThread() == service->thread())
        work();
    else
        QMetaObject::invokeMethod(service, std::move(work), Qt::QueuedConnection);
}

}  // namespace

std::optional<OllamaResponse> OllamaResponse::decode(const QByteArray& body)
{
    const std::optional<QJsonObject> object = parseObject(body);
    if (!object)
        return std::nullopt;
    JsonFieldReader r(*object);
    OllamaResponse response;
    response.response = r.optionalString("response");
    response.done = r.optionalBool("done");
    response.error = r.optionalString("error");
    // Absent members are fine: {"error":"x"} decodes with no response text. A member of the wrong
    // type, such as a number under "response", rejects the whole reply.
    if (!r.ok())
        return std::nullopt;
    return response;
}

std::optional<OllamaListResponse> OllamaListResponse::decode(const QByteArray& body)
{
    const std::optional<QJsonObject> object = parseObject(body);
    if (!object)
        return std::nullopt;
    JsonFieldReader r(*object);
    // An empty "models" array gives an empty list, which is a success; a missing one gives none.
    const QJsonArray models = r.array("models");
    if (!r.ok())
        return std::nullopt;
    OllamaListResponse list;
    for (const QJsonValue& value : models) {
        std::optional<OllamaModel> model = decodeModel(value);
        if (!model)
            return std::nullopt;
        list.models.append(std::move(*model));
    }
    return list;
}

QString ollamaPrompt(const ChatMessageList& messages)
{
    // An entry without a role is taken as the user's: content "Hi" alone becomes "user: Hi". Line
    // feeds inside a content are kept as they are, so one entry may span several lines of the
    // prompt.
    QStringList lines;
    lines.reserve(messages.size());
    for (const auto& entry : messages)
        lines.append(entry.value(QStringLiteral("role"), QStringLiteral("user")) + QStringLiteral(": ")
                     + entry.value(QStringLiteral("content")));
    return lines.join(QLatin1Char('\n'));
}

QJsonObject ollamaGenerateBody(const QString& model, const QString& prompt, const std::optional<QByteArray>& base64Image)
{
    // With "stream" false the server sends one JSON object instead of a line per token;
    // OllamaResponse::decode depends on that, since it parses the body as a single object.
    QJsonObject body{{QStringLiteral("model"), model}, {QStringLiteral("prompt"), prompt}, {QStringLiteral("stream"), false}};
    if (base64Image)
        body.insert(QStringLiteral("images"), QJsonArray{QString::fromLatin1(*base64Image)});
    return body;
}

LocalLLMService& LocalLLMService::shared()
{
    // The first call may come from any thread: the static is initialised once even when threads
    // race. The object starts on the calling thread and is moved to the application's, the one
    // onServiceThread compares with. The application object must therefore exist before the first
    // call. The instance is never deleted, so callbacks can rely on it.
    static LocalLLMService* instance = [] {
        auto* service = new LocalLLMService;
        service->moveToThread(QCoreApplication::instance()->thread());
        return service;
    }();
    return *instance;
}

QString LocalLLMService::baseURL() { return Endpoints::ollamaBaseURL() + QStringLiteral("/api"); }

void LocalLLMService::testModel(const QString& model, std::function<void(bool)> completion)
{
    onServiceThread(this, [this, model, completion = std::move(completion)] {
        const WebAPI::Body body = WebAPI::jsonBody(ollamaGenerateBody(model, QStringLiteral("Hi"), std::nullopt));
        QNetworkReply* reply = WebAPI::start("POST", makeRequest(QStringLiteral("/generate")), body);
        // The answer's body is not used, but it is read whole, so it is held to the bound too.
        WebAPI::onFinished(
            reply, this,
            [completion](const WebAPI::Response& response) {
                // A reply without a status compares unequal to 200 and so counts as a failure.
                completion(!response.transportError && response.status == 200);
            },
            ReplyBounds::maxBodyBytes);
    });
}

void LocalLLMService::sendMessage(const QString& model, const ChatMessageList& messages, const std::optional<QString>& imagePath,
                                  std::function<void(const QString&)> onChunk, std::function<void(bool)> completion)
{
    // The arguments are captured by copy, because the work may run after the caller has returned
    // and its references have ended.
    onServiceThread(this, [=, this, onChunk = std::move(onChunk), completion = std::move(completion)] {
        std::optional<QByteArray> image;
        if (imagePath) {
            // The file is opened when the work runs, not when sendMessage is called, so it has to
            // stay in place until then.
            QFile file(*imagePath);
            // A file that cannot be read leaves the image out; the message still goes.
            if (file.open(QIODevice::ReadOnly))
                image = file.readAll().toBase64();
        }
        const WebAPI::Body body = WebAPI::jsonBody(ollamaGenerateBody(model, ollamaPrompt(messages), image));
        QNetworkReply* reply = WebAPI::start("POST", makeRequest(QStringLiteral("/generate")), body);
        // The status is not read: the body alone says whether the model answered. A body or an
        // answer past the reply bounds fails like a broken one.
        WebAPI::onFinished(
            reply, this,
            [onChunk, completion](const WebAPI::Response& result) {
                if (result.transportError) {
                    debugLog(QStringLiteral("LocalLLMService: ") + *result.transportError);
                    completion(false);
                    return;
                }
                const std::optional<OllamaResponse> response = OllamaResponse::decode(result.body);
                // An error reply from the server usually ends here: it decodes, but carries no
                // "response". An empty response string is present, so it passes and is handed on
                // as an empty chunk.
                if (!response || !response->response) {
                    completion(false);
                    return;
                }
                // size() counts UTF-16 units, so an emoji outside the basic plane counts as two. A
                // reply of exactly the maximum length still passes.
                if (response->response->size() > ReplyBounds::maxReplyCharacters) {
                    debugLog(QStringLiteral("LocalLLMService: Reply longer than %1 characters")
                                 .arg(ReplyBounds::maxReplyCharacters));
                    completion(false);
                    return;
                }
                // The whole answer arrives as one chunk, and always before completion(true); on
                // failure onChunk is not called at all.
                onChunk(*response->response);
                completion(true);
            },
            ReplyBounds::maxBodyBytes);
    });
}

void LocalLLMService::fetchModels(std::function<void(const QStringList&)> completion)
{
    onServiceThread(this, [this, completion = std::move(completion)] {
        const QNetworkRequest request = makeRequest(QStringLiteral("/tags"));
        debugLog(QStringLiteral("Fetching models from: ") + request.url().toString());
        WebAPI::onFinished(WebAPI::start("GET", request, std::nullopt), this, [completion](const WebAPI::Response& result) {
            if (result.transportError) {
                debugLog(QStringLiteral("Error fetching models: ") + *result.transportError);
                // Every failure reports an empty list, which the caller cannot tell from a server
                // that has no models installed.
                completion({});
                return;
            }
            const QByteArray& body = result.body;
            QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
            // This text is only for the log; the list is decoded from the raw bytes. The
            // conversion happens in this assignment, so hasError() has a meaning only after it.
            // The stateless flag makes a character cut off at the end count as an error.
            const QString text = decoder.decode(body);
            debugLog(QStringLiteral("Received data: ") + (decoder.hasError() ? QStringLiteral("nil") : text));
            const std::optional<OllamaListResponse> list = OllamaListResponse::decode(body);
            if (!list) {
                completion({});
                return;
            }
            QStringList names;
            for (const OllamaModel& m : list->models)
                names.append(m.name);
            debugLog(QStringLiteral("Successfully decoded models: ") + names.join(QStringLiteral(", ")));
            completion(names);
        }, ReplyBounds::maxBodyBytes);
    });
}

void LocalLLMService::fetchModelDetails(std::function<void(const QList<ModelSize>&)> completion)
{
    onServiceThread(this, [this, completion = std::move(completion)] {
        QNetworkReply* reply = WebAPI::start("GET", makeRequest(QStringLiteral("/tags")), std::nullopt);
        WebAPI::onFinished(reply, this, [completion](const WebAPI::Response& result) {
            // Filled only when both the transfer and the decoding succeed; every other outcome
            // leaves it empty, and the single completion call below still runs.
            QList<ModelSize> sizes;
            if (!result.transportError) {
                if (const std::optional<OllamaListResponse> list = OllamaListResponse::decode(result.body)) {
                    for (const OllamaModel& m : list->models)
                        sizes.append({m.name, m.size});
                }
            }
            completion(sizes);
        }, ReplyBounds::maxBodyBytes);
    });
}
