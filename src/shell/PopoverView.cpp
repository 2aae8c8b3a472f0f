/*
 * Shows the state of the latest snip with a stack of four pages, one of them in front. Signals
 * from the view model lead to refresh(), which reads the whole state again, lets popoverContent()
 * choose, drops cards that no longer fit and fills the chosen page. Hiding the screen starts a
 * timer that deletes the formula's view; showing it stops the timer and, if the view is gone, runs
 * refresh() to make it again.
 */
#include "shell/PopoverView.h"

#include "app/AppViewModel.h"
#include "kit/LogoImage.h"
#include "kit/OCRErrorView.h"
#include "kit/Palette.h"
#include "kit/ProgressSpinner.h"
#include "kit/RoundedCard.h"
#include "kit/TopBarButton.h"
#include "shell/LatexViewComponent.h"
#include "rendering/LatexRendererView.h"
#include "rendering/PageRelease.h"

#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {

constexpr int popoverWidth = 550;
constexpr int popoverHeight = 450;
constexpr int defaultPadding = 16;
constexpr qreal logoHeight = 19.5;
constexpr int cardRadius = 16;

}  // namespace

// The order of the checks is the priority. With isLoading true and an old formula still held the
// answer is loading; with both a capture failure and an OCR error it is captureFailure.
PopoverContent popoverContent(bool isLoading, const std::optional<ErrorType>& ocrError,
                              const std::optional<QString>& latexContent, const std::optional<QString>& captureFailure)
{
    if (isLoading)
        return PopoverContent::loading;
    if (captureFailure)
        return PopoverContent::captureFailure;
    if (ocrError)
        return PopoverContent::error;  // even when an older result is still held
    if (latexContent)
        return PopoverContent::result;
    return PopoverContent::nothing;
}

PopoverView::PopoverView(AppViewModel* viewModel, std::function<void()> takeScreenshotAction, QWidget* parent)
    : QWidget(parent), viewModel_(viewModel), takeScreenshotAction_(std::move(takeScreenshotAction))
{
    setFixedSize(popoverWidth, popoverHeight);
    bindBackground(this, &Color::appBackground);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(makeHeader());

    // The pages live as long as the screen. Only the cards in the error page, and the formula's
    // view and preview row in the result page, are made and deleted later. Both kinds of failure
    // share errorPage_, so five contents need four pages.
    stack_ = new QStackedWidget(this);
    nothingPage_ = new QWidget(stack_);
    loadingPage_ = new QWidget(stack_);
    auto* loadingLayout = new QVBoxLayout(loadingPage_);
    spinner_ = new ProgressSpinner(loadingPage_);
    loadingLayout->addWidget(spinner_, 0, Qt::AlignCenter);
    errorPage_ = new QWidget(stack_);
    auto* errorLayout = new QVBoxLayout(errorPage_);
    errorLayout->setContentsMargins(0, 0, 0, 0);
    resultPage_ = new QWidget(stack_);
    auto* resultLayout = new QVBoxLayout(resultPage_);
    resultLayout->setContentsMargins(0, 0, 0, 0);
    resultLayout->setSpacing(0);
    resultCard_ = new RoundedCard(cardRadius, resultPage_);
    auto* cardLayout = new QVBoxLayout(resultCard_);
    cardLayout->setContentsMargins(defaultPadding, 0, defaultPadding, 0);
    auto* cardRow = new QHBoxLayout;
    cardRow->setContentsMargins(defaultPadding, 0, defaultPadding, 0);
    cardRow->addWidget(resultCard_);
    // The stretch of 1 gives the card the spare height; the preview row that showResult() adds
    // below it takes just what it needs.
    resultLayout->addLayout(cardRow, 1);
    for (QWidget* page : {nothingPage_, loadingPage_, errorPage_, resultPage_})
        stack_->addWidget(page);
    layout->addWidget(stack_, 1);

    if (viewModel_) {
        // All four signals go to the same slot, which reads every value afresh, so the order in
        // which the view model changes them does not affect the final page.
        connect(viewModel_, &AppViewModel::isLoadingChanged, this, &PopoverView::refresh);
        connect(viewModel_, &AppViewModel::ocrErrorChanged, this, &PopoverView::refresh);
        connect(viewModel_, &AppViewModel::captureFailureChanged, this, &PopoverView::refresh);
        connect(viewModel_, &AppViewModel::latexContentChanged, this, &PopoverView::refresh);
    }
    pageRelease_.setSingleShot(true);
    pageRelease_.setInterval(PageRelease::idleDelayMs);
    // The visibility check keeps a formula that is on screen from being deleted. Setting renderer_
    // to null matters as much as the delete: showEvent() and showResult() take null as the sign
    // that the view must be made again.
    connect(&pageRelease_, &QTimer::timeout, this, [this] {
        if (isVisible())
            return;
        delete renderer_;
        renderer_ = nullptr;
        PageRelease::returnFreedHeapSoon();
    });
    refreshLogo();
    refresh();
}

