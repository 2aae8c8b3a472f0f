/*
 * Tests the chat message row and its parts: the rule that finds math in a text, the layout of file
 * chips, the Markdown conversion, the choice between native text and a web page, and the typing
 * dots. Pure functions are checked against tables of cases, while widget behaviour is checked on
 * real bubbles, mostly inside a scrolling list built by ShownList. Such a test adds its rows
 * first, then shows the list, and reads geometry or pixels only once the event loop has run. Web
 * pages and streamed text render later than the call that sets them, so those tests wait for a
 * condition before they compare. Two helpers reduce a grabbed image to bands of text, which lets
 * the two ways of drawing a reply be compared line by line.
 */
#include "chat/AssistantMarkdownMathView.h"
#include "rendering/LocalWebView.h"
#include "chat/BubbleShape.h"
#include "chat/ChatBubble.h"
#include "chat/FileNameGrid.h"
#include "chat/MarkdownHtml.h"
#include "chat/MarkdownReplyView.h"
#include "chat/MarkdownTextView.h"
#include "chat/MessageMathRule.h"
#include "chat/TypingIndicator.h"
#include "PointerSupport.h"
#include "../rendering/WebTestSupport.h"

#include <QApplication>
#include <QDesktopServices>
#include <QLineEdit>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTextDocument>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QtTest/QTest>

#include <gtest/gtest.h>

namespace {

// Counts every URL handed to the desktop's browser.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    int opened = 0;
public slots:
    // QDesktopServices finds this slot by its name, "open", at run time, so the name must match
    // the string passed to setUrlHandler and the class needs Q_OBJECT.
    void open(const QUrl&) { ++opened; }
};

// The native text view of a message: the user's own, or a reply's first chunk.
MarkdownTextView* textViewOf(QWidget* content)
{
    // Both casts fail for a math page, so the result is null there; value(0) also gives null when
    // a reply has no chunk yet. Tests use that null to tell the page from native text.
    if (auto* reply = qobject_cast<MarkdownReplyView*>(content))
        return reply->chunkViews().value(0);
    return qobject_cast<MarkdownTextView*>(content);
}

ChatMessage message(const QString& content, bool isUser, const QStringList& fileNames = {})
{
    ChatMessage m;
    m.content = content;
    m.isUser = isUser;
    m.fileNames = fileNames;
    return m;
}

// A window holding a list of rows, as the chat screen lays them out.
struct ShownList {
    explicit ShownList(int width = 600)
    {
        // The inner widget takes the width of the viewport, so the width given to the constructor
        // decides how the rows wrap.
        area.setWidgetResizable(true);
        auto* inner = new QWidget;
        layout = new QVBoxLayout(inner);
        // The area takes ownership of the inner widget, and with it the layout and the bubbles
        // added later. Pointers returned by add() are therefore valid only as long as the
        // ShownList lives.
        area.setWidget(inner);
        area.resize(width, 400);
    }
    ChatBubble* add(const ChatMessage& m, bool streaming = false)
    {
        auto* bubble = new ChatBubble(m, streaming);
        layout->addWidget(bubble);
        return bubble;
    }
    void show()
    {
        // The stretch takes the spare height, so a few rows keep their own heights instead of
        // being pulled apart. A row added after this call would land below the stretch, so add the
        // rows first and call show() once.
        layout->addStretch(1);
        area.show();
        (void)QTest::qWaitForWindowExposed(&area);
    }
    QScrollArea area;
    QVBoxLayout* layout = nullptr;
};

}  // namespace

