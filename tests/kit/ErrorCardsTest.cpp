/*
 * Tests the error cards for snips and chats: their wording, the room their message takes, what
 * their button does and how it grows under the mouse. Cards are built on their own and checked
 * through their labels and button. BrowserRecorder takes the place of the browser, so it has to
 * exist before a click that might open an address. Its slot is found through Qt's meta-object
 * system, which is why the moc output is included at the end.
 */
#include "kit/ChatErrorView.h"
#include "kit/OCRErrorView.h"

#include <QDesktopServices>
#include <QLabel>
#include <QTest>

#include "Hover.h"

#include <gtest/gtest.h>

namespace {

// The kinds the looping tests run through. A new ErrorType is covered only once it is added here
// and to the table of the first test.
const QList<ErrorType> allKinds = {ErrorType::usageLimit, ErrorType::apiError, ErrorType::unknown,
                                   ErrorType::recitation, ErrorType::authError};

// Receives the addresses that QDesktopServices would hand to the browser.
class BrowserRecorder : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
    BrowserRecorder()
    {
        // The slot is looked up by its name as a string when an address arrives, so renaming
        // open() would still compile but record nothing. Both schemes are taken over, so a plain
        // http address is caught too.
        QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "open");
        QDesktopServices::setUrlHandler(QStringLiteral("http"), this, "open");
    }
    // Handlers are registered for the whole process, so they are given back here and do not
    // outlast the test that made the recorder.
    ~BrowserRecorder() override
    {
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
    }
public slots:
    void open(const QUrl& url) { opened << url; }
};

}  // namespace

TEST(ErrorCards, EachKindShowsItsSymbolTitleAndMessage)
{
    struct Case {
        ErrorType kind;
        const char* symbol;
        const char* title;
        const char* message;
    };
    // The texts are compared exactly, line breaks included. The two messages with a line break are
    // the ones expected to take two lines in the layout test below.
    const QList<Case> cases = {
        {ErrorType::usageLimit, "chart.bar", "Usage Limit Reached",
         "You've reached your monthly usage limit.\nYou can buy more credits to continue using the Cloud AI features."},
        {ErrorType::apiError, "exclamationmark.triangle", "API Error",
         "An error occurred while processing your request. Please try again."},
        {ErrorType::unknown, "questionmark.circle", "Unknown Error", "An unknown error occurred. Please try again later."},
        {ErrorType::recitation, "exclamationmark.shield", "Content Processing Error",
         "The AI model was unable to process this image due to content safety measures.\nPlease try again with a smaller image size."},
        {ErrorType::authError, "person.badge.key", "Authentication Error",
         "Your session has expired. Please sign in again to continue."},
    };
    for (const Case& c : cases) {
        OCRErrorView ocr(c.kind);
        ChatErrorView chat(c.kind, [] {});
        // Both views are cast to their common base, so one set of checks covers the two.
        for (ErrorCard* card : {static_cast<ErrorCard*>(&ocr), static_cast<ErrorCard*>(&chat)}) {
            EXPECT_EQ(card->symbolLabel()->accessibleName(), QString::fromUtf8(c.symbol));
            EXPECT_FALSE(card->symbolLabel()->pixmap().isNull()) << c.symbol;
            EXPECT_EQ(card->titleLabel()->text(), QString::fromUtf8(c.title));
            EXPECT_EQ(card->messageLabel()->text(), QString::fromUtf8(c.message));
            // A QLabel guesses the format by default; fixed plain text keeps markup-like
            // characters in a message from being rendered.
            EXPECT_EQ(card->titleLabel()->textFormat(), Qt::PlainText);
            EXPECT_EQ(card->messageLabel()->textFormat(), Qt::PlainText);
        }
        // Only the usage-limit card of a snip has a button; a chat card always has one.
        EXPECT_EQ(ocr.button() != nullptr, c.kind == ErrorType::usageLimit) << c.title;
        // An assertion rather than an expectation, because the next line dereferences the button.
        ASSERT_NE(chat.button(), nullptr);
        EXPECT_EQ(chat.button()->text(), QStringLiteral("Buy Credits"));
        EXPECT_EQ(chat.type(), c.kind);
    }
}

