#include "chat/MarkdownReplyView.h"

#include "chat/MarkdownBlocks.h"
#include "chat/MarkdownTextView.h"

#include <QVBoxLayout>

namespace {

// The room above the first chunk and below the last, and between two chunks the room a
// paragraph leaves below itself.
constexpr int kPadding = 6;
constexpr int kBlockGap = 6;

}  // namespace

MarkdownReplyView::MarkdownReplyView(const QString& markdown, QWidget* parent)
    : QWidget(parent), layout_(new QVBoxLayout(this))
{
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(0);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setMarkdownText(markdown);
}

void MarkdownReplyView::setMarkdownText(const QString& markdown)
{
    if (markdown == markdown_ && !views_.isEmpty())
        return;
    markdown_ = markdown;
    const QStringList chunks = markdownChunks(markdown, chunkCharacters);
    qsizetype same = 0;
    while (same < chunks.size() && same < chunks_.size() && chunks[same] == chunks_[same])
        ++same;
    while (views_.size() > chunks.size())
        delete views_.takeLast();
    for (qsizetype i = same; i < chunks.size(); ++i) {
        if (i < views_.size()) {
            views_[i]->setMarkdownText(chunks[i]);
        } else {
            auto* view = new MarkdownTextView(chunks[i], false, this);
            layout_->addWidget(view);
            views_.append(view);
        }
    }
    chunks_ = chunks;
    applyPadding();
    updateGeometry();
}

void MarkdownReplyView::applyPadding()
{
    for (qsizetype i = 0; i < views_.size(); ++i)
        views_[i]->setVerticalPadding(i == 0 ? kPadding : 0, i + 1 == views_.size() ? kPadding : kBlockGap);
}