TEST(ChatBubble, MathRuleChoosesThePageForReplies)
{
    const struct {
        const char* text;
        bool math;
    } cases[] = {
        {"", false},
        {"plain text", false},
        {"costs $5", false},
        {"costs $5 and $6 today", true},            // two dollars on one line
        {"costs $5\nand $6", false},                // broken by a line feed
        {"\\$5 and $6", false},                     // the opening dollar is escaped
        {"$x$$", true},                             // no single pair, but "$$" itself
        {"a $$x$$ b", true},
        {"\\[x\\]", true},
        {"only \\] closes", true},
        {"\\(x", true},
        {"x\\)", true},
        {"\\begin{align}x\\end{align}", true},
        {"\\begin", false},
        {"$x$", true},
        {"$ $", true},
        {"$$", true},
        {"US$ 5", false},
    };
    for (const auto& c : cases) {
        const QString text = QString::fromUtf8(c.text);
        EXPECT_EQ(containsMath(text), c.math) << c.text;
        // A reply that grew from a start without math is judged alike from what it gained.
        for (qsizetype known = 0; known <= text.size(); ++known) {
            // The second argument says how much of the text is already known to hold no math, so
            // it is passed only where that is true. For "$$" the lengths 0 and 1 are tried and 2
            // is skipped, because the whole text is math by then. For a text without math the last
            // round has nothing new to look at and must still say false.
            if (!containsMath(text.left(known)))
                EXPECT_EQ(containsMath(text, known), c.math) << c.text << " known " << known;
        }
    }
    // The opening dollar of a pair may lie far back on the line the known part ends in.
    const QString grown = QStringLiteral("plain line\nprice $5 and ") + QStringLiteral("more words ").repeated(20);
    // The known part is 244 characters long and its dollar sits at index 17, so a search starting
    // at the new piece "$6", or only a little before it, would miss the pair. The search has to go
    // back to the last line feed.
    EXPECT_TRUE(containsMath(grown + QStringLiteral("$6"), grown.size()));
}

TEST(ChatBubble, FileChipsFillRowsUpToTheWidenedWidth)
{
    const struct {
        QList<qreal> widths;
        QList<QList<int>> rows;
    } cases[] = {
        {{}, {}},
        {{100, 100, 100}, {{0, 1, 2}}},              // 104 + 100, 208 + 100 <= 337.5
        {{150, 150, 150, 150}, {{0, 1}, {2, 3}}},    // 308 + 150 > 337.5; a new row counts 150
        {{400}, {{0}}},                              // too wide for any row: a row of its own
        {{10, 400, 10}, {{0}, {1}, {2}}},
        {{337.5}, {{0}}},
        {{166, 167.5}, {{0, 1}}},                    // 170 + 167.5 = 337.5 fits exactly
        {{166, 168}, {{0}, {1}}},
        // A row opened by a chip that did not fit takes up to 4 more than the first row.
        {{200, 200, 135, 200, 137.5}, {{0}, {1, 2}, {3, 4}}},
    };
    // The limit is 250 * 1.35 = 337.5. In the last case the first chip counts 204 with its gap,
    // and 204 + 200 is too wide. The second row starts at 200 without a gap, so 200 + 135 = 335
    // fits, though 204 + 135 = 339 would not have fitted in the first row. The next 200 opens a
    // third row, where 200 + 137.5 just fits.
    for (const auto& c : cases)
        EXPECT_EQ(FileNameGrid::rowsForWidths(c.widths, 250, 0.35), c.rows) << c.widths.size();

    FileNameGrid grid({QStringLiteral("a.png"), QStringLiteral("b.pdf")});
    EXPECT_EQ(grid.makeRows(), (QList<QStringList>{{QStringLiteral("a.png"), QStringLiteral("b.pdf")}}));
    EXPECT_GT(grid.chipWidth(QStringLiteral("a.png")), 16);
    // The gap of 4 lies between the chips and does not follow the last one. Chip widths are
    // fractions of a pixel, so the sum is rounded up to keep the last chip from being cut.
    EXPECT_EQ(grid.sizeHint().width(),
              qCeil(grid.chipWidth(QStringLiteral("a.png")) + 4 + grid.chipWidth(QStringLiteral("b.pdf"))));
}

