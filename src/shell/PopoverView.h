#pragma once

#include "services/ErrorType.h"

#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <optional>

class AppViewModel;
class ErrorCard;
class LatexRendererView;
class LatexViewComponent;
class OCRErrorView;
class ProgressSpinner;
class QLabel;
class QStackedWidget;

// What the main screen shows below its header, in this order of priority.
enum class PopoverContent { loading, captureFailure, error, result, nothing };
PopoverContent popoverContent(bool isLoading, const std::optional<ErrorType>& ocrError,
                              const std::optional<QString>& latexContent,
                              const std::optional<QString>& captureFailure = std::nullopt);

// The main screen of the popover: the outcome of the latest snip. A spinner while it is being
// recognised, the error card when it failed, else the rendered result with a one-line preview
// and copy button. The header goes back to the history, opens a chat about the result, or
// starts a new snip. Everything is read from the view model whenever it changes. The result's web
// view goes a while after the popover closed (its page and render process with it) and is made
// again, with the same result, when the screen shows again.
class PopoverView : public QWidget {
    Q_OBJECT
public:
    PopoverView(AppViewModel* viewModel, std::function<void()> takeScreenshotAction, QWidget* parent = nullptr);

    PopoverContent content() const { return content_; }
    // The parts on screen now (null when not shown).
    ProgressSpinner* spinner() const { return spinner_; }
    OCRErrorView* errorView() const { return errorView_; }
    // The card of a snip whose screen could not be captured (null when not shown).
    ErrorCard* captureFailureView() const { return captureFailureView_; }
    LatexRendererView* renderer() const { return renderer_; }
    // How long the result's web view is kept while the screen is hidden.
    void setPageReleaseDelay(int milliseconds) { pageRelease_.setInterval(milliseconds); }
    LatexViewComponent* previewRow() const { return previewRow_; }
    QLabel* logo() const { return logo_; }
    QString logoImageName() const { return logoImageName_; }

protected:
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QWidget* makeHeader();
    void refresh();
    void refreshLogo();
    void showResult(const QString& latex);

    QPointer<AppViewModel> viewModel_;
    std::function<void()> takeScreenshotAction_;
    PopoverContent content_ = PopoverContent::nothing;

    QLabel* logo_ = nullptr;
    QString logoImageName_;
    QStackedWidget* stack_ = nullptr;
    QWidget* nothingPage_ = nullptr;
    QWidget* loadingPage_ = nullptr;
    QWidget* errorPage_ = nullptr;
    QWidget* resultPage_ = nullptr;
    ProgressSpinner* spinner_ = nullptr;
    OCRErrorView* errorView_ = nullptr;
    ErrorCard* captureFailureView_ = nullptr;
    QString captureFailureShown_;
    QWidget* resultCard_ = nullptr;
    LatexRendererView* renderer_ = nullptr;
    LatexViewComponent* previewRow_ = nullptr;
    QTimer pageRelease_;
};
