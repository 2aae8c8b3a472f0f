#include "chat/MarkdownReplyView.h"

#include "chat/MarkdownHtml.h"
#include "chat/MarkdownTextView.h"

#include <QApplication>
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
    showChunks(markdown, renderedChunks(markdown), 0);
}

void MarkdownReplyView::setMarkdownText(const QString& markdown)
{
    if (markdown == markdown_)
        return;
    markdown_ = markdown;
    if (!rendering_)
        renderLatest();
}

// One parse at a time runs; the texts that come meanwhile wait, and only the newest is parsed next.
// The chunks on show stay as they are while it runs, so it also finds which of them stay.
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
                if (!self)
                    return;
                self->rendering_ = false;
                self->showChunks(markdown, chunks, same);
                if (self && self->markdown_ != markdown)
                    self->renderLatest();
            },
            Qt::QueuedConnection);
    });
}

// `same`: how many of the first chunks are those on show.
void MarkdownReplyView::showChunks(const QString& markdown, const QStringList& chunks, qsizetype same)
{
    const qsizetype before = views_.size();
    while (views_.size() > chunks.size())
        delete views_.takeLast();
    for (qsizetype i = same; i < chunks.size(); ++i) {
        if (i < views_.size()) {
            views_[i]->setRenderedHtml(chunks[i]);
            continue;
        }
        auto* view = new MarkdownTextView(QString(), false, this);
        // Given its width before its text, a new chunk lays its text out once.
        if (placedWidth_ > 0)
            view->resize(placedWidth_, view->height());
        view->show();
        view->setRenderedHtml(chunks[i]);
        views_.append(view);
    }
    chunks_ = chunks;
    shownMarkdown_ = markdown;
    // The chunk that was last, or is last now, changes its room below.
    const qsizetype changed = std::min({same, before - 1, qsizetype(views_.size()) - 1});
    applyPadding(std::max<qsizetype>(changed, 0));
    chunksChangedFrom(std::max<qsizetype>(changed, 0));
    placeChunks();
    emit shown();
}

void MarkdownReplyView::applyPadding(qsizetype from)
{
    for (qsizetype i = from; i < views_.size(); ++i)
        views_[i]->setVerticalPadding(i == 0 ? kPadding : 0, i + 1 == views_.size()    ? kPadding
                                                             : endsInsideParagraph(chunks_[i]) ? 0
                                                                                               : kBlockGap);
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

int MarkdownReplyView::heightForWidth(int width) const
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
    return bottoms.isEmpty() ? 0 : bottoms.last();
}

QSize MarkdownReplyView::sizeHint() const
{
    // As wide as the room it was given: the reply spans its row.
    const int width = placedWidth_ > 0 ? placedWidth_ : 400;
    return {width, heightForWidth(width)};
}

QSize MarkdownReplyView::minimumSizeHint() const { return {0, 0}; }

// Only the chunks from the first that changed are placed again, unless the width changed.
void MarkdownReplyView::placeChunks()
{
    if (placedWidth_ < 0)
        return;  // not laid out yet: the first size given places them all
    const int width = placedWidth_;
    heightForWidth(width);
    const auto stack = std::find_if(stacks_.begin(), stacks_.end(), [width](const Stack& s) { return s.width == width; });
    for (qsizetype i = placed_; i < views_.size(); ++i) {
        const int top = i > 0 ? stack->bottoms[i - 1] : 0;
        views_[i]->setGeometry(0, top, width, stack->bottoms[i] - top);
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