TEST(ChatBubble, MarkdownForTheNativeViewIsSafe)
{
    // Each case names a piece the HTML must hold and one it must not. Tags typed in a message come
    // out as escaped text: "&lt;div" does not match the forbidden "<div". Images shrink to their
    // alternative text, and a javascript link keeps its words but loses its target.
    const struct {
        const char* markdown;
        const char* contains;
        const char* absent;
    } cases[] = {
        {"**bold** and `code`", "<strong>bold</strong> and <code>code</code>", "<p><p>"},
        {"line one\nline two", "line one<br />", "<p>line two"},
        {"| a | b |\n|---|---|\n| 1 | 2 |", "<td>1</td>", "<img"},
        {"~~gone~~", "<del>gone</del>", "~~"},
        {"use <b>tags</b> here", "use &lt;b&gt;tags&lt;/b&gt; here", "<b>"},
        {"<div onclick=\"x()\">\nblock\n</div>", "&lt;div onclick=&quot;x()&quot;&gt;<br />", "<div"},
        {"![a chart](file:///etc/hostname)", "a chart", "<img"},
        {"![*nice* <i>x</i>](https://192.0.2.1/p.png)", "<em>nice</em> &lt;i&gt;x&lt;/i&gt;", "<img"},
        {"[click](javascript:alert(1))", "<a href=\"\">click</a>", "javascript"},
        {"see www.example.org", "<a href=\"http://www.example.org\">", "<img"},
    };
    for (const auto& c : cases) {
        const QString html = markdownToHtml(QString::fromUtf8(c.markdown));
        EXPECT_TRUE(html.contains(QString::fromUtf8(c.contains))) << c.markdown << " -> " << html.toStdString();
        EXPECT_FALSE(html.contains(QString::fromUtf8(c.absent))) << c.markdown << " -> " << html.toStdString();
    }
}

TEST(ChatBubble, ContentKindFollowsTheMessage)
{
    const struct {
        const char* content;
        bool isUser;
        ChatBubble::ContentKind kind;
    } cases[] = {
        {"a $$x$$ formula", true, ChatBubble::ContentKind::userText},  // users' messages are never typeset
        {"two prices $5 and $6", false, ChatBubble::ContentKind::assistantMath},
        {"one price $5", false, ChatBubble::ContentKind::assistantText},
        {"\\begin{pmatrix}1\\end{pmatrix}", false, ChatBubble::ContentKind::assistantMath},
        {"", false, ChatBubble::ContentKind::assistantText},
    };
    for (const auto& c : cases) {
        // The bubble is neither shown nor given a later message, so the kind has to be settled by
        // the constructor alone.
        ChatBubble bubble(message(QString::fromUtf8(c.content), c.isUser), false);
        EXPECT_EQ(bubble.contentKind(), c.kind) << c.content;
        const bool page = c.kind == ChatBubble::ContentKind::assistantMath;
        // Exactly one of the two views may be present: the page for math, native text for
        // everything else. The kind and the widget are checked separately because they could drift
        // apart.
        EXPECT_EQ(qobject_cast<AssistantMarkdownMathView*>(bubble.contentView()) != nullptr, page) << c.content;
        auto* text = textViewOf(bubble.contentView());
        EXPECT_EQ(text != nullptr, !page) << c.content;
        if (text) {
            EXPECT_EQ(text->hasBubble(), c.isUser) << c.content;
        }
        // A message without file names and without streaming has no grid and no indicator at all,
        // not hidden ones, so callers must check for null.
        EXPECT_EQ(bubble.fileNameGrid(), nullptr);
        EXPECT_EQ(bubble.typingIndicator(), nullptr);
    }
}

