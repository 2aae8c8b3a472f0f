/*
 * Keeps the selectable cloud models and the current choice in step with the catalogue and the
 * saved preference, and hands OCR and chat work to its local or remote handler. Construction
 * selects from the models already cached, then a forced fetch rebuilds list and selection when it
 * reports back. A selection made here is stored under its id, and a preference change returns
 * through a queued slot that acts only on a difference. OCR blocks a pool thread, and its outcome
 * is queued to the main thread before the caller hears of it.
 */
#include "services/ModelService.h"

#include "ocr/LocalMathOCRService.h"
#include "ocr/LocalMixedOCRService.h"
#include "ocr/LocalOCRMode.h"
#include "ocr/LocalTextOCRService.h"
#include "platform/DebugLog.h"
#include "platform/Preferences.h"
#include "services/LocalLLMService.h"
#include "services/LocalUsageTracker.h"
#include "services/ModelConfigService.h"
#include "services/ProxyService.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThreadPool>

namespace {

// The recogniser of `mode`, run on the calling (worker) thread.
OCRResult<QString> recognizeLocally(LocalOCRMode mode, const QByteArray& imageData)
{
    switch (mode) {
    case LocalOCRMode::mathFormula:
        return LocalMathOCRService::shared().recognize(imageData);
    case LocalOCRMode::textOnly:
        return LocalTextOCRService::shared().recognize(imageData);
    // Mixed leaves the switch so that the function ends in a return for whatever value comes in.
    // With no default label, a compiler can warn about a mode that has no case; until it gets one,
    // such a mode runs as mixed.
    case LocalOCRMode::mixed:
        break;
    }
    return LocalMixedOCRService::recognize(imageData);
}

void countLocalUse(const char* countKey, const char* usageType)
{
    LocalUsageTracker::shared().incrementCount(QLatin1String(countKey), QLatin1String(usageType));
}

}  // namespace

ModelService& ModelService::shared()
{
    // The application object becomes the parent and deletes the service with itself, so the first
    // call must come after that object is created and no call may follow its end.
    static ModelService* instance = new ModelService(ModelConfigService::shared(), QCoreApplication::instance());
    return *instance;
}

ModelService::ModelService(ModelConfigService& catalogue, QObject* parent) : QObject(parent), catalogue_(catalogue)
{
    loadModels();
    refreshModels();
    // Set after the first loadModels(), whose choice is thus not stored. The reload asked for by
    // refreshModels() is queued and runs after this line, so the selection it makes is written to
    // the preferences.
    persistSelection_ = true;
    // Queued: a change made on any thread is looked up here, on the main thread, where the
    // catalogue and the selection live.
    connect(&Preferences::shared(), &Preferences::changed, this, &ModelService::selectionFollowsPreferences,
            Qt::QueuedConnection);
}

// Nothing is compared here, so setting the same model again still signals;
// selectionFollowsPreferences() compares before it calls. The signal comes before the write: a
// directly connected slot sees the new model here but still the old id in the preferences.
void ModelService::setSelectedModel(const std::optional<AIModel>& model)
{
    selectedModel_ = model;
    emit selectedModelChanged();
    // Clearing the selection keeps the saved id.
    if (persistSelection_ && model) {
        Preferences::shared().setValue(QLatin1String(PrefKey::selectedAIModel), model->id);
        debugLog(QStringLiteral("ModelService: Model changed to: ") + model->id);
    }
}

// Like the two setters below, this stores and then signals without comparing, so a repeated value
// notifies again.
void ModelService::setIsModelSelectorOpen(bool open)
{
    isModelSelectorOpen_ = open;
    emit isModelSelectorOpenChanged();
}

void ModelService::setHoveredModel(const std::optional<AIModel>& model)
{
    hoveredModel_ = model;
    emit hoveredModelChanged();
}

void ModelService::setTooltipPosition(const std::optional<QPointF>& position)
{
    tooltipPosition_ = position;
    emit tooltipPositionChanged();
}

void ModelService::loadModels()
{
    QList<AIModel> models;
    for (const DynamicModelConfig& config : catalogue_.availableModels())
        models.append(AIModel::fromConfig(config));
    // The list is replaced in one step and announced before a model is chosen. Slots of
    // availableModelsChanged therefore still see the previous selection, which the new list may
    // not contain.
    availableModels_ = models;
    emit availableModelsChanged();

    Preferences& prefs = Preferences::shared();
    // With "b" saved, a catalogue of a, b, c selects b, while one of a, c falls through to a. A
    // saved id that is not in the list is treated like no saved id.
    if (prefs.contains(QLatin1String(PrefKey::selectedAIModel))) {
        const QString savedId = prefs.stringValue(QLatin1String(PrefKey::selectedAIModel));
        for (const AIModel& model : std::as_const(availableModels_)) {
            if (model.id == savedId) {
                setSelectedModel(model);
                debugLog(QStringLiteral("ModelService: Loaded saved model selection: ") + model.id);
                return;
            }
        }
    }
    // An empty catalogue clears the selection but leaves the saved id alone, so a later load can
    // still find it. The check also guards first(), which needs a non-empty list.
    if (availableModels_.isEmpty()) {
        setSelectedModel(std::nullopt);
        return;
    }
    // Once persistSelection_ is on, this fallback replaces the saved id, so the earlier choice
    // does not come back by itself if a later catalogue lists it again.
    setSelectedModel(availableModels_.first());
    debugLog(QStringLiteral("ModelService: No saved model found, using default: ") + availableModels_.first().id);
}

