/*
 * Draws the saved chats as a screen of fixed size: a header above a stack that shows either a hint
 * or the scrolling list. Showing the screen starts a folder read off the main thread; its result
 * replaces chatHistory_, and rebuildList then draws every row anew. A deletion changes
 * chatHistory_ at once and, when a read is still running, starts another so that an older result
 * does not bring the chat back. The calendar source is asked again at each redraw, so grouping
 * follows the current date without a new read.
 */
#include "chat/ChatHistoryView.h"

#include "chat/AssistantMarkdownMathView.h"
#include "kit/AppFont.h"
#include "app/AppViewModel.h"
#include "kit/Palette.h"
#include "kit/SymbolIcon.h"
#include "kit/TopBarButton.h"
#include "kit/SlimScrollBars.h"
#include "chat/ChatHistoryItemView.h"
#include "platform/Paths.h"
#include "platform/Preferences.h"

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QShowEvent>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {

constexpr int kInset = 16;
constexpr int kSectionSpacing = 10;
constexpr int kRowSpacing = 5;
constexpr int kTitleInset = 5;

QLabel* greyLabel(const QString& text, const QFont& font, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    // Plain text keeps a title that contains angle brackets or ampersands from being taken for
    // markup.
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    // A palette role rather than a fixed colour lets the text follow a change of appearance by
    // itself.
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

}  // namespace

ChatHistoryView::ChatHistoryView(AppViewModel* viewModel, QWidget* parent) : QWidget(parent), viewModel_(viewModel)
{
    applySize();
    // With `this` as the context object the connection ends with the view, so the shared
    // preferences do not call into a destroyed screen.
    connect(&Preferences::shared(), &Preferences::changed, this, [this](const QString& key) {
        if (key == QLatin1String(PrefKey::chatWindowSizeLarge))
            applySize();
    });
    bindBackground(this, &Color::appBackground);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(makeHeader());

    // The stack has to exist before makeEmptyState, which makes its page a child of it, and both
    // pages before rebuildList, which switches between them.
    content_ = new QStackedWidget(this);
    empty_ = makeEmptyState();
    scroll_ = new QScrollArea(content_);
    scroll_->setObjectName(QStringLiteral("chatHistoryList"));
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    useSlimScrollBars(scroll_);
    scroll_->viewport()->setAutoFillBackground(false);
    content_->addWidget(empty_);
    content_->addWidget(scroll_);
    layout->addWidget(content_, 1);
    // Nothing has been read yet, so this first pass shows the hint; the list replaces it once a
    // read brings records.
    rebuildList();
}

void ChatHistoryView::applySize()
{
    // Without a stored preference the screen is 650 by 450; the large setting makes it 750 by 550.
    setFixedSize(Preferences::shared().boolValue(QLatin1String(PrefKey::chatWindowSizeLarge), false) ? largeScreenSize
                                                                                                      : screenSize);
}

QWidget* ChatHistoryView::makeHeader()
{
    auto* header = new QWidget(this);
    auto* grid = new QGridLayout(header);
    grid->setContentsMargins(kInset, kInset, kInset, kInset);
    auto* buttons = new QHBoxLayout;
    // The guarded pointer turns null when the view model is destroyed, and a later click then does
    // nothing.
    QPointer<AppViewModel> model(viewModel_);
    buttons->addWidget(new TopBarButton(QStringLiteral("chevron.left"), [model] {
        if (model)
            model->setCurrentView(ViewType::history);
    }, header));
    buttons->addStretch(1);
    buttons->addWidget(new TopBarButton(QStringLiteral("plus.bubble"), [model] {
        if (model)
            model->newChat();
    }, header));
    // Buttons and title share one grid cell, which centres the title on the whole header however
    // wide the buttons are.
    grid->addLayout(buttons, 0, 0);
    auto* title = new QLabel(QStringLiteral("Chat History"), header);
    title->setObjectName(QStringLiteral("title"));
    title->setFont(appFont(14, QFont::Bold));
    grid->addWidget(title, 0, 0, Qt::AlignCenter);
    return header;
}

QWidget* ChatHistoryView::makeEmptyState()
{
    auto* page = new QWidget(content_);
    page->setObjectName(QStringLiteral("emptyState"));
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(kInset, kInset, kInset, kInset);
    column->addStretch(1);
    auto* row = new QHBoxLayout;
    row->setSpacing(6);
    row->addStretch(1);
    const QFont font = appFont(16);
    row->addWidget(greyLabel(QStringLiteral("Create new chats using the"), font, page));
    auto* icon = new QLabel(page);
    // A pixmap has its colour in its pixels, so it must be drawn again for a new palette, while
    // the labels beside it follow their role.
    followPalette(icon, [icon] {
        icon->setPixmap(symbolPixmap(QStringLiteral("plus.bubble"), Color::secondaryText(), 16, icon->devicePixelRatioF()));
    });
    row->addWidget(icon);
    row->addWidget(greyLabel(QStringLiteral("button or the 'New Chat' shortcut !"), font, page));
    row->addStretch(1);
    column->addLayout(row);
    column->addStretch(1);
    return page;
}

void ChatHistoryView::setCalendarSource(std::function<HistoryCalendar()> source)
{
    calendar_ = std::move(source);
    rebuildList();
}

void ChatHistoryView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Spontaneous events come from the window system, for example when a minimised window returns;
    // those do not read the folder again.
    if (!event->spontaneous())
        loadChatHistory();
    // The replies a chat opened from the list shows first take pages that are already loaded:
    // about as many as the screen has room for.
    AssistantMarkdownMathView::prepareSparePages(this, openedChatSparePages);
}