TEST(ChatBubble, UserBubblesStandRightAndNarrowRepliesSpanTheRow)
{
    ShownList list(700);
    auto* shortUser = list.add(message(QStringLiteral("Hi"), true));
    auto* longUser = list.add(message(QStringLiteral("a long message ").repeated(40), true,
                                      {QStringLiteral("notes.pdf"), QStringLiteral("shot.png")}));
    auto* reply = list.add(message(QStringLiteral("A reply ").repeated(40), false));
    list.show();
    // Layout requests are posted events; letting the loop run for a moment settles the sizes
    // before they are read.
    QTest::qWait(50);
    for (ChatBubble* user : {shortUser, longUser}) {
        QWidget* text = user->contentView();
        const QRect inRow(text->mapTo(user, QPoint(0, 0)), text->size());
        EXPECT_LE(inRow.width(), ChatBubble::defaultChatMaxWidth);
        // QRect::right() is the last pixel inside the rectangle, hence width() - 1. The check of
        // the file grid below maps the point one past its last pixel and so compares with the full
        // width.
        EXPECT_NEAR(inRow.right(), user->width() - 1, 1);  // pushed to the right
        EXPECT_GE(text->height(), text->heightForWidth(text->width()));
    }
    // A short message shrinks to its text, while the long one below stops exactly at the maximum
    // width and wraps.
    EXPECT_LT(shortUser->contentView()->width(), 60);
    EXPECT_EQ(longUser->contentView()->width(), ChatBubble::defaultChatMaxWidth);
    ASSERT_NE(longUser->fileNameGrid(), nullptr);
    EXPECT_NEAR(longUser->fileNameGrid()->mapTo(longUser, QPoint(longUser->fileNameGrid()->width(), 0)).x(),
                longUser->width(), 1);
    EXPECT_EQ(reply->contentView()->mapTo(reply, QPoint(0, 0)).x(), 0);
    EXPECT_EQ(reply->contentView()->width(), reply->width());
    EXPECT_GT(reply->contentView()->height(), 40);  // wrapped over several lines, none cut off
    EXPECT_GE(reply->contentView()->height(), reply->contentView()->heightForWidth(reply->width()));
}

TEST(ChatBubble, StreamedReplyShowsDotsAndMovesToThePageWhenMathArrives)
{
    ShownList list;
    ChatMessage reply = message(QString(), false);
    ChatBubble* bubble = list.add(reply, true);
    // The spy is connected before the list is shown, so height changes caused by the first layout
    // are counted too.
    QSignalSpy heights(bubble, &ChatBubble::heightChanged);
    list.show();
    ASSERT_NE(bubble->typingIndicator(), nullptr);
    EXPECT_TRUE(bubble->typingIndicator()->isVisible());
    EXPECT_TRUE(bubble->typingIndicator()->isAnimating());
    EXPECT_EQ(bubble->typingIndicator()->animationOffset(), -5);
    EXPECT_EQ(bubble->contentKind(), ChatBubble::ContentKind::assistantText);

    reply.content = QStringLiteral("The area is ");
    // setMessage takes the whole content so far, not just the new piece. This text has no dollar,
    // so the reply stays native.
    bubble->setMessage(reply);
    EXPECT_EQ(bubble->contentKind(), ChatBubble::ContentKind::assistantText);
    reply.content += QStringLiteral("$\\pi r^2$ for a circle.\n\n");
    bubble->setMessage(reply);
    EXPECT_EQ(bubble->contentKind(), ChatBubble::ContentKind::assistantMath);
    // The content view is replaced when the kind changes, so it is fetched only after the switch.
    // A pointer taken earlier would refer to the old native view.
    auto* page = qobject_cast<AssistantMarkdownMathView*>(bubble->contentView());
    ASSERT_NE(page, nullptr);
    for (int i = 0; i < 10; ++i) {
        reply.content += QStringLiteral("Line %1 with $x_%1$.\n\n").arg(i);
        bubble->setMessage(reply);
    }
    EXPECT_EQ(bubble->contentView(), page);  // the same page takes every later piece
    // The page typesets on its own time and reports its height afterwards, so the test has to wait
    // for it. The limit is generous because the web view may be slow to start.
    ASSERT_TRUE(QTest::qWaitFor([&] { return bubble->assistantContentHeight() > 150; }, 30000))
        << bubble->assistantContentHeight();
    EXPECT_EQ(page->height(), bubble->assistantContentHeight());
    EXPECT_GT(heights.size(), 10);
    // The row gets its new height from a later layout pass, so this is retried, unlike the page's
    // own height, which must already match.
    QTRY_VERIFY(bubble->height() >= bubble->assistantContentHeight());

    // Ending the stream removes the indicator, so typingIndicator() turns null and pointers to it
    // must not be kept across this call.
    bubble->setStreaming(false);
    EXPECT_EQ(bubble->typingIndicator(), nullptr);
}

