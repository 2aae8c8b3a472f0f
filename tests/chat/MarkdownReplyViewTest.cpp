#include "MarkdownExamples.h"
#include "chat/MarkdownHtml.h"
#include "chat/MarkdownReplyView.h"
#include "chat/MarkdownTextView.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QScrollArea>
#include <QTextBlock>
#include <QTextDocument>
#include <QtTest/QTest>

#include <gtest/gtest.h>

namespace {

// Gives the view `text` and waits until it shows it (it renders off the main thread).
bool showText(MarkdownReplyView& view, const QString& text)
{
    view.setMarkdownText(text);
    const QDeadlineTimer deadline(20000);
    while (view.shownMarkdown() != text) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    return true;
}

// What the view's chunks show, as text (white space between blocks aside), and the targets of
// their links, in order.
struct Shown {
    QString text;
    QStringList links;
    bool operator==(const Shown&) const = default;
};

void PrintTo(const Shown& shown, std::ostream* os)
{
    *os << '"' << shown.text.toStdString() << "\" links " << shown.links.join(QLatin1Char(' ')).toStdString();
}

Shown shownBy(const QList<QTextDocument*>& documents)
{
    Shown shown;
    QStringList texts;
    for (QTextDocument* document : documents) {
        texts.append(document->toPlainText());
        for (QTextBlock block = document->begin(); block.isValid(); block = block.next())
            for (auto it = block.begin(); !it.atEnd(); ++it)
                if (it.fragment().charFormat().isAnchor())
                    shown.links.append(it.fragment().charFormat().anchorHref());
    }
    shown.text = texts.join(QLatin1Char('\n')).simplified();
    return shown;
}

Shown shownBy(const MarkdownReplyView& view)
{
    QList<QTextDocument*> documents;
    for (MarkdownTextView* chunk : view.chunkViews())
        documents.append(chunk->document());
    return shownBy(documents);
}

// The examples joined into replies that each fill several chunks.
QList<MarkdownExample> longReplies(const QList<MarkdownExample>& examples)
{
    QList<MarkdownExample> replies;
    QString text;
    for (const MarkdownExample& example : examples) {
        text += example.markdown + QStringLiteral("\n\n");
        if (text.size() > 4 * MarkdownReplyView::chunkCharacters) {
            replies.append({QStringLiteral("long reply %1").arg(replies.size() + 1), text});
            text.clear();
        }
    }
    replies.append({QStringLiteral("long reply %1").arg(replies.size() + 1), text});
    return replies;
}

void expectStreamedAsWhole(const MarkdownExample& example, StreamMode mode, bool waitForEachPiece)
{
    SCOPED_TRACE(example.name.toStdString());
    MarkdownReplyView streamed;
    QString text;
    for (const QString& piece : streamedPieces(example.markdown, mode)) {
        text += piece;
        if (!waitForEachPiece) {
            streamed.setMarkdownText(text);
            continue;
        }
        ASSERT_TRUE(showText(streamed, text));
        ASSERT_EQ(streamed.shownChunks().join(QString()), markdownToHtml(text)) << "after " << text.toStdString();
    }
    ASSERT_TRUE(showText(streamed, example.markdown));
    EXPECT_EQ(streamed.shownChunks().join(QString()), markdownToHtml(example.markdown));
    const MarkdownReplyView whole(example.markdown);
    EXPECT_EQ(streamed.shownChunks(), whole.shownChunks());
    ASSERT_EQ(streamed.chunkViews().size(), whole.chunkViews().size());
    for (qsizetype i = 0; i < whole.chunkViews().size(); ++i)
        EXPECT_EQ(streamed.chunkViews()[i]->document()->toHtml(), whole.chunkViews()[i]->document()->toHtml()) << "chunk " << i;
    // The chunks read as the whole text laid out in one document.
    const MarkdownTextView one(example.markdown);
    EXPECT_EQ(shownBy(streamed), shownBy({one.document()}));
}

}  // namespace