QWidget* PopoverView::makeHeader()
{
    auto* band = new QWidget(this);
    bindBackground(band, &Color::appBackground);
    auto* grid = new QGridLayout(band);
    grid->setContentsMargins(defaultPadding, defaultPadding, defaultPadding, defaultPadding);

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(10);
    buttons->addWidget(new TopBarButton(QStringLiteral("chevron.left"), [this] {
        if (viewModel_)
            viewModel_->setCurrentView(ViewType::history);
    }, band));
    buttons->addWidget(new TopBarButton(QStringLiteral("quote.bubble"), [this] {
        if (!viewModel_)
            return;
        viewModel_->newChat();
        viewModel_->sendLatexToChat();
    }, band));
    buttons->addStretch(1);
    buttons->addWidget(new TopBarButton(QStringLiteral("plus"), [this] {
        if (takeScreenshotAction_)
            takeScreenshotAction_();
    }, band));
    grid->addLayout(buttons, 0, 0);

    logo_ = new QLabel(band);
    logo_->setAlignment(Qt::AlignCenter);
    logo_->setAccessibleName(QStringLiteral("Orbiquell"));
    // The logo shares cell 0,0 with the button row, so it is centred on the whole band, however
    // wide the buttons on either side are. The alignment also keeps the label at its own size
    // instead of stretched across the buttons.
    grid->addWidget(logo_, 0, 0, Qt::AlignCenter);
    return band;
}

void PopoverView::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::PaletteChange)
        refreshLogo();
    QWidget::changeEvent(event);
}

// Stopping the timer first means that closing and reopening within the delay keeps the same view.
// Without a renderer, refresh() makes one only when the content is a result.
void PopoverView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    pageRelease_.stop();
    if (!renderer_)
        refresh();  // the result's view again, if a result is shown
}

void PopoverView::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    if (renderer_)
        pageRelease_.start();
}

void PopoverView::refreshLogo()
{
    if (!logo_)
        return;
    const QString name = appearanceOf(palette()) == Appearance::dark ? QStringLiteral("orbiquell_text_dark")
                                                                     : QStringLiteral("orbiquell_text");
    // A palette change that stays within the same appearance ends here, without making the pixmap
    // again. On the first call the stored name is empty, so the logo is set.
    if (name == logoImageName_)
        return;
    logoImageName_ = name;
    logo_->setPixmap(logoPixmap(name, logoHeight, devicePixelRatioF()));
}

void PopoverView::refresh()
{
    // viewModel_ is a QPointer, so once the view model is destroyed these values fall back to
    // false and nullopt, and the empty page is shown.
    const bool loading = viewModel_ && viewModel_->isLoading();
    const std::optional<ErrorType> error = viewModel_ ? viewModel_->ocrError() : std::nullopt;
    const std::optional<QString> latex = viewModel_ ? viewModel_->latexContent() : std::nullopt;
    const std::optional<QString> captureFailure = viewModel_ ? viewModel_->captureFailure() : std::nullopt;
    content_ = popoverContent(loading, error, latex, captureFailure);

    // A card is kept while its failure stays the same and deleted once the content or the error
    // type changes. Reading *error is valid here because it is reached only when the content is
    // error, which popoverContent() returns only for a set value.
    if (content_ != PopoverContent::error || (errorView_ && errorView_->errorType() != *error)) {
        delete errorView_;
        errorView_ = nullptr;
    }
    // This card is compared by its text, kept in captureFailureShown_. As both deletions run
    // before the switch, the shared error page never holds both cards: going from an OCR error to
    // a capture failure removes the first before the second is added.
    if (content_ != PopoverContent::captureFailure || (captureFailureView_ && captureFailureShown_ != *captureFailure)) {
        delete captureFailureView_;
        captureFailureView_ = nullptr;
    }
    switch (content_) {
    case PopoverContent::loading:
        stack_->setCurrentWidget(loadingPage_);
        break;
    case PopoverContent::captureFailure:
        if (!captureFailureView_) {
            captureFailureShown_ = *captureFailure;
            captureFailureView_ = new ErrorCard(captureFailureCardContent(*captureFailure), errorPage_);
            errorPage_->layout()->addWidget(captureFailureView_);
            captureFailureView_->show();
        }
        stack_->setCurrentWidget(errorPage_);
        break;
    case PopoverContent::error:
        if (!errorView_) {
            errorView_ = new OCRErrorView(*error, errorPage_);
            errorPage_->layout()->addWidget(errorView_);
            errorView_->show();  // the page may be on screen already, with the card it replaces
        }
        stack_->setCurrentWidget(errorPage_);
        break;
    // Other contents leave renderer_ and the preview row in place, so going from a result to
    // loading and back to the same text reuses both.
    case PopoverContent::result:
        showResult(*latex);
        stack_->setCurrentWidget(resultPage_);
        break;
    case PopoverContent::nothing:
        stack_->setCurrentWidget(nothingPage_);
        break;
    }
}

void PopoverView::showResult(const QString& latex)
{
    // Each result gets a page of its own: a page given a new text keeps showing the last one
    // until the new one is typeset, and the old formula would stand next to the new preview.
    if (renderer_ && renderer_->latex() != latex) {
        delete renderer_;
        renderer_ = nullptr;
    }
    // A result can arrive while the screen is hidden, when no hideEvent() will follow to start the
    // timer. Starting it here lets that view be released too; showEvent() stops it if the screen
    // opens in time.
    if (!renderer_) {
        renderer_ = new LatexRendererView(latex, true, resultCard_);
        resultCard_->layout()->addWidget(renderer_);
        if (!isVisible())
            pageRelease_.start();
    }
    // When only the formula's view was released and made again, the text is unchanged and the row
    // stays, so reopening the popover does not make a new one.
    if (previewRow_ && previewRow_->latex() == latex)
        return;
    // A new row for each result, so it confirms the copy each time a result appears.
    delete previewRow_;
    previewRow_ = new LatexViewComponent(LatexViewComponent::truncatedText(latex), latex, resultPage_);
    static_cast<QVBoxLayout*>(resultPage_->layout())->addWidget(previewRow_);
    previewRow_->setContentsMargins(defaultPadding, defaultPadding, defaultPadding, defaultPadding);
}
