// Details a user notices at once, judged by what is drawn in the light and the dark appearance:
// the result card's scroll bar, the one-line preview, the welcome footer's grey and the chat
// history's rows.
#include "app/AppViewModel.h"
#include "app/ChatHistoryItem.h"
#include "chat/ChatHistoryItemView.h"
#include "kit/Palette.h"
#include "kit/RichTextBlock.h"
#include "rendering/LatexRendererView.h"
#include "rendering/LocalWebView.h"
#include "rendering/WelcomePanel.h"
#include "shell/LatexViewComponent.h"
#include "shell/PopoverView.h"

#include <QApplication>
#include <QLabel>
#include <QLocale>
#include <QRegularExpression>
#include <QTest>
#include <QVBoxLayout>

#include "DesktopAppearance.h"

#include <gtest/gtest.h>

namespace {

const char* appearanceName(bool dark) { return dark ? "dark" : "light"; }

void saveShot(const QImage& image, const QString& name)
{
    if (qEnvironmentVariableIsSet("ORBIQUELL_SAVE_SCREENSHOTS"))
        image.save(qEnvironmentVariable("ORBIQUELL_SAVE_SCREENSHOTS") + QLatin1Char('/') + name + QStringLiteral(".png"));
}

// The grey level of the pixel in `area` that stands out most from `background`: a text's ink.
int inkGrey(const QImage& image, const QRect& area, int background)
{
    int ink = background;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const int grey = qGray(image.pixel(x, y));
            if (qAbs(grey - background) > qAbs(ink - background))
                ink = grey;
        }
    return ink;
}

// A screen-sized host on the app background, as the popover lays its screens.
struct Backdrop : QWidget {
    explicit Backdrop(bool dark) : appearance(dark)
    {
        bindBackground(this, &Color::appBackground);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(16, 16, 16, 16);
        resize(550, 450);
    }
    int backgroundGrey() const { return qGray(Color::appBackground().rgb()); }
    DesktopAppearance appearance;
};

}  // namespace

// A formula taller than the card scrolls with a slim bar: no arrow buttons, no track drawn
// across the rounded card, only a thin thumb at the right edge.
TEST(FinishedLook, ALongFormulaScrollsWithASlimBarWithoutArrows)
{
    QString tall = QStringLiteral("\\begin{pmatrix}");
    for (int i = 1; i <= 24; ++i)
        tall += QString::number(i) + QStringLiteral("\\\\");
    tall += QStringLiteral("\\end{pmatrix}");
    for (bool dark : {false, true}) {
        SCOPED_TRACE(appearanceName(dark));
        Backdrop backdrop(dark);
        auto* view = new LatexRendererView(tall, true, &backdrop);
        backdrop.layout()->addWidget(view);
        backdrop.show();
        ASSERT_NE(view->webView(), nullptr);
        QWidget* page = view->webView()->widget();
        // Drawn once the typeset formula and the bar are on the page.
        QImage drawn;
        ASSERT_TRUE(QTest::qWaitFor([&] {
            drawn = page->grab().toImage().convertToFormat(QImage::Format_ARGB32);
            int barPixels = 0, formulaPixels = 0;
            for (int y = 0; y < drawn.height(); ++y)
                for (int x = 0; x < drawn.width(); ++x)
                    (x >= drawn.width() - 16 ? barPixels : formulaPixels) += qAlpha(drawn.pixel(x, y)) > 40;
            return barPixels > 20 && formulaPixels > 200;
        }, 30000));
        saveShot(backdrop.grab().toImage(), QStringLiteral("result-scrollbar-") + QString::fromLatin1(appearanceName(dark)));
        // Which of the rightmost columns hold the bar, anywhere down the page.
        int barLeft = drawn.width(), opaqueCorners = 0;
        for (int x = drawn.width() - 16; x < drawn.width(); ++x)
            for (int y = 0; y < drawn.height(); ++y)
                if (qAlpha(drawn.pixel(x, y)) > 40)
                    barLeft = qMin(barLeft, x);
        for (int x = drawn.width() - 16; x < drawn.width(); ++x)
            for (int y : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14})
                opaqueCorners += qAlpha(drawn.pixel(x, drawn.height() - 1 - y)) > 200;
        EXPECT_GE(barLeft, drawn.width() - 8) << "the bar is at most 8 pixels wide";
        EXPECT_EQ(opaqueCorners, 0) << "no arrow button at the bottom of the bar";
    }
}

// A preview too wide for its row ends in an ellipsis inside the row, not in a cut character.
TEST(FinishedLook, ATooWidePreviewEndsInAnEllipsis)
{
    const QString wide = QString(70, QLatin1Char('W'));
    for (bool dark : {false, true}) {
        SCOPED_TRACE(appearanceName(dark));
        DesktopAppearance appearance(dark);
        AppViewModel model(nullptr);
        PopoverView view(&model, [] {});
        model.setLatexContentValue(wide);
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
        QLabel* preview = view.previewRow()->previewLabel();
        ASSERT_LT(preview->width(), preview->fontMetrics().horizontalAdvance(wide)) << "the row is narrower than the text";
        EXPECT_TRUE(preview->text().endsWith(QChar(0x2026))) << preview->text().toStdString();
        const QImage drawn = preview->grab().toImage();
        saveShot(view.grab().toImage(), QStringLiteral("preview-") + QString::fromLatin1(appearanceName(dark)));
        // No ink touches the label's right edge: the last glyph is whole.
        const int background = qGray(drawn.pixel(drawn.width() - 1, 0));
        int inkAtTheEdge = 0;
        for (int y = 0; y < drawn.height(); ++y)
            for (int x = drawn.width() - 2; x < drawn.width(); ++x)
                inkAtTheEdge += qAbs(qGray(drawn.pixel(x, y)) - background) > 40;
        EXPECT_EQ(inkAtTheEdge, 0);
    }
}

