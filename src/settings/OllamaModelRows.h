#pragma once

#include "services/LocalLLMService.h"

#include <QTimer>
#include <QWidget>

class CardIconButton;
class QLabel;
class QVBoxLayout;

// The button of one Ollama model row. The app never removes a model itself: a tap shows the
// terminal command that does, a second tap copies it to the clipboard; 10.0 s after the first
// tap the row returns to the trash symbol. A name that is not a model name offers no command.
class OllamaDeleteButton : public QWidget {
    Q_OBJECT
public:
    static constexpr int resetMs = 10000;

    explicit OllamaDeleteButton(const QString& modelName, QWidget* parent = nullptr);

    const QString& modelName() const { return modelName_; }
    bool isConfirming() const { return isConfirming_; }
    bool showCopiedFeedback() const { return showCopiedFeedback_; }
    // The command shown while confirming; empty when none is offered.
    QString command() const;
    CardIconButton* iconButton() const { return icon_; }
    QLabel* commandLabel() const { return commandLabel_; }
    // "Terminal Command:"; the row places it and the command on a line under the model.
    QLabel* captionLabel() const { return caption_; }

private:
    void tapped();
    void refresh();

    QString modelName_;
    bool isConfirming_ = false;
    bool showCopiedFeedback_ = false;
    QTimer timer_;
    QLabel* caption_;
    QLabel* commandLabel_;
    CardIconButton* icon_;
};

// The sizes of the "App Data" rows end in a space; a size without one keeps the same column with
// a margin of that space's width.
void alignWithSpacedSizes(QLabel* label);

// "Ollama Models" with their number and total size, then one row per model: its name without
// ":latest", its size and its `OllamaDeleteButton`. The list is replaced whole.
class OllamaModelRows : public QWidget {
    Q_OBJECT
public:
    explicit OllamaModelRows(QWidget* parent = nullptr);

    void setModels(const QList<LocalLLMService::ModelSize>& models);
    const QList<LocalLLMService::ModelSize>& models() const { return models_; }

    // The grey text of the summary row ("2 items | 5.1 GB ").
    QString summaryText() const;
    // One entry per model row: the name text and the size text as shown.
    QList<QPair<QString, QString>> rowTexts() const;
    QList<OllamaDeleteButton*> deleteButtons() const;
    // The size texts as laid out: the total first, then one per model.
    QList<QLabel*> sizeLabels() const;

signals:
    void modelsChanged();

private:
    QList<LocalLLMService::ModelSize> models_;
    QLabel* summaryCount_;
    QLabel* summarySize_;
    QVBoxLayout* rows_;
};
