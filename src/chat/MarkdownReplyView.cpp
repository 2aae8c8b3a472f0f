#include "chat/MarkdownReplyView.h"

#include "chat/MarkdownHtml.h"
#include "chat/MarkdownTextView.h"

#include <QApplication>
#include <QPointer>
#include <QThreadPool>
#include <QVBoxLayout>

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

}  // namespace

MarkdownReplyView::MarkdownReplyView(const QString& markdown, QWidget* parent)
    : QWidget(parent), markdown_(markdown), layout_(new QVBoxLayout(this))
{
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(0);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    showChunks(markdown, renderedChunks(markdown));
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
void MarkdownReplyView::renderLatest()
{
    rendering_ = true;
    QPointer<MarkdownReplyView> self(this);
    QThreadPool::globalInstance()->start([self, markdown = markdown_] {
        QStringList chunks = renderedChunks(markdown);
        // The view lives on the main thread and may be gone by the time the chunks are ready.
        QMetaObject::invokeMethod(
            qApp,
            [self, markdown, chunks = std::move(chunks)] {
                if (!self)
                    return;
                self->rendering_ = false;
                self->showChunks(markdown, chunks);
                if (self && self->markdown_ != markdown)
                    self->renderLatest();
            },
            Qt::QueuedConnection);
    });
}

void MarkdownReplyView::showChunks(const QString& markdown, const QStringList& chunks)
{
    qsizetype same = 0;
    while (same < chunks.size() && same < chunks_.size() && chunks[same] == chunks_[same])
        ++same;
    while (views_.size() > chunks.size())
        delete views_.takeLast();
    for (qsizetype i = same; i < chunks.size(); ++i) {
        if (i < views_.size()) {
            views_[i]->setRenderedHtml(chunks[i]);
        } else {
            auto* view = MarkdownTextView::fromRenderedHtml(chunks[i], this);
            layout_->addWidget(view);
            views_.append(view);
        }
    }
    chunks_ = chunks;
    shownMarkdown_ = markdown;
    applyPadding();
    updateGeometry();
    emit shown();
}

void MarkdownReplyView::applyPadding()
{
    for (qsizetype i = 0; i < views_.size(); ++i)
        views_[i]->setVerticalPadding(i == 0 ? kPadding : 0, i + 1 == views_.size()    ? kPadding
                                                             : endsInsideParagraph(chunks_[i]) ? 0
                                                                                               : kBlockGap);
}
