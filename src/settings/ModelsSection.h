#pragma once

#include "settings/ModelInfoView.h"
#include "settings/OCRInfoView.h"
#include "settings/SettingsRowText.h"

#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QWidget>

class ModelRow;

class ModelsSectionState;
class ToggleSwitch;

// The "Models" block of the settings: the "Free mode" switch that turns local chat and local
// OCR on together once their requirements are met, the OCR and Chat rows, and the two setup
// guides, shown as sheets over the popover that close on any click outside them.
class ModelsSection : public QWidget {
    Q_OBJECT
public:
    explicit ModelsSection(QWidget* parent = nullptr);
    ~ModelsSection() override;

    ModelsSectionState* state() const { return state_; }
    ModelRow* ocrRow() const { return ocrRow_; }
    ModelRow* chatRow() const { return chatRow_; }
    ToggleSwitch* freeModeSwitch() const { return freeMode_; }
    QLabel* freeModeHint() const { return hint_; }
    QWidget* freeModeLabel() const { return freeModeLabel_; }
    // The guides and the alert while they are shown.
    ModelInfoView* modelInfoView() const { return modelInfo_; }
    OCRInfoView* ocrInfoView() const { return ocrInfo_; }
    QMessageBox* requirementsAlert() const { return alert_; }

    bool isLocalOCRReady() const;
    bool isFreeModeOn() const;
    void setFreeMode(bool on);
    void enableFreeMode();
    void prepareOnAppear();

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void applyLoadedModels(const QStringList& names);
    void setFreeModeHovering(bool hovering);
    void guidePresentationChanged();
    void closeGuides();
    void refresh();

    ModelsSectionState* state_;
    ToggleSwitch* freeMode_;
    ElidedLabel* hint_;
    QLabel* freeModeLabel_;
    ModelRow* ocrRow_;
    ModelRow* chatRow_;
    QPointer<ModelInfoView> modelInfo_;
    QPointer<OCRInfoView> ocrInfo_;
    QPointer<QMessageBox> alert_;
    bool watchingClicks_ = false;
    bool closePending_ = false;
};
