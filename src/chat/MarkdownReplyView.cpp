#include "chat/MarkdownReplyView.h"

#include "chat/MarkdownHtml.h"
#include "chat/MarkdownTextView.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QPointer>
#include <QResizeEvent>
#include <QThreadPool>

#include <algorithm>

namespace {

// The room above the first chunk and below the last, and between two chunks the room a
// paragraph leaves below itself (none inside a paragraph laid out in parts).
constexpr int kPadding = 6;
constexpr int kBlockGap = 6;
// Lines of a paragraph laid out together: a reply of short lines without a blank one is one
// paragraph, and laying it out whole for every piece would hold up the app.
constexpr int kLinesPerPart = 100;
// How long new chunks are added for before the app gets its turn again.
constexpr qint64 kAddingMs = 5;

QStringList renderedChunks(const QString& markdown)
{
    return htmlChunks(markdownHtmlBlocks(markdown, kLinesPerPart), MarkdownReplyView::chunkCharacters);
}

// How many chunks at the start of `chunks` are those of `shown`.
qsizetype sameChunks(const QStringList& chunks, const QStringList& shown)
{
    qsizetype same = 0;
    while (same < chunks.size() && same < shown.size() && chunks[same] == shown[same])
        ++same;
    return same;
}

}  // namespace

MarkdownReplyView::MarkdownReplyView(const QString& markdown, QWidget* parent) : QWidget(parent), markdown_(markdown)
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    // A timer, not a queued call: the app's own timers and input get their turn between the steps.
    adding_.setSingleShot(true);
    adding_.setInterval(0);
    connect(&adding_, &QTimer::timeout, this, [this] { addChunks(false); });
    showChunks(markdown, renderedChunks(markdown), 0, true);
}

void MarkdownReplyView::setMarkdownText(const QString& markdown)
{
    if (markdown == markdown_)
        return;
    markdown_ = markdown;
    if (!rendering_)
        renderLatest();
}

// One parse at a time runs, and its chunks are all shown before the next; the texts that come
// meanwhile wait, and only the newest is parsed next. The chunks on show stay as they are while
// it runs, so it also finds which of them stay.
void MarkdownReplyView::renderLatest()
{
    rendering_ = true;
    QPointer<MarkdownReplyView> self(this);
    QThreadPool::globalInstance()->start([self, markdown = markdown_, shown = chunks_] {
        QStringList chunks = renderedChunks(markdown);
        const qsizetype same = sameChunks(chunks, shown);
        // The view lives on the main thread and may be gone by the time the chunks are ready.
        QMetaObject::invokeMethod(
            qApp,
            [self, markdown, chunks = std::move(chunks), same] {
                if (self)
                    self->showChunks(markdown, chunks, same, false);
            },
            Qt::QueuedConnection);
    });
}

// `same`: how many of the first chunks are those on show. The chunks on show change at once; new
// ones are added a few at a time (all at once with `whole`), so that a parse that brought many
// holds up the app no longer than one that brought a few. Until all are there, the view shows the
// start of the new text's rendering.
void MarkdownReplyView::showChunks(const QString& markdown, const QStringList& chunks, qsizetype same, bool whole)
{
    comingMarkdown_ = markdown;
    chunks_ = chunks;
    // The chunk that was last, or is last now, changes its room below.
    const qsizetype changed = std::max<qsizetype>(0, std::min({same, qsizetype(views_.size()) - 1, chunks.size() - 1}));
    while (views_.size() > chunks.size())
        delete views_.takeLast();
    for (qsizetype i = changed; i < views_.size(); ++i) {
        const auto [top, bottom] = padding(i);
        if (i < same)
            views_[i]->setVerticalPadding(top, bottom);
        else
            views_[i]->setRenderedHtml(chunks[i], top, bottom);
    }
    chunksChangedFrom(changed);
    addChunks(whole);
}

