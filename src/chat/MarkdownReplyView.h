#pragma once

#include <QList>
#include <QString>
#include <QWidget>

class MarkdownTextView;
class QVBoxLayout;

// A reply's Markdown as native text, cut into chunks of a few thousand characters at block
// boundaries (see markdownChunks), each in its own text view, stacked so that they read as one
// text. A streamed reply renders only the chunks that changed (its end), and a long reply is never
// parsed or laid out whole for one piece. Text is selected within a chunk.
class MarkdownReplyView : public QWidget {
    Q_OBJECT
public:
    static constexpr qsizetype chunkCharacters = 4096;

    explicit MarkdownReplyView(const QString& markdown = QString(), QWidget* parent = nullptr);

    void setMarkdownText(const QString& markdown);
    QString markdownText() const { return markdown_; }
    QList<MarkdownTextView*> chunkViews() const { return views_; }

private:
    void applyPadding();

    QString markdown_;
    QStringList chunks_;
    QList<MarkdownTextView*> views_;
    QVBoxLayout* layout_ = nullptr;
};
