#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>

class MarkdownTextView;
class QVBoxLayout;

// A reply's Markdown as native text. The whole text is parsed as one document; its rendering is
// laid out in chunks of a few thousand characters, cut after top-level blocks, each in its own
// text view, stacked so that they read as one text. A new text is parsed off the main thread and
// only the chunks whose rendering changed are laid out again, so a long streamed reply never
// holds up the app. Text is selected within a chunk.
class MarkdownReplyView : public QWidget {
    Q_OBJECT
public:
    static constexpr qsizetype chunkCharacters = 4096;

    // The first text is shown at once.
    explicit MarkdownReplyView(const QString& markdown = QString(), QWidget* parent = nullptr);

    void setMarkdownText(const QString& markdown);
    QString markdownText() const { return markdown_; }
    // The text shown: markdownText() once its rendering arrived.
    QString shownMarkdown() const { return shownMarkdown_; }
    QList<MarkdownTextView*> chunkViews() const { return views_; }
    // The rendered chunks on show; joined, they are the HTML of the shown text in one piece.
    QStringList shownChunks() const { return chunks_; }

signals:
    // The view shows a newer text (shownMarkdown()).
    void shown();

private:
    void renderLatest();
    void showChunks(const QString& markdown, const QStringList& chunks);
    void applyPadding();

    QString markdown_;
    QString shownMarkdown_;
    QStringList chunks_;
    QList<MarkdownTextView*> views_;
    QVBoxLayout* layout_ = nullptr;
    bool rendering_ = false;
};
