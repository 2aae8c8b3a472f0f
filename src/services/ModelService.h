#pragma once

#include "services/AIModel.h"
#include "services/ChatMessageList.h"
#include "services/ErrorType.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointF>
#include <QString>

#include <functional>
#include <optional>

class ModelConfigService;

// The one place that decides where a request for a model goes: it keeps the chosen cloud model
// (persisted under "selectedAIModel" and following that preference), the catalogue's models,
// the model selector's popover state, runs local OCR in the current mode and routes each chat
// message to the local Ollama server or to the web API. Main thread only.
class ModelService : public QObject {
    Q_OBJECT
public:
    using ChunkCallback = std::function<void(const QString& piece)>;
    using ChatCompletion = std::function<void(OptionalErrorType error)>;
    using OCRCompletion = std::function<void(std::optional<QString> text, OptionalErrorType error)>;

    static ModelService& shared();

    // Loads the catalogue's models and the saved selection, then asks for a fresh catalogue.
    explicit ModelService(ModelConfigService& catalogue, QObject* parent = nullptr);

    const std::optional<AIModel>& selectedModel() const { return selectedModel_; }
    void setSelectedModel(const std::optional<AIModel>& model);
    const QList<AIModel>& availableModels() const { return availableModels_; }
    bool isModelSelectorOpen() const { return isModelSelectorOpen_; }
    void setIsModelSelectorOpen(bool open);
    const std::optional<AIModel>& hoveredModel() const { return hoveredModel_; }
    void setHoveredModel(const std::optional<AIModel>& model);
    const std::optional<QPointF>& tooltipPosition() const { return tooltipPosition_; }
    void setTooltipPosition(const std::optional<QPointF>& position);

    // Rebuilds the models from the catalogue and picks the saved model, else the first.
    void loadModels();
    // A forced catalogue fetch, then loadModels() whatever its outcome.
    void refreshModels();
    // The saved model id made into a catalogue model, if the catalogue holds it.
    std::optional<AIModel> savedModel() const;

    // Local OCR of one snip in the current mode, off the main thread. On success one local snip
    // is counted before `completion` (main thread) gets the text; any failure is an API error.
    void processLocalOCR(const QByteArray& imageData, OCRCompletion completion);

    // Sends one chat message: to the local Ollama server when "useLocalLLM" is set and
    // "selectedModel" names a model, else to the web API. Decided anew for every message.
    void sendMessage(const ChatMessageList& messages, const QString& newMessage, const std::optional<QString>& imagePath,
                     ChunkCallback onChunk, ChatCompletion completion);

signals:
    void selectedModelChanged();
    void availableModelsChanged();
    void isModelSelectorOpenChanged();
    void hoveredModelChanged();
    void tooltipPositionChanged();

private:
    void selectionFollowsPreferences();
    void completeLocalChat(bool success, const ChatCompletion& completion);

    ModelConfigService& catalogue_;
    std::optional<AIModel> selectedModel_;
    QList<AIModel> availableModels_;
    bool isModelSelectorOpen_ = false;
    std::optional<AIModel> hoveredModel_;
    std::optional<QPointF> tooltipPosition_;
    // Off until start-up has made its first selection: that one is not written back.
    bool persistSelection_ = false;
};
