/*
 * Drives the history screen, its section list and the welcome panel with real widget events and
 * checks what they show and what they change in the model. Mostly, snips are written as JSON
 * files, a Screen is built and shown, the test waits until loading ends, then reads rows, states
 * or model values. The snips folder, the cached list and the thumbnail store outlive a Screen, so
 * snips go to disk before the view is shown, and a test that expects the welcome panel at first
 * relies on an empty folder.
 */
#include "app/AppViewModel.h"
#include "kit/TopBarButton.h"
#include "platform/Paths.h"
#include "rendering/HistoryLatexThumbnailStore.h"
#include "rendering/HistorySectionList.h"
#include "rendering/HistoryView.h"
#include "rendering/WelcomePanel.h"
#include "platform/WallClock.h"

#include "TestClock.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMenu>
#include <QScrollBar>
#include <QtTest/QTest>

#include "DesktopAppearance.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace {

// Stores one snip, its time given in seconds since the epoch. The file name doubles as the id by
// which rowRect() finds the row. The file is closed on return, so a view shown afterwards can read
// all of it.
void writeSnip(const QString& name, double timestamp, const QString& latex)
{
    Paths::ensureDir(Paths::snipsDir());
    QFile file(Paths::snipsDir() + QLatin1Char('/') + name);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QJsonDocument(QJsonObject{{QStringLiteral("timestamp"), timestamp},
                                         {QStringLiteral("image"), QStringLiteral("AAAA")},
                                         {QStringLiteral("latex"), latex}})
                   .toJson());
}

// A model and a history view bound together for one test. The callback handed to the view captures
// this, so a Screen has to stay at the address where it was built.
struct Screen {
    Screen()
    {
        model = std::make_unique<AppViewModel>(nullptr);
        view = std::make_unique<HistoryView>(model.get(), nullptr, [this] { ++screenshots; });
    }
    bool showAndLoad()
    {
        view->show();
        return QTest::qWaitFor([&] { return !view->isLoadingHistory(); }, 10000);
    }
    // Compares the whole symbol name, so a search for plus does not stop at plus.bubble. The
    // result is null when no button has the name, and it belongs to the view.
    TopBarButton* button(const QString& name) const
    {
        for (auto* b : view->findChildren<TopBarButton*>())
            if (b->systemName() == name)
                return b;
        return nullptr;
    }
    // Declared before the view because members are destroyed in reverse order: the view is given a
    // raw pointer to the model and has to go first.
    std::unique_ptr<AppViewModel> model;
    std::unique_ptr<HistoryView> view;
    int screenshots = 0;
};

}  // namespace

TEST(HistoryView, EmptyFolderShowsTheSpinnerThenTheWelcomePanel)
{
    Screen s;
    EXPECT_EQ(s.view->size(), QSize(550, 450));
    s.view->show();
    // Read straight after show(), before the wait below runs the event loop, so this is the state
    // the view starts in.
    EXPECT_EQ(s.view->contentState(), QStringLiteral("progress"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !s.view->isLoadingHistory(); }, 10000));
    EXPECT_EQ(s.view->contentState(), QStringLiteral("welcome"));
    QStringList texts;
    for (auto* label : s.view->findChildren<QLabel*>())
        texts << label->text();
    const QString all = texts.join(QLatin1Char('\n'));
    for (const char* expected : {"Welcome to Orbiquell!", "Get started with Orbiquell's shortcuts:", "2LaTeX (Alt+A) ",
                                 "Open a new chat window", "You can use Orbiquell in two ways:", "Local (Free) mode: "})
        EXPECT_TRUE(all.contains(QString::fromUtf8(expected))) << expected;
}