void MarkdownReplyView::addChunks(bool all)
{
    QElapsedTimer spent;
    spent.start();
    const qsizetype from = views_.size();
    while (views_.size() < chunks_.size() && (all || views_.size() == from || spent.elapsed() < kAddingMs)) {
        const qsizetype i = views_.size();
        const auto [top, bottom] = padding(i);
        auto* view = new MarkdownTextView(QString(), false, this);
        // Given its width before its text, a new chunk lays its text out once.
        if (placedWidth_ > 0)
            view->resize(placedWidth_, view->height());
        view->show();
        view->setRenderedHtml(chunks_[i], top, bottom);
        views_.append(view);
    }
    chunksChangedFrom(from);
    placeChunks();
    if (views_.size() < chunks_.size()) {
        adding_.start();
        return;
    }
    rendering_ = false;
    shownMarkdown_ = comingMarkdown_;
    emit shown();
    if (markdown_ != shownMarkdown_)
        renderLatest();
}

// The room above and below chunk `index`.
QPair<int, int> MarkdownReplyView::padding(qsizetype index) const
{
    return {index == 0 ? kPadding : 0, index + 1 == chunks_.size()          ? kPadding
                                       : endsInsideParagraph(chunks_[index]) ? 0
                                                                             : kBlockGap};
}

void MarkdownReplyView::chunksChangedFrom(qsizetype index)
{
    for (Stack& stack : stacks_) {
        if (stack.bottoms.size() > index)
            stack.bottoms.resize(index);
    }
    placed_ = std::min(placed_, index);
    updateGeometry();
}

// The bottoms of all chunks at `width`, measuring those not known yet.
const QList<int>& MarkdownReplyView::bottomsAt(int width) const
{
    auto stack = std::find_if(stacks_.begin(), stacks_.end(), [width](const Stack& s) { return s.width == width; });
    if (stack == stacks_.end()) {
        if (stacks_.size() >= kKeptStacks)
            stacks_.removeFirst();
        stacks_.append(Stack{width, {}});
        stack = stacks_.end() - 1;
    }
    QList<int>& bottoms = stack->bottoms;
    for (qsizetype i = bottoms.size(); i < views_.size(); ++i)
        bottoms.append((i > 0 ? bottoms[i - 1] : 0) + views_[i]->heightForWidth(width));
    return bottoms;
}

int MarkdownReplyView::heightForWidth(int width) const
{
    const QList<int>& bottoms = bottomsAt(width);
    return bottoms.isEmpty() ? 0 : bottoms.last();
}

QSize MarkdownReplyView::sizeHint() const
{
    // As wide as the room it was given (the reply spans its row), and as tall as the text there.
    // Before it was given any, no width is guessed: measuring the text at a width never used
    // would lay all of it out once more.
    if (placedWidth_ <= 0)
        return {};
    return {placedWidth_, heightForWidth(placedWidth_)};
}

QSize MarkdownReplyView::minimumSizeHint() const { return {0, 0}; }

// Only the chunks from the first that changed are placed again, unless the width changed.
void MarkdownReplyView::placeChunks()
{
    if (placedWidth_ < 0)
        return;  // not laid out yet: the first size given places them all
    const QList<int>& bottoms = bottomsAt(placedWidth_);
    for (qsizetype i = placed_; i < views_.size(); ++i) {
        const int top = i > 0 ? bottoms[i - 1] : 0;
        views_[i]->setGeometry(0, top, placedWidth_, bottoms[i] - top);
    }
    placed_ = views_.size();
}

void MarkdownReplyView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (event->size().width() != placedWidth_) {
        placedWidth_ = event->size().width();
        placed_ = 0;
    }
    placeChunks();
}

void MarkdownReplyView::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // The chunks measure their text anew after a change of font or style; they are told after
    // this view, so they are placed again once they are.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        chunksChangedFrom(0);
        QMetaObject::invokeMethod(this, &MarkdownReplyView::placeChunks, Qt::QueuedConnection);
    }
}
