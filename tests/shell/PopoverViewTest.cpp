/*
 * Drives the result screen through its view model and reads back what the screen shows. Two pure
 * functions, the choice of content and the one-line preview, are checked as tables. The widget
 * tests build a fresh Popover, set state on its AppViewModel and look at the cards, labels and
 * buttons the view made of it. Checks that follow a setter directly expect the view to have
 * reacted before the setter returned; animations, timers and the web page get waits that run the
 * event loop. The last test compares rendered pixels, since a stale formula can't be seen in the
 * state.
 */
#include "shell/LatexViewComponent.h"
#include "shell/PopoverView.h"

#include "app/AppViewModel.h"
#include "kit/OCRErrorView.h"
#include "kit/ProgressSpinner.h"
#include "kit/TopBarButton.h"
#include "shell/RootView.h"
#include "rendering/LatexRendererView.h"

#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QPointer>
#include <QTest>

#include "DesktopAppearance.h"
#include "Hover.h"

#include <gtest/gtest.h>

namespace {

// Searches the whole widget tree below the view by symbol name, so the tests need no accessor per
// button. The first match wins, and a name that no button carries gives null.
TopBarButton* headerButton(QWidget* view, const QString& name)
{
    for (TopBarButton* b : view->findChildren<TopBarButton*>())
        if (b->systemName() == name)
            return b;
    return nullptr;
}

// Member order matters here: the view takes the address of viewModel, so the model has to be built
// before it and destroyed after it. The snip callback captures this, so a Popover must stay where
// it was built and not be copied.
struct Popover {
    AppViewModel viewModel{nullptr};
    int snipsStarted = 0;
    PopoverView view{&viewModel, [this] { ++snipsStarted; }};
    // Shown at once because isVisible() on a child is true only while its ancestors are shown too.
    Popover() { view.show(); }
};

}  // namespace

// The order of precedence is loading, capture failure, error, result, nothing. The rows set
// lower-ranked states along with the winner, so a changed order of the checks shows up as a wrong
// value.
TEST(PopoverContent, SpinnerThenErrorThenResult)
{
    const std::optional<QString> result = QStringLiteral("x^2");
    const std::optional<ErrorType> error = ErrorType::apiError;
    struct Case {
        bool loading;
        std::optional<ErrorType> error;
        std::optional<QString> latex;
        PopoverContent expected;
        // Last and defaulted, so rows without a capture failure can leave it out.
        std::optional<QString> captureFailure = std::nullopt;
    };
    const QString refused = QStringLiteral("The desktop refused the screenshot.");
    // The two rows near the end differ in one point: QString() is a result that happens to be
    // empty and gives result, while nullopt means there is none and gives nothing.
    const QList<Case> cases = {
        {true, error, result, PopoverContent::loading},
        {false, error, result, PopoverContent::captureFailure, refused},
        {false, std::nullopt, std::nullopt, PopoverContent::captureFailure, refused},
        {true, std::nullopt, std::nullopt, PopoverContent::loading},
        {false, error, result, PopoverContent::error},
        {false, error, std::nullopt, PopoverContent::error},
        {false, std::nullopt, result, PopoverContent::result},
        {false, std::nullopt, QString(), PopoverContent::result},
        {false, std::nullopt, std::nullopt, PopoverContent::nothing},
    };
    for (const Case& c : cases)
        EXPECT_EQ(popoverContent(c.loading, c.error, c.latex, c.captureFailure), c.expected);
}