// A long reply without math streams into the end of its text only: the pieces of text before it
// are not rendered again, and once the stream ends the reply is drawn as it is when shown whole.
TEST(ChatBubble, ALongReplyGrowsAtItsEndAndEndsAsItIsShownWhole)
{
    QString text;
    // The size is tested before each passage is added, so the text ends with a complete passage a
    // little beyond 20000 characters. Lists and fenced code are included because they span several
    // lines and must survive being divided into chunks.
    for (int i = 0; text.size() < 20000; ++i)
        text += QStringLiteral("Paragraph %1 has **bold** words and `code`, long enough to wrap in the row.\n\n"
                               "- point one\n- point two\n\n```\nint value = %1;\n```\n\n").arg(i);
    ShownList streaming(600);
    ChatMessage reply = message(QString(), false);
    ChatBubble* bubble = streaming.add(reply, true);
    streaming.show();
    // Changes of each chunk's document, counted from its first showing.
    auto changes = std::make_shared<QHash<QTextDocument*, int>>();
    // The snapshot of the counters from the previous step. The counters themselves are shared with
    // the connected lambdas, because locals are destroyed in reverse order: the documents inside
    // the list outlive this function's own pointer and may still signal a change.
    QHash<QTextDocument*, int> before;
    // Steps of 97 characters cut the text without regard to its structure, so a step can end
    // inside a word, a bold marker or an open code fence. The loop stops short of the full text,
    // which is set after it.
    for (qsizetype end = 0; end < text.size(); end += 97) {
        reply.content = text.left(end);
        bubble->setMessage(reply);
        auto* view = qobject_cast<MarkdownReplyView*>(bubble->contentView());
        ASSERT_NE(view, nullptr);
        // Rendering may lag behind setMessage. Without this wait a late change would be counted in
        // the following step, and chunks could be compared in a half-updated state.
        ASSERT_TRUE(QTest::qWaitFor([&] { return view->shownMarkdown() == reply.content; }, 20000));
        const QList<MarkdownTextView*> chunks = view->chunkViews();
        // Every chunk but the last two kept its document as it was.
        for (qsizetype i = 0; i + 2 < chunks.size(); ++i) {
            // With five chunks, indexes 0, 1 and 2 are checked; with two or fewer the loop does
            // nothing. The last two are exempt because new text may still change them.
            QTextDocument* document = chunks[i]->document();
            // A document seen for the first time has no earlier count to compare with, so it is
            // skipped in this round.
            if (before.contains(document))
                ASSERT_EQ(changes->value(document), before.value(document)) << "chunk " << i << " at " << end;
        }
        for (MarkdownTextView* chunk : chunks) {
            QTextDocument* document = chunk->document();
            // Each document is connected once only; a second connection would count every change
            // twice. The counter starts after the chunk has been filled, so its first rendering is
            // not counted.
            if (!changes->contains(document)) {
                changes->insert(document, 0);
                QObject::connect(document, &QTextDocument::contentsChanged, [changes, document] { ++(*changes)[document]; });
            }
        }
        // Taken after new documents have been entered, so they are compared from the next step on.
        // QHash copies on write, so later increments leave this snapshot alone.
        before = *changes;
    }
    reply.content = text;
    bubble->setMessage(reply);
    bubble->setStreaming(false);
    auto* view = qobject_cast<MarkdownReplyView*>(bubble->contentView());
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->shownMarkdown() == text; }, 20000));
    // Makes sure the text really was divided; with one or two chunks the loop above would have
    // checked nothing.
    EXPECT_GT(view->chunkViews().size(), 3);

    ShownList shownWhole(600);
    ChatBubble* whole = shownWhole.add(message(text, false));
    shownWhole.show();
    QTest::qWait(50);
    // Both lists are 600 wide, so the text wraps alike. The sizes are settled first, since images
    // of different size could never be equal and the failure would say little.
    ASSERT_EQ(bubble->contentView()->size(), whole->contentView()->size());
    EXPECT_EQ(bubble->contentView()->grab().toImage(), whole->contentView()->grab().toImage());
}

// Horizontal bands of text in a drawn reply: their top, bottom and left-most ink, where ink is
// a pixel well apart from the background (the top-left pixel).
struct InkBand {
    int top = 0;
    // Inclusive, so a band of a single pixel row has top equal to bottom.
    int bottom = 0;
    int left = 0;
};

