#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWidget>

class MarkdownTextView;

// A reply's Markdown as native text. The whole text is parsed as one document; its rendering is
// laid out in chunks of a few thousand characters, cut after top-level blocks, each in its own
// text view, stacked so that they read as one text. A new text is parsed off the main thread and
// only the chunks whose rendering changed are laid out, measured and placed again, so a long
// streamed reply never holds up the app. Text is selected within a chunk.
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
    QStringList shownChunks() const { return chunks_.first(views_.size()); }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

signals:
    // The view shows a newer text (shownMarkdown()).
    void shown();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void renderLatest();
    void showChunks(const QString& markdown, const QStringList& chunks, qsizetype same, bool whole);
    void addChunks(bool all);
    QPair<int, int> padding(qsizetype index) const;
    void chunksChangedFrom(qsizetype index);
    void placeChunks();
    const QList<int>& bottomsAt(int width) const;

    QString markdown_;
    QString shownMarkdown_;
    QString comingMarkdown_;  // the text whose chunks are being added
    QStringList chunks_;
    QList<MarkdownTextView*> views_;
    bool rendering_ = false;
    QTimer adding_;  // adds the next few chunks
    // The chunks stand one below the other, each as tall as its text at the view's width. Per
    // width asked for, the bottom of each chunk from the first on, as far as it is known: a
    // change of the last chunks measures those alone.
    struct Stack {
        int width = 0;
        QList<int> bottoms;
    };
    static constexpr qsizetype kKeptStacks = 4;
    mutable QList<Stack> stacks_;  // the latest last
    qsizetype placed_ = 0;         // the first chunks that stand where they belong
    int placedWidth_ = -1;
};