// The welcome panel's footer is drawn in the same grey as the rest of its texts, transparency
// and all, in both appearances.
TEST(FinishedLook, TheWelcomeFooterIsTheGreyOfTheOtherTexts)
{
    for (bool dark : {false, true}) {
        SCOPED_TRACE(appearanceName(dark));
        Backdrop backdrop(dark);
        auto* panel = new WelcomePanel(&backdrop);
        backdrop.layout()->addWidget(panel);
        backdrop.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&backdrop));
        const QImage drawn = backdrop.grab().toImage();
        saveShot(drawn, QStringLiteral("welcome-") + QString::fromLatin1(appearanceName(dark)));
        // The footer is the text block at the bottom of the panel.
        RichTextBlock* footer = nullptr;
        for (RichTextBlock* block : panel->findChildren<RichTextBlock*>())
            if (!footer || block->mapTo(panel, QPoint(0, 0)).y() > footer->mapTo(panel, QPoint(0, 0)).y())
                footer = block;
        QLabel* intro = nullptr;
        for (QLabel* label : panel->findChildren<QLabel*>())
            if (label->text() == QStringLiteral("Get started with Orbiquell's shortcuts:"))
                intro = label;
        ASSERT_NE(footer, nullptr);
        ASSERT_NE(intro, nullptr);
        const auto areaOf = [&](QWidget* w) { return QRect(w->mapTo(&backdrop, QPoint(0, 0)), w->size()); };
        const int background = backdrop.backgroundGrey();
        const int footerInk = inkGrey(drawn, areaOf(footer), background);
        const int introInk = inkGrey(drawn, areaOf(intro), background);
        EXPECT_NEAR(footerInk, introInk, 12) << "footer ink " << footerInk << ", other texts " << introInk;
        EXPECT_GT(qAbs(footerInk - (dark ? 255 : 0)), 60) << "grey, not the full text colour";
    }
}

// Chat history rows stand apart from the screen behind them, and their dates show hours and
// minutes only.
TEST(FinishedLook, ChatHistoryRowsStandOutAndTheirDatesShowNoSeconds)
{
    const QDateTime saved(QDate(2025, 3, 14), QTime(9, 26, 45));
    const ChatHistoryItem item = ChatHistoryItem::fromConversation(
        QUuid::createUuid(), {ChatMessage{QUuid::createUuid(), QStringLiteral("Hi"), true, {}},
                              ChatMessage{QUuid::createUuid(), QStringLiteral("Hello there"), false, {}}},
        saved.toUTC());
    const QLocale original;
    for (bool dark : {false, true}) {
        SCOPED_TRACE(appearanceName(dark));
        Backdrop backdrop(dark);
        auto* row = new ChatHistoryItemView(item, [] {}, [] {}, &backdrop);
        static_cast<QVBoxLayout*>(backdrop.layout())->addWidget(row);
        static_cast<QVBoxLayout*>(backdrop.layout())->addStretch(1);
        backdrop.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&backdrop));
        const QImage drawn = backdrop.grab().toImage();
        saveShot(drawn.copy(0, 0, 550, 100), QStringLiteral("chat-history-row-") + QString::fromLatin1(appearanceName(dark)));
        // Across the row's left end, from the screen into the card, something clearly marks the
        // card's edge.
        const QPoint start = row->mapTo(&backdrop, QPoint(0, row->height() / 2));
        const int background = backdrop.backgroundGrey();
        int strongest = 0;
        for (int x = start.x() - 4; x < start.x() + 12; ++x)
            strongest = qMax(strongest, qAbs(qGray(drawn.pixel(x, start.y())) - background));
        EXPECT_GE(strongest, 20) << "the card's edge differs from the screen by " << strongest << " grey levels";

        for (const QLocale& locale : {QLocale(QLocale::English, QLocale::UnitedStates), QLocale::c(), QLocale(QLocale::German)}) {
            QLocale::setDefault(locale);
            const QString date = row->dateText();
            EXPECT_FALSE(date.contains(QStringLiteral("45"))) << date.toStdString();
            EXPECT_TRUE(date.contains(QStringLiteral("26"))) << date.toStdString();
        }
        QLocale::setDefault(original);
    }
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    ChatHistoryItemView row(item, [] {}, [] {});
    EXPECT_EQ(row.dateText().replace(QChar(0x202F), QLatin1Char(' ')), QStringLiteral("3/14/25, 9:26 AM"));
    QLocale::setDefault(original);
}