// Scans the rows from the top and starts a new band at the first inked row after a blank one. With
// ink in rows 10 to 20 and again from 30, the first band is 10 to 20 and the second starts at 30.
// Lines of text are told apart only if at least one blank row lies between them. A band touching
// the lower edge needs no closing step, as it is already in the list.
QList<InkBand> inkBands(const QImage& image)
{
    const QColor background = image.pixelColor(0, 0);
    const auto isInk = [&](int x, int y) {
        // The differences of the three channels are summed. On white, a grey of 195 gives 3 * 60 =
        // 180 and is not ink, while 194 gives 183 and is. The pale background of inline code stays
        // below this limit, so it does not widen a band.
        const QColor c = image.pixelColor(x, y);
        return std::abs(c.red() - background.red()) + std::abs(c.green() - background.green())
                   + std::abs(c.blue() - background.blue())
               > 180;
    };
    QList<InkBand> bands;
    bool inBand = false;
    for (int y = 0; y < image.height(); ++y) {
        int left = -1;
        // The search ends at the first inked pixel, which is all that is needed to know that the
        // row has ink and where it begins.
        for (int x = 0; x < image.width() && left < 0; ++x)
            if (isInk(x, y))
                left = x;
        if (left >= 0 && !inBand) {
            bands.append({y, y, left});
            inBand = true;
        } else if (left >= 0) {
            bands.last().bottom = y;
            // Letters begin at different places from row to row, so the band keeps the smallest
            // value.
            bands.last().left = std::min(bands.last().left, left);
        } else {
            inBand = false;
        }
    }
    return bands;
}

// Whether a band holds a run of pixels just off the background: the inline code's background.
bool hasCodeBackground(const QImage& image, const InkBand& band)
{
    // Reads a single pixel row, three below the middle of the band: for a band from 100 to 112
    // that is row 109. The band should be at least 6 high, or the row falls below it.
    const QColor background = image.pixelColor(0, 0);
    int run = 0;
    for (int x = 0; x < image.width(); ++x) {
        const QColor c = image.pixelColor(x, (band.top + band.bottom) / 2 + 3);
        const int apart = std::abs(c.red() - background.red()) + std::abs(c.green() - background.green())
                          + std::abs(c.blue() - background.blue());
        // On white, a grey of 240 is 45 apart and counts; plain background and dark glyph pixels
        // reset the run. Four in a row are asked for, so a lone soft edge of a letter is not taken
        // for the background.
        run = apart >= 12 && apart <= 90 ? run + 1 : 0;
        if (run >= 4)
            return true;
    }
    return false;
}

// A reply with math (the page) and one without (the native text) are drawn alike: the same lines
// at the same places, list items indented alike, inline code on its background.
TEST(ChatBubble, RepliesWithAndWithoutMathShareOneLook)
{
    // The formula is added after the common text, so the first four lines of both replies are the
    // same: the paragraph, two list items and the line with inline code. Only the page has a
    // fifth.
    const QString common = QStringLiteral("A first paragraph of text.\n\n- first point\n- second point\n\nUse `inline code` here.");
    ShownList list(500);
    ChatBubble* plain = list.add(message(common, false));
    ChatBubble* math = list.add(message(common + QStringLiteral("\n\nAnd then $x$."), false));
    list.show();
    auto* page = qobject_cast<AssistantMarkdownMathView*>(math->contentView());
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->isPageLoaded(); }, 30000));
    // A loaded page is not yet a typeset one. The script also asks for at least one MathJax
    // container and for the page's own flags to say that no work is left.
    ASSERT_TRUE(waitForScript(page->webView(), QStringLiteral("document.querySelectorAll('#content mjx-container').length > 0 && "
                                                              "!orbiquellLoopRunning && !orbiquellTextIsNew"),
                              30000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->height() > 80; }, 20000)) << page->height();
    // As drawn over the list: a transparent page counts as the white it lies on.
    const auto flattened = [](const QImage& image) {
        QImage flat(image.size(), QImage::Format_RGB32);
        flat.fill(Qt::white);
        QPainter painter(&flat);
        painter.drawImage(0, 0, image);
        return flat;
    };
    const QImage native = flattened(plain->contentView()->grab().toImage());
    // The page's frame follows its typesetting a moment later: wait for the line with the formula.
    QImage drawnPage;
    (void)QTest::qWaitFor([&] { return inkBands(drawnPage = flattened(page->grab().toImage())).size() >= 5; }, 20000);
    // Saves both pictures for a look by eye when the variable names a directory. This comes before
    // the checks, so the pictures exist even when a check fails.
    if (qEnvironmentVariableIsSet("ORBIQUELL_SHOT_DIR")) {
        native.save(qEnvironmentVariable("ORBIQUELL_SHOT_DIR") + QStringLiteral("/reply-native.png"));
        drawnPage.save(qEnvironmentVariable("ORBIQUELL_SHOT_DIR") + QStringLiteral("/reply-page.png"));
    }
    const QList<InkBand> a = inkBands(native);
    const QList<InkBand> b = inkBands(drawnPage);
    ASSERT_GE(a.size(), 4);
    // The wait for five bands ignores its own result, so a page that never got there stops here.
    // Both size checks also guard the indexing below.
    ASSERT_GE(b.size(), 5);
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(a[i].top, b[i].top, 3) << "line " << i;
        EXPECT_NEAR(a[i].left, b[i].left, 5) << "line " << i;  // the bullets, a glyph apart at most
        EXPECT_NEAR(a[i].bottom - a[i].top, b[i].bottom - b[i].top, 3) << "line " << i;
    }
    // Index 3 is the line with inline code, the last one the two replies share.
    EXPECT_TRUE(hasCodeBackground(native, a[3]));
    EXPECT_TRUE(hasCodeBackground(drawnPage, b[3]));
}