// The welcome rows name the keys as they work in this session: the keys the app grabs, the keys
// the desktop's shortcut service bound (a key it left unbound said so), or, where the desktop
// offers apps no global shortcuts, the commands to bind to keys of its own.
TEST(WelcomePanel, NamesTheKeysAsTheyWorkInThisSession)
{
    using Service = GlobalHotKeys::Service;
    // Lead-ins are compared whole and in order, the footer only by a part. In the second case the
    // service reports keys for orbiquell and latex but none for the new chat, hence the third
    // row's "no key bound yet".
    const struct {
        const char* name;
        WelcomeHotKeys keys;
        QStringList leadIns;
        QString footerPart;
    } cases[] = {
        {"grabbed", {Service::grabbed, {}},
         {QStringLiteral("Orbiquell (Alt+S) "), QStringLiteral("2LaTeX (Alt+A) "), QStringLiteral("New Chat (Alt+W) ")},
         QStringLiteral("use them globally as long as the app is running")},
        {"bound by the desktop",
         {Service::desktopShortcuts, {{QStringLiteral("orbiquell"), QStringLiteral("Ctrl+Alt+S")}, {QStringLiteral("latex"), QStringLiteral("Alt+A")}}},
         {QStringLiteral("Orbiquell (Ctrl+Alt+S) "), QStringLiteral("2LaTeX (Alt+A) "), QStringLiteral("New Chat (no key bound yet) ")},
         QStringLiteral("Your desktop bound these keys")},
        {"no shortcut service",
         {Service::none, {}},
         {QStringLiteral("Orbiquell (orbiquell --snip-to-chat) "), QStringLiteral("2LaTeX (orbiquell --snip) "),
          QStringLiteral("New Chat (orbiquell --new-chat) ")},
         QStringLiteral("bind these commands to keys")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WelcomePanel panel(nullptr, c.keys);
        EXPECT_EQ(panel.shortcutLeadIns(), c.leadIns);
        EXPECT_TRUE(panel.footerText().contains(c.footerPart)) << panel.footerText().toStdString();
        EXPECT_EQ(panel.footerText().contains(QLatin1String("globally")), c.keys.service == Service::grabbed);
    }
}

TEST(HistoryView, ListsSnipsAndOpensTheClickedOne)
{
    const double now = double(WallClock::now().toSecsSinceEpoch());
    writeSnip(QStringLiteral("screenshot_1.json"), now - 60, QStringLiteral("x^2 + 1"));
    // 40 * 86400 * 12 seconds are 480 days, far enough back for the last section whatever today's
    // date is.
    writeSnip(QStringLiteral("screenshot_2.json"), now - 40 * 86400.0 * 12, QStringLiteral(""));  // over a year old
    Screen s;
    ASSERT_TRUE(s.showAndLoad());
    EXPECT_EQ(s.view->contentState(), QStringLiteral("list"));
    auto* list = s.view->sectionList();
    EXPECT_EQ(list->titles(), (QStringList{QStringLiteral("Today"), QStringLiteral("Older")}));
    EXPECT_EQ(list->rowCount(), 2);

    // A click on the empty part of a card opens that snip, even one with an empty text.
    const QRect older = list->rowRect(QStringLiteral("screenshot_2.json"));
    ASSERT_FALSE(older.isEmpty());
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, QPoint(older.right() - 5, older.center().y()));
    EXPECT_EQ(s.model->currentView(), ViewType::main);
    ASSERT_TRUE(s.model->latexContent().has_value());
    EXPECT_EQ(*s.model->latexContent(), QString());

    s.model->setCurrentView(ViewType::history);
    const QRect today = list->rowRect(QStringLiteral("screenshot_1.json"));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, today.center());
    EXPECT_EQ(s.model->latexContent().value_or(QString()), QStringLiteral("x^2 + 1"));
    EXPECT_EQ(s.model->currentView(), ViewType::main);
    EXPECT_FALSE(s.model->isLoading());
}

// The sections follow the app's clock: at half past midnight a snip of an hour ago is yesterday's,
// and one of a minute ago today's.
TEST(HistoryView, AtHalfPastMidnightASnipOfAnHourAgoIsYesterdays)
{
    // Sets the app's clock to 00:30. It is declared before the Screen, so it is still in force
    // while the view loads and when the view is destroyed.
    const TestClock clock(QDateTime(TestClock::midday().date(), QTime(0, 30)));
    const double now = double(WallClock::now().toSecsSinceEpoch());
    // 3600 seconds before 00:30 is 23:30 of the day before, while the 60 seconds of the next snip
    // give 00:29 of the same day.
    writeSnip(QStringLiteral("screenshot_1.json"), now - 3600, QStringLiteral("a"));
    writeSnip(QStringLiteral("screenshot_2.json"), now - 60, QStringLiteral("b"));
    Screen s;
    ASSERT_TRUE(s.showAndLoad());
    EXPECT_EQ(s.view->sectionList()->titles(), (QStringList{QStringLiteral("Today"), QStringLiteral("Yesterday")}));
}

