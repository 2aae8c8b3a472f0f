#pragma once

#include "settings/GuideCards.h"

#include <QAbstractButton>
#include <QColor>
#include <QTimer>

#include <optional>

class ProgressSpinner;
class QLabel;
class QProgressBar;

// The wide button of the guide's action area: an optional symbol, a title and, while loading, a
// spinner (the button is then disabled), on a bordered card 40 high.
class GuideActionButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit GuideActionButton(QWidget* parent = nullptr);

    void setContent(const QString& title, const QString& symbol, const QColor& symbolColour, bool isLoading);
    bool isLoading() const { return isLoading_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* icon_;
    QLabel* title_;
    ProgressSpinner* spinner_;
    bool isLoading_ = false;
};

// The guide "Local OCR": what local OCR is, what it needs, its three modes, and for the chosen
// mode either the installation of the models (with the shared download's live progress) or a
// self-test. It follows the model files by itself: installed or removed anywhere in the app, the
// matching block shows without any action of the user.
class OCRInfoView : public GuideSheet {
    Q_OBJECT
public:
    enum class ValidationState { idle, testing, ready, failed };
    static constexpr int validationResetMs = 2500;

    explicit OCRInfoView(QWidget* parent = nullptr);

    ValidationState validationState() const { return validationState_; }
    int refreshTick() const { return refreshTick_; }
    bool modeNeedsModels() const;
    bool modelsInstalled() const;

    // The blocks of the action area; exactly one of them is visible.
    QWidget* installedRow() const { return installedRow_; }
    QAbstractButton* testButton() const { return testButton_; }
    QAbstractButton* installButton() const { return installButton_; }
    QWidget* downloadProgress() const { return progress_; }
    QAbstractButton* validateTextButton() const { return validateTextButton_; }
    // Why the last installation failed, shown until the next one starts.
    QLabel* downloadFailure() const { return downloadFailure_; }
    QString downloadPercentText() const;

    void runValidation();

    // The model repository page (the repository the models come from).
    static std::optional<QUrl> modelRepositoryPage();

private:
    void refresh();
    void modeChanged();
    void scheduleValidationReset();

    ValidationState validationState_ = ValidationState::idle;
    QTimer validationReset_;
    int refreshTick_ = 0;
    QString lastMode_;

    QWidget* installedRow_;
    GuideActionButton* testButton_;
    GuideActionButton* installButton_;
    QWidget* progress_;
    QProgressBar* progressBar_;
    QLabel* progressMessage_;
    QLabel* progressPercent_;
    QLabel* downloadFailure_;
    GuideActionButton* validateTextButton_;
};