TEST(ChatBubble, TypingDotsRiseOneAfterAnother)
{
    // Each dot takes 600 ms up to -5, negative being upwards in Qt, and 600 ms back, then repeats.
    // Every further dot starts 200 ms later: dot 2 at 1000 ms stands where dot 0 stood at 600 ms.
    // At 100 ms dot 2 has not started and rests at 0.
    const struct {
        qint64 ms;
        int index;
        qreal offset;
    } cases[] = {
        {0, 0, 0},    {300, 0, -2.5}, {600, 0, -5},  {900, 0, -2.5}, {1200, 0, 0}, {1800, 0, -5},
        {200, 1, 0},  {800, 1, -5},   {400, 2, 0},   {1000, 2, -5},  {100, 2, 0},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(TypingIndicator::dotOffset(c.ms, c.index), c.offset, 0.01) << c.ms << " " << c.index;
    // An indicator that was never shown does not run and reports no offset, in contrast to the
    // visible one in the streaming test.
    TypingIndicator hidden;
    EXPECT_EQ(hidden.animationOffset(), 0);
    EXPECT_FALSE(hidden.isAnimating());
}

TEST(ChatBubble, NativeTextLoadsNothingAndFollowsNoLink)
{
    UrlCatcher catcher;
    // The handlers stand in for the desktop's own, so an opened link would be counted instead of
    // starting a program. Both schemes used in the message are covered.
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &catcher, "open");
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "open");
    ShownList list;
    ChatBubble* bubble = list.add(message(QStringLiteral("[open the very long link text here](https://192.0.2.1/x)\n\n"
                                                         "![the picture](file:///usr/share/pixmaps/debian-logo.png)"),
                                          false));
    list.show();
    auto* text = textViewOf(bubble->contentView());
    ASSERT_NE(text, nullptr);
    EXPECT_TRUE(text->document()->toPlainText().contains(QStringLiteral("the picture")));
    EXPECT_FALSE(text->document()->toHtml().contains(QStringLiteral("<img")));
    // The cursor rectangle at the start of the document, moved 30 pixels to the right, lies within
    // the link because its text is long. The position is in viewport coordinates, so the clicks go
    // to the viewport.
    const QPoint onLink(text->cursorRect(QTextCursor(text->document())).center() + QPoint(30, 0));
    QTest::mouseClick(text->viewport(), Qt::LeftButton, Qt::NoModifier, onLink);
    QTest::mouseClick(text->viewport(), Qt::LeftButton, Qt::ControlModifier, onLink);
    // Gives an opening that was only queued the time to arrive; counting at once could miss it.
    QTest::qWait(200);
    EXPECT_EQ(catcher.opened, 0);
    // Handlers are global to the process, while the catcher is a local object, so they are removed
    // before it goes away.
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    // Text stays selectable.
    EXPECT_TRUE(text->textInteractionFlags() & Qt::TextSelectableByMouse);
    EXPECT_FALSE(text->textInteractionFlags() & Qt::LinksAccessibleByMouse);
}

