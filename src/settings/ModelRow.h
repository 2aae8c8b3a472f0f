#pragma once

#include "kit/ScalingButton.h"
#include "ocr/LocalOCRMode.h"

#include <QObject>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <optional>

class ExpandingButton;
class QComboBox;
class QGraphicsOpacityEffect;
class QLabel;
class QProgressBar;
class ToggleSwitch;

// What the models section shares with its two rows: which guide is open, the local Ollama
// server's models and the model the chat row offers and tests. `changed` also tells the rows
// when the local OCR model files changed, so they look at the files again.
class ModelsSectionState : public QObject {
    Q_OBJECT
public:
    bool showInfo() const { return showInfo_; }
    bool showOCRInfo() const { return showOCRInfo_; }
    const QStringList& availableModels() const { return availableModels_; }
    const QString& selectedModel() const { return selectedModel_; }

    void setShowInfo(bool value);
    void setShowOCRInfo(bool value);
    void setAvailableModels(const QStringList& models);
    void setSelectedModel(const QString& model);
    void modelFilesChanged() { emit changed(); }

signals:
    // A guide was asked for or dismissed.
    void guidesChanged();
    void changed();

private:
    void setGuideFlag(bool& flag, bool value);

    bool showInfo_ = false;
    bool showOCRInfo_ = false;
    QStringList availableModels_;
    QString selectedModel_ = QStringLiteral("mistral");
};

// The small outlined "Get Started" button that opens a row's guide.
class GetStartedButton : public ScalingButton {
    Q_OBJECT
public:
    explicit GetStartedButton(QWidget* parent = nullptr);
    qreal targetScale() const override { return isHovering() ? 1.05 : 1.0; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// One row of the models section: "OCR" or "Chat", with the "Get Started" button that opens its
// guide, its "Run locally" switch and, while that is on, its picker (Ollama model or OCR mode)
// and its expanding test button (the connection test of the chosen model, or the self-test of
// the chosen OCR mode). While the OCR models are downloaded the OCR row shows the download's
// progress instead.
class ModelRow : public QWidget {
    Q_OBJECT
public:
    static constexpr int expandedWidth = 110;
    static constexpr int expandedFoldMs = 5000;
    static constexpr int resultFoldMs = 2000;

    ModelRow(const QString& label, ModelsSectionState* state, QWidget* parent = nullptr);

    QString label() const { return label_; }
    bool isChat() const { return label_ == QLatin1String("Chat"); }
    bool isLocalOCRReady() const;

    // The label of the expanding button as it is now, and whether a result shows in green.
    QString actionLabel() const;
    std::optional<QString> result() const { return result_; }
    bool isRunning() const { return running_; }
    bool isActionExpanded() const;

    ToggleSwitch* runLocallySwitch() const { return switch_; }
    QComboBox* picker() const { return picker_; }
    ExpandingButton* actionButton() const { return action_; }
    QWidget* downloadRow() const { return downloadRow_; }
    QLabel* percentLabel() const { return percent_; }
    // The OCR row's line under the controls: why the last model installation failed.
    QLabel* downloadFailure() const { return downloadFailure_; }
    QLabel* noModelsLabel() const { return noModels_; }

    void actionButtonTapped();
    void selectModel(const QString& name);
    void selectOCRMode(LocalOCRMode mode);
    void setLocalOCR(bool on);

    // The width of the widest name in Avenir 14 (0 for none).
    static int widestWidth(const QStringList& names);

private:
    void refresh();
    void refreshPicker();
    void refreshActionLabel();
    void expandActionButton();
    void collapseActionButton();
    void runConnectionTest();
    void runOCRValidation();
    void finish(const QString& resultText);
    QString idleTitle() const;

    QString label_;
    ModelsSectionState* state_;
    ToggleSwitch* switch_;
    QLabel* runLocally_;
    QWidget* runControls_;
    QWidget* extras_;
    QComboBox* picker_;
    QLabel* noModels_ = nullptr;
    ExpandingButton* action_;
    QWidget* downloadRow_ = nullptr;
    QProgressBar* downloadBar_ = nullptr;
    QLabel* percent_ = nullptr;
    QLabel* downloadFailure_ = nullptr;
    QGraphicsOpacityEffect* runLocallyFade_ = nullptr;  // the OCR row's

    bool running_ = false;
    std::optional<QString> result_;
    QTimer foldTimer_;
};