void ChatHistoryView::loadChatHistory()
{
    // Records may be tens of megabytes: the folder is read off the main thread, and the list
    // shows what the newest read found when it ends.
    const QString folder = Paths::chatHistoryDir();
    // The worker has its own copy of the path and touches no member; only the second function,
    // which receives the result, changes the view.
    historyRead_.start([folder] { return ChatHistoryList::loadChatHistory(folder); },
                       [this](std::optional<QList<StoredChat>> loaded) {
                           // No value means the folder could not be read, and the list stays as it
                           // is. An empty list is a real result and leads to the hint.
                           if (loaded) {
                               chatHistory_ = std::move(*loaded);
                               rebuildList();
                           }
                       });
}

QList<ChatHistorySection> ChatHistoryView::groupedChats() const
{
    return ChatHistoryList::groupedChats(chatHistory_, calendar_());
}

void ChatHistoryView::deleteChat(const QString& filePath)
{
    // False means that no listed chat came from this path, so there is nothing to redraw.
    if (ChatHistoryList::deleteChat(chatHistory_, filePath))
        rebuildList();
    // A read under way may have found the chat before it went: the folder is read again.
    if (historyRead_.running())
        loadChatHistory();
}

void ChatHistoryView::rebuildList()
{
    content_->setCurrentWidget(chatHistory_.isEmpty() ? empty_ : static_cast<QWidget*>(scroll_));
    // The old rows may be running the click or menu entry that led here: they go on the next turn.
    if (QWidget* old = scroll_->takeWidget())
        old->deleteLater();
    // The page has no parent until setWidget below hands it to the scroll area, which then owns
    // it.
    listPage_ = new QWidget;
    listPage_->setAutoFillBackground(false);
    auto* column = new QVBoxLayout(listPage_);
    column->setContentsMargins(kInset, 0, kInset, kInset);
    column->setSpacing(kSectionSpacing);
    // The titles are kept as drawn, so sectionTitles() still matches the screen when
    // groupedChats() would give other sections, say after midnight.
    sectionTitles_.clear();
    for (const ChatHistorySection& section : groupedChats()) {
        sectionTitles_.append(section.title);
        auto* block = new QVBoxLayout;
        block->setSpacing(kRowSpacing);
        QLabel* title = greyLabel(section.title, appFont(12, QFont::DemiBold), listPage_);
        title->setContentsMargins(kTitleInset, 0, 0, 0);
        block->addWidget(title);
        for (const StoredChat& chat : section.chats) {
            QPointer<AppViewModel> model(viewModel_);
            // The row's callbacks hold copies of the record and its path, because chatHistory_ may
            // be replaced or shortened while the row exists.
            const ChatHistoryItem item = chat.item;
            auto* row = new ChatHistoryItemView(
                item,
                [model, item] {
                    if (model)
                        model->loadChat(item);
                },
                [this, path = chat.filePath] { deleteChat(path); }, listPage_);
            block->addWidget(row);
        }
        column->addLayout(block);
    }
    // The stretch takes the spare height, so a short list stays at the top.
    column->addStretch(1);
    scroll_->setWidget(listPage_);
}

QString ChatHistoryView::contentState() const
{
    return content_->currentWidget() == empty_ ? QStringLiteral("empty") : QStringLiteral("list");
}

QList<ChatHistoryItemView*> ChatHistoryView::rows() const
{
    // Rows are direct children of the current page, so those of an old page awaiting deletion are
    // not found. The page is null only before the first rebuildList.
    return listPage_ ? listPage_->findChildren<ChatHistoryItemView*>(Qt::FindDirectChildrenOnly) : QList<ChatHistoryItemView*>{};
}

QStringList ChatHistoryView::sectionTitles() const
{
    return sectionTitles_;
}
