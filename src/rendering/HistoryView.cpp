/*
 * Builds the history screen as a header over a stack of three pages (spinner, welcome panel,
 * section list) and keeps it in step with a SnipHistoryLoader. The loader owns the data: its
 * listChanged signal refills the list, and its changed signal makes refreshContent pick the page.
 * Deleting goes to the loader too, so rows are not removed here but follow from its signals.
 * Showing the view starts a load and hiding it cancels a pending one.
 */
#include "rendering/HistoryView.h"

#include "app/AppViewModel.h"
#include "kit/Palette.h"
#include "kit/ProgressSpinner.h"
#include "kit/TopBarButton.h"
#include "app/ViewType.h"
#include "rendering/HistorySectionList.h"
#include "rendering/WelcomePanel.h"
#include "rendering/Wordmark.h"

#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QStackedWidget>
#include <QVBoxLayout>

HistoryView::HistoryView(AppViewModel* viewModel, StatusBarControl* statusBarManager,
                         std::function<void()> takeScreenshotAction, QWidget* parent)
    : QWidget(parent),
      viewModel_(viewModel),
      statusBarManager_(statusBarManager),
      takeScreenshotAction_(std::move(takeScreenshotAction))
{
    // The loader may ask for the folder after the view model is gone; the guarded pointer then
    // gives an empty string instead of a dangling access.
    QPointer<AppViewModel> model(viewModel_);
    loader_ = new SnipHistoryLoader([model] { return model ? model->snipsURL() : QString(); }, this);
    // With no list read yet, the folder is read on the pool while the screen is built (the
    // list arrives through the event loop, once the screen exists).
    if (SnipHistoryLoader::cachedHistoryItems().isEmpty())
        loader_->loadHistory();
    // Both handlers use widgets that are created further down. They look them up when the signal
    // fires, so connecting early is fine as long as no signal is sent before the constructor ends.
    connect(loader_, &SnipHistoryLoader::listChanged, this, [this] { list_->setSections(historySections()); });
    connect(loader_, &SnipHistoryLoader::changed, this, &HistoryView::refreshContent);

    setFixedSize(screenSize);
    bindBackground(this, &Color::appBackground);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(makeHeader());

    content_ = new QStackedWidget(this);
    progress_ = makeProgress();
    welcome_ = new WelcomePanel(content_);
    list_ = new HistorySectionList([this](const HistoryItem& item) { openItem(item); },
                                   [this](const HistoryItem& item) { deleteItem(item); }, content_);
    content_->addWidget(progress_);
    content_->addWidget(welcome_);
    content_->addWidget(list_);
    layout->addWidget(content_, 1);
    // Needs all three pages in the stack, as it compares nothing and simply switches to one of
    // them.
    refreshContent();
}

QWidget* HistoryView::makeHeader()
{
    auto* header = new QWidget(this);
    auto* grid = new QGridLayout(header);
    grid->setContentsMargins(16, 16, 16, 16);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    QPointer<AppViewModel> model(viewModel_);
    buttons->addWidget(new TopBarButton(QStringLiteral("gearshape"), [model] { if (model) model->setCurrentView(ViewType::settings); }, header));
    buttons->addWidget(new TopBarButton(QStringLiteral("plus.bubble"), [model] { if (model) model->newChat(); }, header));
    buttons->addStretch(1);
    buttons->addWidget(new TopBarButton(QStringLiteral("doc.viewfinder"), [model] { if (model) model->setCurrentView(ViewType::fileToText); }, header));
    // The row's spacing is 10, so this adds 10 - 10 = 0. With a smaller row spacing it would top
    // up the gap between these two buttons.
    buttons->addSpacing(10 - buttons->spacing());
    buttons->addWidget(new TopBarButton(QStringLiteral("plus"), [action = takeScreenshotAction_] { if (action) action(); }, header));
    grid->addLayout(buttons, 0, 0);

    wordmark_ = new QLabel(header);
    wordmark_->setObjectName(QStringLiteral("wordmark"));
    // Shares the grid's only cell with the button row, so the wordmark is centred on the whole
    // header however wide the buttons on either side are.
    grid->addWidget(wordmark_, 0, 0, Qt::AlignCenter);
    refreshWordmark();
    return header;
}

QWidget* HistoryView::makeProgress()
{
    auto* page = new QWidget(this);
    auto* layout = new QVBoxLayout(page);
    layout->addStretch(1);
    // The small size of the app's spinner.
    auto* spinner = new ProgressSpinner(page);
    spinner->setFixedSize(16, 16);
    layout->addWidget(spinner, 0, Qt::AlignHCenter);
    layout->addStretch(1);
    return page;
}

void HistoryView::refreshWordmark()
{
    const ColorScheme scheme = colorSchemeFor(palette());
    wordmark_->setPixmap(wordmarkPixmap(scheme, 19.5, devicePixelRatioF()));
    wordmark_->setProperty("scheme", scheme == ColorScheme::dark ? QStringLiteral("dark") : QStringLiteral("light"));
}

void HistoryView::refreshContent()
{
    // Items win over loading: a reload with snips already known keeps the list on screen, and the
    // spinner appears only while the list is empty.
    if (historyItems().isEmpty()) {
        content_->setCurrentWidget(isLoadingHistory() ? progress_ : welcome_);
    } else {
        content_->setCurrentWidget(list_);
    }
}

QString HistoryView::contentState() const
{
    if (content_->currentWidget() == progress_)
        return QStringLiteral("progress");
    if (content_->currentWidget() == welcome_)
        return QStringLiteral("welcome");
    return QStringLiteral("list");
}

void HistoryView::openItem(const HistoryItem& item)
{
    if (!viewModel_)
        return;
    // The text is set before the screen changes, so the result screen opens with this snip and not
    // the previous one.
    viewModel_->setLatexContent(item.latex);
    viewModel_->setCurrentView(ViewType::main);
}

void HistoryView::deleteItem(const HistoryItem& item) { loader_->deleteItem(item); }

void HistoryView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    loader_->loadHistory();
}

void HistoryView::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // Nothing is lost by dropping the load, because the next showEvent starts a new one.
    loader_->cancelPendingLoad();
}

void HistoryView::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // The wordmark is a pixmap drawn for one colour scheme, so it must be drawn again. The null
    // test covers a palette change that arrives before makeHeader has created the label.
    if (event->type() == QEvent::PaletteChange && wordmark_)
        refreshWordmark();
}