// The limit counts characters as a reader sees them, not QChar code units, so a cut never splits
// an emoji sequence or parts a letter from its accent. The three dots come on top of the seventy.
TEST(LatexViewComponent, PreviewIsOneLineOfAtMostSeventyCharacters)
{
    // The boundary itself: seventy characters pass unchanged, and one more brings the cut and the
    // dots.
    const QString seventy = QString(70, QLatin1Char('a'));
    const QString family = QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467");  // one character, 8 code units
    QString seventyOneFamilies;
    for (int i = 0; i < 71; ++i)
        seventyOneFamilies += family;
    struct Case {
        QString latex;
        QString expected;
    };
    // Each line break unit becomes one space, so "\r\n" leaves two. The 71 families are 568 code
    // units and are cut at 70 * 8 = 560; the 71 accented letters are 142 units and are cut at 140.
    // A limit counted in code units would cut both far too early.
    const QList<Case> cases = {
        {QString(), QString()},
        {seventy, seventy},
        {seventy + QLatin1Char('b'), seventy + QStringLiteral("...")},
        {QStringLiteral("a = b\n\\int_0^1 x\\,dx"), QStringLiteral("a = b \\int_0^1 x\\,dx")},
        {QStringLiteral("line\r\nnext\rlast"), QStringLiteral("line  next last")},
        {seventyOneFamilies, seventyOneFamilies.left(70 * family.size()) + QStringLiteral("...")},
        {QStringLiteral("e\u0301").repeated(71), QStringLiteral("e\u0301").repeated(70) + QStringLiteral("...")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LatexViewComponent::truncatedText(c.latex), c.expected) << c.latex.toStdString();
}

// One view is taken down the order of precedence: states are set together, then cleared from the
// top, and each clearing must uncover the next one still set in the model.
TEST(PopoverView, ShowsOnlyTheHighestPriorityContent)
{
    Popover p;
    EXPECT_EQ(p.view.size(), QSize(550, 450));
    EXPECT_EQ(p.view.content(), PopoverContent::nothing);
    // The row and the error card don't exist until they are needed, so null is expected here,
    // whereas the spinner is there from the start and merely hidden.
    EXPECT_EQ(p.view.previewRow(), nullptr);
    EXPECT_EQ(p.view.errorView(), nullptr);
    EXPECT_FALSE(p.view.spinner()->isVisible());

    // Set from the lowest rank to the highest, so that both the error and the result are still
    // waiting when loading ends.
    p.viewModel.setLatexContentValue(QStringLiteral("E = mc^2"));
    p.viewModel.setOcrError(ErrorType::usageLimit);
    p.viewModel.setIsLoading(true);
    EXPECT_EQ(p.view.content(), PopoverContent::loading);
    EXPECT_TRUE(p.view.spinner()->isVisible());
    EXPECT_TRUE(p.view.spinner()->isSpinning());

    // Not loading: the error wins over an older result.
    p.viewModel.setIsLoading(false);
    EXPECT_EQ(p.view.content(), PopoverContent::error);
    EXPECT_FALSE(p.view.spinner()->isSpinning());
    ASSERT_NE(p.view.errorView(), nullptr);
    EXPECT_TRUE(p.view.errorView()->isVisible());
    EXPECT_EQ(p.view.errorView()->errorType(), ErrorType::usageLimit);
    EXPECT_EQ(p.view.errorView()->titleLabel()->text(), QStringLiteral("Usage Limit Reached"));
    EXPECT_NE(p.view.errorView()->button(), nullptr);
    // The kind changes while a card is on screen. The pointer is fetched anew afterwards, because
    // the earlier card may be gone.
    p.viewModel.setOcrError(ErrorType::apiError);
    ASSERT_NE(p.view.errorView(), nullptr);
    EXPECT_EQ(p.view.errorView()->errorType(), ErrorType::apiError);
    EXPECT_TRUE(p.view.errorView()->isVisible()) << "a card of another kind replaces the one on screen";
    // A usage limit offers a button, an API error does not, so a card that only had its text
    // changed would fail here.
    EXPECT_EQ(p.view.errorView()->button(), nullptr);

    // A snip whose screen could not be captured says why, in a card of the same look; a new
    // reason gets a card of its own, and the card goes with the failure.
    p.viewModel.setCaptureFailure(QStringLiteral("The desktop refused the screenshot."));
    EXPECT_EQ(p.view.content(), PopoverContent::captureFailure);
    // The error is still set in the model but its card is gone; the check after the failure is
    // cleared relies on it coming back.
    EXPECT_EQ(p.view.errorView(), nullptr);
    ASSERT_NE(p.view.captureFailureView(), nullptr);
    EXPECT_TRUE(p.view.captureFailureView()->isVisible());
    EXPECT_EQ(p.view.captureFailureView()->titleLabel()->text(), QStringLiteral("Snip Not Taken"));
    // The message is a fixed first line, a line break and then the reason as it was given.
    EXPECT_EQ(p.view.captureFailureView()->messageLabel()->text(),
              QStringLiteral("The screen could not be captured.\nThe desktop refused the screenshot."));
    EXPECT_EQ(p.view.captureFailureView()->button(), nullptr);
    p.viewModel.setCaptureFailure(QStringLiteral("The desktop's screenshot service failed to take it."));
    ASSERT_NE(p.view.captureFailureView(), nullptr);
    EXPECT_TRUE(p.view.captureFailureView()->messageLabel()->text().endsWith(QStringLiteral("failed to take it.")));
    p.viewModel.setCaptureFailure(std::nullopt);
    EXPECT_EQ(p.view.captureFailureView(), nullptr);
    EXPECT_EQ(p.view.content(), PopoverContent::error);

    // Nothing sets the result again: the formula stored at the start appears once nothing outranks
    // it.
    p.viewModel.setOcrError(std::nullopt);
    EXPECT_EQ(p.view.content(), PopoverContent::result);
    EXPECT_EQ(p.view.errorView(), nullptr);
    ASSERT_NE(p.view.renderer(), nullptr);
    EXPECT_TRUE(p.view.renderer()->isVisible());
    EXPECT_EQ(p.view.renderer()->latex(), QStringLiteral("E = mc^2"));
    EXPECT_TRUE(p.view.renderer()->isScrollable());
    ASSERT_NE(p.view.previewRow(), nullptr);
    EXPECT_TRUE(p.view.previewRow()->isVisible());
    EXPECT_EQ(p.view.previewRow()->previewLabel()->text(), QStringLiteral("E = mc^2"));

    // A new result gets a renderer of its own (the last one's page goes with its formula) and a
    // fresh row.
    QPointer<LatexRendererView> renderer = p.view.renderer();
    p.viewModel.setLatexContentValue(QStringLiteral("a\nb"));
    // No event loop runs between the setter and this check, so the old renderer has to be deleted
    // at once; a deletion left to deleteLater() would fail here.
    EXPECT_TRUE(renderer.isNull());
    ASSERT_NE(p.view.renderer(), nullptr);
    EXPECT_EQ(p.view.renderer()->latex(), QStringLiteral("a\nb"));
    // The label shows the flattened preview, while the row keeps the text with its line break for
    // copying.
    EXPECT_EQ(p.view.previewRow()->previewLabel()->text(), QStringLiteral("a b"));
    EXPECT_EQ(p.view.previewRow()->latex(), QStringLiteral("a\nb"));

    p.viewModel.setLatexContentValue(std::nullopt);
    EXPECT_EQ(p.view.content(), PopoverContent::nothing);
    // With no result the renderer is hidden rather than deleted, unlike the row and cards checked
    // as null above.
    EXPECT_FALSE(p.view.renderer()->isVisible());
}

// The result's web view goes a while after the screen was hidden and comes back with the same
// result when it shows again; hidden only briefly, it stays.
TEST(PopoverView, TheResultsWebViewGoesWhileHiddenAndComesBackWithTheSameResult)
{
    Popover p;
    // Shortened so the test can sit through it. The wait of 800 ms below is twice this delay, so a
    // release that showing again had failed to cancel would have struck by then.
    p.view.setPageReleaseDelay(400);
    p.viewModel.setLatexContentValue(QStringLiteral("\\frac{a}{b}"));
    QPointer<LatexRendererView> first = p.view.renderer();
    ASSERT_NE(first, nullptr);
    // Shown again before the event loop runs: however slow the machine, the hide was brief.
    p.view.hide();
    p.view.show();
    QTest::qWait(800);
    EXPECT_EQ(p.view.renderer(), first.data());

    p.view.hide();
    QTRY_VERIFY_WITH_TIMEOUT(first.isNull(), 10000);
    // The content stays result without a web view: it follows the model's state, not the widgets
    // that exist.
    EXPECT_EQ(p.view.renderer(), nullptr);
    EXPECT_EQ(p.view.content(), PopoverContent::result);

    // A result that arrives while hidden gets a view, released in turn if nobody looks.
    p.viewModel.setLatexContentValue(QStringLiteral("x^2 + y^2"));
    QPointer<LatexRendererView> second = p.view.renderer();
    ASSERT_NE(second, nullptr);
    // The view was hidden all along, so no new hide event starts this release; the arrival of the
    // result has to.
    QTRY_VERIFY_WITH_TIMEOUT(second.isNull(), 10000);

    p.view.show();
    ASSERT_NE(p.view.renderer(), nullptr);
    EXPECT_EQ(p.view.renderer()->latex(), QStringLiteral("x^2 + y^2"));
    QTRY_VERIFY_WITH_TIMEOUT(p.view.renderer()->isVisible(), 5000);
    // A visible view may still be blank. The content height tells that the page has laid out the
    // formula, which can take far longer than showing the widget.
    QTRY_VERIFY_WITH_TIMEOUT(p.view.renderer()->contentHeight() > 20, 30000);
    EXPECT_EQ(p.view.previewRow()->latex(), QStringLiteral("x^2 + y^2"));
}

TEST(PopoverView, EmptyResultStillShowsCardAndRow)
{
    Popover p;
    // An empty string still counts as a value in the optional, so the card and the row appear with
    // no text.
    p.viewModel.setLatexContentValue(QString());
    EXPECT_EQ(p.view.content(), PopoverContent::result);
    ASSERT_NE(p.view.previewRow(), nullptr);
    EXPECT_TRUE(p.view.previewRow()->isVisible());
    EXPECT_TRUE(p.view.previewRow()->previewLabel()->text().isEmpty());
}

TEST(PopoverView, OutsideTextIsShownAsPlainText)
{
    Popover p;
    // Forty characters, below the preview's limit, so the label can be compared with the whole
    // text.
    const QString markup = QStringLiteral("<b>bold</b> <img src=x onerror=alert(1)>");
    p.viewModel.setLatexContentValue(markup);
    QLabel* preview = p.view.previewRow()->previewLabel();
    // A QLabel left on its default AutoText would take this for rich text and interpret the tags
    // instead of showing them.
    EXPECT_EQ(preview->textFormat(), Qt::PlainText);
    EXPECT_EQ(preview->text(), markup);
}

TEST(PopoverView, HeaderButtonsNavigateChatAndSnip)
{
    {
        Popover p;
        // Starts away from the history, so that arriving there proves the click did it.
        p.viewModel.setCurrentView(ViewType::main);
        QTest::mouseClick(headerButton(&p.view, QStringLiteral("chevron.left")), Qt::LeftButton);
        EXPECT_EQ(p.viewModel.currentView(), ViewType::history);
        QTest::mouseClick(headerButton(&p.view, QStringLiteral("plus")), Qt::LeftButton);
        EXPECT_EQ(p.snipsStarted, 1);
    }
    {
        // Without a result only an empty chat opens.
        Popover p;
        QTest::mouseClick(headerButton(&p.view, QStringLiteral("quote.bubble")), Qt::LeftButton);
        EXPECT_EQ(p.viewModel.currentView(), ViewType::chat);
        EXPECT_TRUE(p.viewModel.currentChatId().has_value());
        EXPECT_TRUE(p.viewModel.chatMessages().isEmpty());
        EXPECT_FALSE(p.viewModel.tempLatexForChat().has_value());
    }
    {
        Popover p;
        p.viewModel.setLatexContentValue(QStringLiteral("\\frac{1}{2}"));
        QTest::mouseClick(headerButton(&p.view, QStringLiteral("quote.bubble")), Qt::LeftButton);
        EXPECT_EQ(p.viewModel.currentView(), ViewType::chat);
        // No chat screen is built here to take the result, so it still waits in the model where
        // the test can read it.
        EXPECT_EQ(p.viewModel.tempLatexForChat(), std::optional<QString>(QStringLiteral("\\frac{1}{2}")));
    }
}

// The logo is chosen from the view's own palette, so setting that palette is enough and the
// desktop's scheme need not change. The image must follow at once, in both directions.
TEST(PopoverView, LogoFollowsTheColourScheme)
{
    Popover p;
    QPalette dark = p.view.palette();
    dark.setColor(QPalette::Window, QColor(28, 28, 28));
    dark.setColor(QPalette::WindowText, Qt::white);
    p.view.setPalette(dark);
    EXPECT_EQ(p.view.logoImageName(), QStringLiteral("orbiquell_text_dark"));
    QPalette light = p.view.palette();
    light.setColor(QPalette::Window, QColor(250, 250, 250));
    light.setColor(QPalette::WindowText, Qt::black);
    p.view.setPalette(light);
    EXPECT_EQ(p.view.logoImageName(), QStringLiteral("orbiquell_text"));
    ASSERT_FALSE(p.view.logo()->pixmap().isNull());
    // Measured in device-independent units, so the range of 19 to 20 also holds on a scaled
    // display.
    EXPECT_NEAR(p.view.logo()->pixmap().deviceIndependentSize().height(), 19.5, 0.5);
}

TEST(LatexViewComponent, CopyPutsTheWholeTextOnTheClipboardAndConfirms)
{
    const QString latex = QStringLiteral("x = 1\ny = 2");
    // The row gets two texts: the preview "x = 1 y = 2" to show and the original to copy. The line
    // break tells them apart on the clipboard.
    LatexViewComponent row(LatexViewComponent::truncatedText(latex), latex);
    CopyButton* button = row.copyButton();
    EXPECT_FALSE(button->isCopied());
    EXPECT_EQ(button->symbolName(), QStringLiteral("doc.on.doc"));

    // Appearing confirms the copy the snip has already made, for three seconds.
    QElapsedTimer shown;
    // Started before the row is shown, so the measured time can't come out shorter than the
    // confirmation really was. The bound of 2500 ms leaves room below three seconds for timer
    // tolerance.
    shown.start();
    row.show();
    EXPECT_TRUE(button->isCopied());
    EXPECT_EQ(button->symbolName(), QStringLiteral("checkmark.circle.fill"));
    const qint64 confirmedFor = msUntil(shown, [&] { return !button->isCopied(); });
    ASSERT_GE(confirmedFor, 0) << "the confirmation never went";
    EXPECT_GE(confirmedFor, 2500);

    // Replaces whatever the clipboard held, so the text found after the click can only come from
    // the button.
    QGuiApplication::clipboard()->setText(QStringLiteral("something else"));
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), latex);
    EXPECT_TRUE(button->isCopied());
    // The target jumps at once while the drawn scale moves towards it, hence one direct check and
    // one that waits.
    EXPECT_DOUBLE_EQ(button->targetScale(), 1.1);
    QTRY_COMPARE_WITH_TIMEOUT(button->scale(), 1.1, 1000);
    QTRY_VERIFY_WITH_TIMEOUT(!button->isCopied(), 1500);
}