TEST(ChatBubble, NativeTextFollowsTheAppearance)
{
    ChatBubble bubble(message(QStringLiteral("Some **text**"), false), false);
    auto* text = textViewOf(bubble.contentView());
    ASSERT_NE(text, nullptr);
    // The text view was fetched once, so each change has to reach the existing view. The third
    // colour is neither black nor white, which shows that the colour is passed on and not picked
    // from a light and a dark set. The base stays fully transparent throughout.
    for (const QColor& windowText : {QColor(Qt::white), QColor(Qt::black), QColor(30, 60, 90)}) {
        QPalette colours = bubble.palette();
        colours.setColor(QPalette::WindowText, windowText);
        bubble.setPalette(colours);
        EXPECT_EQ(text->palette().color(QPalette::Text), windowText);
        EXPECT_EQ(text->palette().color(QPalette::Base).alpha(), 0);
    }
}

TEST(ChatBubble, ClickBesideAMessageTakesFocusFromTheEditor)
{
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* bubble = new ChatBubble(message(QStringLiteral("short"), true), false);
    auto* editor = new QLineEdit;
    layout->addWidget(bubble);
    layout->addWidget(editor);
    window.resize(600, 200);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.activateWindow();
    QApplication::setActiveWindow(&window);  // no window manager gives the focus here
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == &window; }, 20000));
    editor->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return editor->hasFocus(); }, 20000));
    // A short user message stands at the right, so 10 pixels from the left edge is the empty part
    // of the row and the bubble itself receives the click.
    QTest::mouseClick(bubble, Qt::LeftButton, Qt::NoModifier, QPoint(10, bubble->height() / 2));
    EXPECT_FALSE(editor->hasFocus());
    // A click on the text itself selects; it does not leave the editor focused either.
    editor->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return editor->hasFocus(); }, 20000));
    // The cast is unchecked and relies on a user's message having a MarkdownTextView as its
    // content view.
    auto* text = static_cast<MarkdownTextView*>(bubble->contentView());
    QTest::mouseClick(text->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(10, 8));
    EXPECT_FALSE(editor->hasFocus());
}

TEST(ChatBubble, WheelOverAMessageScrollsTheList)
{
    ShownList list(500);
    ChatBubble* first = nullptr;
    // Thirty rows are far taller than the list's 400 pixels; without that the scroll bar would
    // have no range and could not move.
    for (int i = 0; i < 30; ++i) {
        ChatBubble* bubble = list.add(message(QStringLiteral("Message %1 with some text").arg(i), i % 2 == 0));
        if (!first)
            first = bubble;
    }
    list.show();
    list.area.activateWindow();
    // The wheel turns over the text view, not over the list, so the view has to let the event
    // through for the list to scroll.
    EXPECT_TRUE(wheelDownUntil(first->contentView(), [&] { return list.area.verticalScrollBar()->value() > 0; }));
}

TEST(ChatBubble, BubbleOutlineIsARoundedRectangle)
{
    const QRectF rect(0, 0, 120, 40);
    const QPainterPath path = BubbleShape{true}.path(rect);
    // The rounding may only take away from the corners; the outline still touches all four sides
    // of the rectangle.
    EXPECT_EQ(path.boundingRect(), rect);
    EXPECT_TRUE(path.contains(QPointF(60, 20)));
    EXPECT_TRUE(path.contains(QPointF(10, 1)));
    EXPECT_FALSE(path.contains(QPointF(0.5, 0.5)));  // the corner is cut
    // An exact comparison works because QColor keeps alpha in 16 bits and 0.2 * 65535 is the whole
    // number 13107. Most other fractions would be rounded and need a tolerance.
    EXPECT_EQ(bubbleFillColor().alphaF(), 0.2f);
}

#include "ChatBubbleTest.moc"