TEST(HistoryView, ContextMenuDeleteRemovesTheSnipAndTheLastOneBringsTheWelcome)
{
    writeSnip(QStringLiteral("screenshot_1.json"), double(WallClock::now().toSecsSinceEpoch()), QStringLiteral("a_{1}"));
    Screen s;
    ASSERT_TRUE(s.showAndLoad());
    auto* list = s.view->sectionList();
    const QRect row = list->rowRect(QStringLiteral("screenshot_1.json"));
    ASSERT_FALSE(row.isEmpty());

    QContextMenuEvent event(QContextMenuEvent::Mouse, row.center(), list->viewport()->mapToGlobal(row.center()));
    // sendEvent() delivers at once, so the handler has run when it returns. The menu therefore has
    // to open without a blocking loop of its own, and has to be a child of the list for
    // findChild() to reach it.
    QApplication::sendEvent(list->viewport(), &event);
    auto* menu = list->findChild<QMenu*>();
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(menu->actions().size(), 1);
    EXPECT_EQ(menu->actions().first()->text(), QStringLiteral("Delete"));
    menu->actions().first()->trigger();

    // Nothing waits between the trigger and these checks, so the file, the item list and the shown
    // state all have to be updated within the action itself.
    EXPECT_FALSE(QFile::exists(Paths::snipsDir() + QStringLiteral("/screenshot_1.json")));
    EXPECT_TRUE(s.view->historyItems().isEmpty());
    EXPECT_EQ(s.view->contentState(), QStringLiteral("welcome"));
}

TEST(HistoryView, HeaderButtonsSwitchScreensAndStartASnip)
{
    Screen s;
    ASSERT_TRUE(s.showAndLoad());
    const struct {
        const char* symbol;
        ViewType view;
    } cases[] = {{"gearshape", ViewType::settings}, {"doc.viewfinder", ViewType::fileToText}, {"plus.bubble", ViewType::chat}};
    for (const auto& c : cases) {
        s.model->setCurrentView(ViewType::history);
        auto* button = s.button(QString::fromLatin1(c.symbol));
        ASSERT_NE(button, nullptr) << c.symbol;
        EXPECT_EQ(button->focusPolicy(), Qt::NoFocus);
        QTest::mouseClick(button, Qt::LeftButton);
        EXPECT_EQ(s.model->currentView(), c.view) << c.symbol;
    }
    EXPECT_TRUE(s.model->currentChatId().has_value());  // a new chat with a new id
    QTest::mouseClick(s.button(QStringLiteral("plus")), Qt::LeftButton);
    EXPECT_EQ(s.screenshots, 1);
}

TEST(HistoryView, ShowingAgainUsesTheCachedListAtOnceAndTheWordmarkFollowsTheAppearance)
{
    writeSnip(QStringLiteral("screenshot_1.json"), double(WallClock::now().toSecsSinceEpoch()), QStringLiteral("y"));
    {
        // This view and its model are gone at the end of the block, so what the second Screen
        // shows at once comes from a cache that outlives both.
        Screen first;
        ASSERT_TRUE(first.showAndLoad());
    }
    Screen again;
    again.view->show();
    EXPECT_EQ(again.view->contentState(), QStringLiteral("list"));  // no spinner
    EXPECT_EQ(again.view->historyItems().size(), 1);

    auto* wordmark = again.view->findChild<QLabel*>(QStringLiteral("wordmark"));
    ASSERT_NE(wordmark, nullptr);
    EXPECT_FALSE(wordmark->pixmap().isNull());
    // Only the window colour is changed, and the view has to tell from it alone that the
    // appearance is now dark.
    QPalette dark = again.view->palette();
    dark.setColor(QPalette::Window, QColor(28, 28, 28));
    again.view->setPalette(dark);
    EXPECT_EQ(wordmark->property("scheme").toString(), QStringLiteral("dark"));
}