TEST(LatexViewComponent, HoverGrowsTheDocumentSymbol)
{
    LatexViewComponent row(QStringLiteral("x"), QStringLiteral("x"));
    row.show();
    CopyButton* button = row.copyButton();
    // The button shows the checkmark for three seconds after appearing; hovering is tried once the
    // document symbol is back.
    QTRY_VERIFY_WITH_TIMEOUT(!button->isCopied(), 4000);
    hoverWidget(button, true);
    EXPECT_TRUE(button->isHovering());
    EXPECT_DOUBLE_EQ(button->targetScale(), 1.07);
    QTRY_COMPARE_WITH_TIMEOUT(button->scale(), 1.07, 1000);
    hoverWidget(button, false);
    QTRY_COMPARE_WITH_TIMEOUT(button->scale(), 1.0, 1000);
}

TEST(PopoverView, IsTheRootViewsMainScreen)
{
    AppViewModel viewModel(nullptr);
    // Signed out, the root view would show the login whatever the current view.
    viewModel.setIsLoggedIn(true);
    int snipsStarted = 0;
    // Uses the program's own screen table, so this covers the wiring from the root view's snip
    // callback down to the header button.
    RootView root(&viewModel, nullptr, [&] { ++snipsStarted; }, appScreens());
    viewModel.setCurrentView(ViewType::main);
    auto* popover = qobject_cast<PopoverView*>(root.currentScreen());
    ASSERT_NE(popover, nullptr);
    root.show();
    QTest::mouseClick(headerButton(popover, QStringLiteral("plus")), Qt::LeftButton);
    EXPECT_EQ(snipsStarted, 1);
}