// After every piece of a streamed reply the native view shows what the text so far shows parsed
// in one go, and it ends as a view given the whole text; for the CommonMark examples, those of
// the GitHub extensions and replies as models write them, a character, a token, a line or a
// paragraph at a time.
TEST(MarkdownReplyView, AStreamedReplyShowsWhatTheWholeTextShowsAfterEveryPiece)
{
    const QList<MarkdownExample> examples = allMarkdownExamples();
    ASSERT_GT(examples.size(), 600) << "the CommonMark examples were not found";
    for (const StreamModeCase& mode : kStreamModes) {
        SCOPED_TRACE(mode.name);
        for (const MarkdownExample& example : examples)
            expectStreamedAsWhole(example, mode.mode, true);
    }
}

// Replies long enough to be laid out in several chunks read as the whole text: a chunk boundary
// changes no link target and no list, wherever the pieces of the stream fell.
TEST(MarkdownReplyView, ALongReplyReadsAsItsWholeTextAcrossChunks)
{
    QString filler;
    for (int i = 0; filler.size() < 2 * MarkdownReplyView::chunkCharacters; ++i)
        filler += QStringLiteral("Paragraph %1 of some length, written as a model writes it.\n\n").arg(i);
    QList<MarkdownExample> replies = longReplies(allMarkdownExamples());
    for (const MarkdownExample& named : namedReplies())
        replies.append({named.name + QStringLiteral(" among long paragraphs"), filler + named.markdown + QStringLiteral("\n\n") + filler});
    replies.append({QStringLiteral("reference a few chunks before its definition"),
                    QStringLiteral("See [the docs][1] and ![a picture][pic].\n\n") + filler + filler
                        + QStringLiteral("[1]: https://example.org/docs\n[pic]: https://example.org/p.png\n")});
    for (const StreamModeCase& mode : kStreamModes) {
        if (mode.mode == StreamMode::characters)
            continue;  // tens of thousands of parses of a long text, for what pieces of a line already show
        SCOPED_TRACE(mode.name);
        for (const MarkdownExample& reply : replies)
            expectStreamedAsWhole(reply, mode.mode, mode.mode == StreamMode::blankLines);
    }
    const MarkdownReplyView whole(replies.last().markdown);
    EXPECT_GT(whole.chunkViews().size(), 3);
    EXPECT_EQ(shownBy(whole).links.first(), QStringLiteral("https://example.org/docs"));
}

// A view given a text while it renders an earlier one shows the latest in the end, and a view
// that goes while it renders takes nothing with it. A paragraph of thousands of lines (a reply
// without blank lines) is laid out in parts and reads as the whole paragraph.
TEST(MarkdownReplyView, ShowsTheLatestTextAndMayGoWhileItRenders)
{
    QString text;
    for (int i = 0; text.size() < 200000; ++i)
        text += QStringLiteral("Line %1 of a long reply with **bold** and a [link](https://example.org/%1).\n").arg(i);
    MarkdownReplyView view;
    for (int end = 1000; end < text.size(); end += 50000)
        view.setMarkdownText(text.left(end));
    ASSERT_TRUE(showText(view, text));
    const MarkdownReplyView whole(text);
    EXPECT_EQ(view.shownChunks(), whole.shownChunks());
    EXPECT_GT(view.chunkViews().size(), 10);
    const MarkdownTextView one(text);
    EXPECT_EQ(shownBy(view), shownBy({one.document()}));

    auto* going = new MarkdownReplyView;
    going->setMarkdownText(text);
    delete going;
    QCoreApplication::processEvents();
}