// On the first opening the rows keep their place and size while their thumbnails are made: a
// quiet placeholder stands where the thumbnail will be (no raw source), in the light and the dark
// appearance. The rows on screen get their thumbnails first: scrolled to the end of a long list,
// the rows shown there come before the rows scrolled away.
TEST(HistoryView, RowsKeepTheirSizeWhileThumbnailsComeAndTheRowsOnScreenComeFirst)
{
    const double now = double(WallClock::now().toSecsSinceEpoch());
    QStringList ids;
    // Each snip is a minute older than the one before, so ids[0] is the newest and ids[39] stands
    // at the end. For i = 0 the source reads \int_0^{1} x^{1}\,dx = \frac{1^{2}}{2}, as arg()
    // fills all the places of the lowest number at once.
    for (int i = 0; i < 40; ++i) {
        ids << QStringLiteral("screenshot_%1.json").arg(i);
        writeSnip(ids.last(), now - 60 * i, QStringLiteral("\\int_0^{%1} x^{%1}\\,dx = \\frac{%1^{%2}}{%2}").arg(i + 1).arg(i + 2));
    }
    for (bool dark : {true, false}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        DesktopAppearance appearance(dark);
        Screen s;
        ASSERT_TRUE(s.showAndLoad());
        auto* list = s.view->findChild<HistorySectionList*>();
        ASSERT_NE(list, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(s.view.get()));
        const ColorScheme scheme = dark ? ColorScheme::dark : ColorScheme::light;
        auto& store = HistoryLatexThumbnailStore::shared();
        // The store keeps a thumbnail per snip and appearance, as in screenshot_4.json-dark. That
        // is why the light pass can find its rows still pending although the dark pass has already
        // made thumbnails for the same snips.
        const auto keyOf = [&](const QString& id) { return id + (dark ? QStringLiteral("-dark") : QStringLiteral("-light")); };
        (void)scheme;

        // Before its thumbnail exists a row shows no text: nothing on it stands out from the card.
        const QRect last = list->rowRect(ids[4]);
        ASSERT_FALSE(last.isEmpty());
        // The grab below needs a row that is still pending: with a thumbnail in place, the
        // formula's own pixels would be counted as raw text.
        ASSERT_TRUE(store.thumbnail(keyOf(ids[4])).isNull()) << "the thumbnails take the page's start";
        const QImage pending = list->viewport()->grab(last).toImage();
        if (qEnvironmentVariableIsSet("ORBIQUELL_SAVE_SCREENSHOTS"))
            s.view->grab().save(qEnvironmentVariable("ORBIQUELL_SAVE_SCREENSHOTS") + QStringLiteral("/history-pending-%1.png").arg(dark ? "dark" : "light"));
        const int card = qGray(pending.pixel(pending.width() - 20, pending.height() / 2));
        int ink = 0;
        // A pixel counts when its grey is more than 80 away from the card's: on a card of 240, one
        // of 150 counts and one of 170 does not, so a faint placeholder passes. The outer 20
        // pixels at each side are left out.
        for (int y = 0; y < pending.height(); ++y)
            for (int x = 20; x < pending.width() - 20; ++x)
                ink += qAbs(qGray(pending.pixel(x, y)) - card) > 80;
        EXPECT_EQ(ink, 0) << "a pending row shows raw text";
        QList<QRect> before;
        for (int i = 0; i < 5; ++i)
            before << list->rowRect(ids[i]);

        if (!dark) {
            // Scrolled straight to the end: the rows shown there are made before the rows above.
            int doneBeforeScroll = 0;
            for (int i = 0; i < 10; ++i)
                doneBeforeScroll += !store.thumbnail(keyOf(ids[i])).isNull();
            list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum());
            QStringList shownAtTheEnd;
            for (int i = 30; i < 40; ++i)
                if (list->viewport()->rect().intersects(list->rowRect(ids[i])))
                    shownAtTheEnd << ids[i];
            ASSERT_GE(shownAtTheEnd.size(), 3);
            ASSERT_TRUE(QTest::qWaitFor([&] {
                return std::all_of(shownAtTheEnd.begin(), shownAtTheEnd.end(),
                                   [&](const QString& id) { return !store.thumbnail(keyOf(id)).isNull(); });
            }, 60000));
            int topDone = 0;
            for (int i = 0; i < 10; ++i)
                topDone += !store.thumbnail(keyOf(ids[i])).isNull();
            // One more than before the scroll is allowed, for a thumbnail already being made when
            // the list moved: with 2 done before, 3 pass and 4 fail.
            EXPECT_LE(topDone, doneBeforeScroll + 1) << "rows scrolled away were made first";
            // Row rectangles move with the scroll position, so the list returns to the top before
            // they are compared with the saved ones.
            list->verticalScrollBar()->setValue(0);
        }
        // Once thumbnails are in, every row still has its place and size.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !store.thumbnail(keyOf(ids[0])).isNull(); }, 60000));
        for (int i = 0; i < 5; ++i) {
            EXPECT_EQ(list->rowRect(ids[i]), before[i]);
            EXPECT_EQ(list->rowRect(ids[i]).height(), HistoryItemView::height);
        }
    }
}