// After a snip the result screen shows the new result's formula, or nothing yet, but never the
// formula of the result before, in the light and the dark appearance.
TEST(PopoverView, ANewResultNeverShowsTheFormulaBefore)
{
    for (bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        // Set before the Popover is built, so the view and its page start in this appearance, and
        // undone by scope after the view is gone.
        DesktopAppearance appearance(dark);
        Popover p;
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&p.view));
        p.viewModel.setLatexContent(QStringLiteral("\\sum_{k=1}^{n} k^2 = \\frac{n(n+1)(2n+1)}{6}"));
        ASSERT_NE(p.view.renderer(), nullptr);
        // The renderer is replaced with each result, but this parent has to survive, as cardPixels
        // goes on using it after the second snip.
        QWidget* card = p.view.renderer()->parentWidget();
        // Grabs that part of the whole view rather than the renderer, so whatever lies on the card
        // is caught, even while renderers change.
        const auto cardPixels = [&] { return p.view.grab(QRect(card->mapTo(&p.view, QPoint(0, 0)), card->size())).toImage(); };
        // Counts pixels whose grey differs from the background by more than 80, in either
        // direction, so it works for dark on light and light on dark. With a background of 28,
        // white text at 255 counts (227) and a faint edge at 90 does not (62).
        const auto ink = [](const QImage& image) {
            const int background = qGray(image.pixel(2, 2));
            int count = 0;
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x)
                    count += qAbs(qGray(image.pixel(x, y)) - background) > 80;
            return count;
        };
        // The first formula, typeset and settled.
        ASSERT_TRUE(QTest::qWaitFor([&] { return p.view.renderer()->contentHeight() > 20; }, 30000));
        QImage before;
        // Settled means two looks in a row are identical and hold enough ink. The first look is
        // compared with a null image and so never passes, and before ends up holding the settled
        // picture.
        ASSERT_TRUE(QTest::qWaitFor([&] {
            const QImage now = cardPixels();
            const bool settled = ink(now) > 100 && now == before;
            before = now;
            return settled;
        }, 30000));

        // The next snip: recognising, then its result.
        p.viewModel.setIsLoading(true);
        p.viewModel.setLatexContent(QStringLiteral("x"));
        QImage now;
        int framesLikeBefore = 0;
        // Every look is compared with the old picture, including those taken before the new
        // formula is there. A blank card is fine; one exact match is a failure. The ink limit is
        // lower than before because a lone x covers few pixels.
        const bool drawn = QTest::qWaitFor([&] {
            now = cardPixels();
            framesLikeBefore += now == before;
            return ink(now) > 10 && now != before && p.view.renderer()->contentHeight() > 0;
        }, 30000);
        EXPECT_TRUE(drawn);
        EXPECT_EQ(framesLikeBefore, 0) << "the card showed the formula before for " << framesLikeBefore << " looks";
        if (qEnvironmentVariableIsSet("ORBIQUELL_SAVE_SCREENSHOTS"))
            p.view.grab().save(qEnvironmentVariable("ORBIQUELL_SAVE_SCREENSHOTS") + QStringLiteral("/result-new-%1.png").arg(dark ? "dark" : "light"));
    }
}