TEST(ErrorCards, MessagesFitTheirFrameOnOneOrTwoCentredLines)
{
    for (ErrorType kind : allKinds) {
        OCRErrorView card(kind);
        card.resize(550, 400);
        card.show();
        QLabel* message = card.messageLabel();
        EXPECT_EQ(message->size(), QSize(500, 40));
        EXPECT_TRUE(message->alignment() & Qt::AlignHCenter);
        const QFontMetrics metrics(message->font());
        // The 1000 pixel height leaves the text free to grow, so the result is the height it
        // really needs when wrapped at the label's 500 pixels.
        const QRect needed = metrics.boundingRect(QRect(0, 0, 500, 1000), Qt::TextWordWrap | Qt::AlignHCenter, message->text());
        EXPECT_LE(needed.height(), 40) << message->text().toStdString();
        const bool twoLines = message->text().contains(QLatin1Char('\n'));
        // Checks both directions: the usage-limit text has a line break and must be taller than
        // one line, while the API error text has none and must not wrap at 500 pixels.
        EXPECT_EQ(needed.height() > metrics.height(), twoLines) << message->text().toStdString();
    }
}

TEST(ErrorCards, UsageLimitButtonOpensTheWebSite)
{
    BrowserRecorder browser;
    // The trailing slash is there on purpose: the address opened is expected without it.
    qputenv("ORBIQUELL_WEB_API_BASE", "https://web.example.org/");
    OCRErrorView card(ErrorType::usageLimit);
    card.show();
    QTest::mouseClick(card.button(), Qt::LeftButton);
    ASSERT_EQ(browser.opened.size(), 1);
    EXPECT_EQ(browser.opened.first(), QUrl(QStringLiteral("https://web.example.org")));

    // A base address that is not one opens nothing.
    qputenv("ORBIQUELL_WEB_API_BASE", "not an address");
    // The same card is clicked again after the variable changed, so this passes only if the
    // address is worked out at the click and not when the card is built. The count staying at 1
    // shows that nothing more was opened.
    QTest::mouseClick(card.button(), Qt::LeftButton);
    EXPECT_EQ(browser.opened.size(), 1);
    qunsetenv("ORBIQUELL_WEB_API_BASE");
}

TEST(ErrorCards, ChatCardButtonRunsTheChatsAction)
{
    // Present to show that no chat card opens an address, not even the usage-limit one, whose snip
    // counterpart does.
    BrowserRecorder browser;
    for (ErrorType kind : allKinds) {
        int runs = 0;
        ChatErrorView card(kind, [&] { ++runs; });
        card.show();
        QTest::mouseClick(card.button(), Qt::LeftButton);
        EXPECT_EQ(runs, 1);
    }
    EXPECT_TRUE(browser.opened.isEmpty());
}

TEST(ErrorCards, HoveringGrowsTheButtonAndLeavingShrinksIt)
{
    ChatErrorView card(ErrorType::authError, [] {});
    card.show();
    BuyCreditsButton* button = card.button();
    EXPECT_FALSE(button->isHovering());
    EXPECT_DOUBLE_EQ(button->scale(), 1.0);

    hoverWidget(button, true);
    EXPECT_TRUE(button->isHovering());
    // The target jumps to 1.05 as soon as the mouse enters, while scale() gets there through the
    // animation.
    EXPECT_DOUBLE_EQ(button->targetScale(), 1.05);
    // The first step of the animation, however long a busy machine takes to run it.
    (void)QTest::qWaitFor([&] { return button->scale() > 1.0; }, 20000);
    EXPECT_GT(button->scale(), 1.0);  // on its way, not there at once
    EXPECT_LT(button->scale(), 1.05);
    QTRY_COMPARE_WITH_TIMEOUT(button->scale(), 1.05, 1000);

    hoverWidget(button, false);
    EXPECT_FALSE(button->isHovering());
    QTRY_COMPARE_WITH_TIMEOUT(button->scale(), 1.0, 1000);
    // The button leaves room for its grown size, so growing never clips it.
    EXPECT_GE(button->width(), qCeil(button->sizeHint().width()));
}

#include "ErrorCardsTest.moc"