void ModelService::refreshModels()
{
    // The fetch may outlast this object, so the callback holds a guarded pointer and does nothing
    // once the service is gone.
    QPointer<ModelService> self(this);
    catalogue_.fetchModels(true, [self](bool success) {
        if (!self)
            return;
        // fetchModels() can call back at once, when another fetch is running. Queueing keeps
        // loadModels() out of that call and out of the constructor. As `self` is the context
        // object, Qt drops the queued call if the service is destroyed first, so the inner lambda
        // needs no second check.
        QMetaObject::invokeMethod(
            self,
            [self, success] {
                self->loadModels();
                if (success)
                    debugLog(QStringLiteral("ModelService: Loaded %1 models").arg(self->availableModels_.size()));
            },
            Qt::QueuedConnection);
    });
}

// Searches the catalogue itself, not availableModels_, so it also sees models that arrived after
// the last loadModels(). Unlike loadModels(), it does not fall back to the first model.
std::optional<AIModel> ModelService::savedModel() const
{
    Preferences& prefs = Preferences::shared();
    if (!prefs.contains(QLatin1String(PrefKey::selectedAIModel)))
        return std::nullopt;
    const QString savedId = prefs.stringValue(QLatin1String(PrefKey::selectedAIModel));
    for (const DynamicModelConfig& config : catalogue_.availableModels()) {
        if (config.id == savedId)
            return AIModel::fromConfig(config);
    }
    return std::nullopt;
}

void ModelService::selectionFollowsPreferences()
{
    // No key is looked at, so this runs for each change notice, whichever preference it concerns.
    // An id that is missing or not in the catalogue leaves the current selection as it is.
    const std::optional<AIModel> saved = savedModel();
    // The id comparison also ends the round trip of a selection that was just persisted.
    if (!saved || saved == selectedModel_)
        return;
    setSelectedModel(saved);
}

void ModelService::processLocalOCR(const QByteArray& imageData, OCRCompletion completion)
{
    // Read before the work is queued: a change of mode while the job waits for a free thread does
    // not affect this snip.
    const LocalOCRMode mode = LocalOCRMode::current();
    QThreadPool::globalInstance()->start([mode, imageData, completion] {
        const OCRResult<QString> result = recognizeLocally(mode, imageData);
        if (result)
            debugLog(QStringLiteral("ModelService: OCR success with result length: %1").arg(result->size()));
        else
            debugLog(QStringLiteral("ModelService: Local OCR Error: ") + result.error().description);
        // The error's description goes no further than the log. Recognised text that is empty
        // still counts as a success and is passed on as an empty string.
        const std::optional<QString> text = result ? std::optional<QString>(*result) : std::nullopt;
        // The application, not this service, is the context, since the lambda uses no member:
        // `completion` runs on the main thread whether or not the service still exists.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [text, completion] {
                if (!text) {
                    completion(std::nullopt, ErrorType::apiError);
                    return;
                }
                countLocalUse(LocalUsageTracker::localSnipCountKey, "localSnip");
                completion(text, std::nullopt);
            },
            Qt::QueuedConnection);
    });
}

void ModelService::sendMessage(const ChatMessageList& messages, const QString& newMessage,
                               const std::optional<QString>& imagePath, ChunkCallback onChunk, ChatCompletion completion)
{
    debugLog(QStringLiteral("ModelService: Message history count: %1").arg(messages.size()));
    debugLog(QStringLiteral("ModelService: New message: ") + newMessage);
    debugLog(QStringLiteral("ModelService: Image path: ") + imagePath.value_or(QStringLiteral("none")));

    const Preferences& prefs = Preferences::shared();
    const bool useLocalLLM = prefs.boolValue(QLatin1String(PrefKey::useLocalLLM), false);
    const QString localModel = prefs.stringValue(QLatin1String(PrefKey::selectedModel));
    if (useLocalLLM && !localModel.isEmpty()) {
        debugLog(QStringLiteral("ModelService: Using local LLM: ") + localModel);
        // The new message is already the last entry of `messages`.
        LocalLLMService::shared().sendMessage(localModel, messages, imagePath, std::move(onChunk),
                                              [this, completion](bool success) { completeLocalChat(success, completion); });
        return;
    }
    ProxyService::shared().sendChatMessage(messages, newMessage, imagePath, std::move(onChunk), std::move(completion));
}

// The local service reports only true or false, so each failure becomes an API error. Only a
// finished chat is counted, and that happens before the caller is told.
void ModelService::completeLocalChat(bool success, const ChatCompletion& completion)
{
    debugLog(QStringLiteral("ModelService: Local LLM request completed with success: ")
             + (success ? QStringLiteral("true") : QStringLiteral("false")));
    if (!success) {
        completion(ErrorType::apiError);
        return;
    }
    countLocalUse(LocalUsageTracker::localChatCountKey, "localChat");
    completion(std::nullopt);
}
