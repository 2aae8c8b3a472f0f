#pragma once

#include "kit/Palette.h"

#include <QList>
#include <QPair>
#include <QTextEdit>

#include <memory>

class QTextDocument;

// A message's Markdown as selectable text, sized to its content: as wide as its longest line
// (up to the width it is given) and as tall as the wrapped text. Padded 8 by 6, in the app's font
// at 12 px. Links are shown but never followed, images never loaded; wheel events go to the list
// around it. With a bubble, a grey rounded background lies behind the text.
class MarkdownTextView : public QTextEdit {
    Q_OBJECT
public:
    explicit MarkdownTextView(const QString& markdown = QString(), bool hasBubble = false, QWidget* parent = nullptr);

    // A view of Markdown already rendered (see markdownToHtml), such as one chunk of a long reply.
    static MarkdownTextView* fromRenderedHtml(const QString& html, QWidget* parent = nullptr);

    void setMarkdownText(const QString& markdown);
    void setRenderedHtml(const QString& html);
    // The same with the room above and below the text (see setVerticalPadding).
    void setRenderedHtml(const QString& html, int paddingTop, int paddingBottom);
    QString markdownText() const { return markdown_; }
    // The room above and below the text (6 each by default); pieces of one long text stacked
    // together keep the room of a single text between them.
    void setVerticalPadding(int top, int bottom);
    bool hasBubble() const { return hasBubble_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void rebuild();
    void textChanged();
    void measure() const;
    int naturalWidth() const;
    void applyColours();

    QString markdown_;
    QString html_;
    bool hasBubble_ = false;
    Appearance appearance_ = Appearance::light;
    int paddingTop_ = 6;
    int paddingBottom_ = 6;
    std::unique_ptr<QTextDocument> measure_;  // a copy for size questions at other widths
    static constexpr qsizetype kKeptHeights = 4;
    mutable QList<QPair<int, int>> heights_;  // width and height, the latest last
    mutable int naturalWidth_ = -1;
    mutable bool measured_ = false;
};