namespace {

// Whether the chunks stand one below the other from the view's top, each across the view's width
// and as tall as its text there, and the view asks for the height they take together.
::testing::AssertionResult chunksTile(const MarkdownReplyView& view)
{
    int top = 0;
    const QList<MarkdownTextView*> chunks = view.chunkViews();
    for (qsizetype i = 0; i < chunks.size(); ++i) {
        const QRect expected(0, top, view.width(), chunks[i]->heightForWidth(view.width()));
        if (chunks[i]->geometry() != expected || !chunks[i]->isVisible())
            return ::testing::AssertionFailure() << "chunk " << i << " of " << chunks.size() << " at "
                                                 << chunks[i]->geometry().top() << "+" << chunks[i]->geometry().height()
                                                 << " instead of " << top << "+" << expected.height();
        top = expected.bottom() + 1;
    }
    if (view.heightForWidth(view.width()) != top)
        return ::testing::AssertionFailure() << "the view asks for " << view.heightForWidth(view.width()) << " instead of " << top;
    return ::testing::AssertionSuccess();
}

}  // namespace

// A long reply in a list: while it streams, while a parse that brought many chunks is being shown
// and after the list changed its width, its chunks tile it exactly; what is on show is always the
// start of the newest rendering, never less than before, and ends drawn as the whole text shown at
// once, in light and dark.
TEST(MarkdownReplyView, ChunksTileTheReplyWhileItGrowsAndWhenItsWidthChanges)
{
    QString text;
    for (int i = 0; text.size() < 60 * MarkdownReplyView::chunkCharacters; ++i)
        text += QStringLiteral("Paragraph %1 with **bold** words, a `code` span and a line long enough to wrap "
                               "in a narrow list.\n\n- point %1\n- another point\n\n").arg(i);
    QScrollArea holder;
    holder.setWidgetResizable(true);
    auto* view = new MarkdownReplyView(text.left(3000));
    holder.setWidget(view);
    holder.resize(520, 400);
    holder.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&holder));
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->width() > 0 && chunksTile(*view); }, 20000)) << chunksTile(*view);

    for (qsizetype end = 3000; end < 20000; end += 1500) {
        ASSERT_TRUE(showText(*view, text.left(end)));
        QCoreApplication::processEvents();
        EXPECT_TRUE(chunksTile(*view)) << "at " << end;
    }

    // Most of the reply at once: shown over several turns of the event loop.
    const QStringList before = view->shownChunks();
    const QStringList whole = MarkdownReplyView(text).shownChunks();
    view->setMarkdownText(text);
    qsizetype shownCount = before.size();
    const QDeadlineTimer deadline(30000);
    while (view->shownMarkdown() != text && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        const QStringList shown = view->shownChunks();
        if (shown == before)
            continue;
        ASSERT_EQ(shown, whole.first(std::min(shown.size(), whole.size())));
        ASSERT_GE(shown.size(), shownCount);
        shownCount = shown.size();
        ASSERT_TRUE(chunksTile(*view));
    }
    ASSERT_EQ(view->shownMarkdown(), text);
    EXPECT_EQ(view->shownChunks(), whole);
    EXPECT_TRUE(chunksTile(*view));

    holder.resize(380, 400);
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->width() < 380 && chunksTile(*view); }, 20000)) << chunksTile(*view);

    // Drawn as the text shown whole, in light and after a live switch to dark.
    struct PaletteBack {
        QPalette light = QApplication::palette();
        ~PaletteBack() { QApplication::setPalette(light); }
    } paletteBack;
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        if (dark) {
            QPalette colours = paletteBack.light;
            colours.setColor(QPalette::Window, QColor(30, 30, 30));
            colours.setColor(QPalette::WindowText, Qt::white);
            QApplication::setPalette(colours);
        }
        QScrollArea wholeHolder;
        wholeHolder.setWidgetResizable(true);
        auto* wholeView = new MarkdownReplyView(text);
        wholeHolder.setWidget(wholeView);
        wholeHolder.resize(holder.size());
        wholeHolder.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&wholeHolder));
        ASSERT_TRUE(QTest::qWaitFor([&] { return wholeView->width() == view->width() && chunksTile(*wholeView); }, 20000));
        ASSERT_TRUE(QTest::qWaitFor([&] { return chunksTile(*view); }, 20000)) << chunksTile(*view);
        const QRect top(0, 0, view->width(), 1200);
        EXPECT_EQ(view->grab(top).toImage(), wholeView->grab(top).toImage());
    }
}
