// The chat history screen through the program's start-up: a signed-in account, the real screen
// table and popover; the user clicks a saved chat, goes back, deletes one from its context menu.
#include "SignedInProgram.h"

#include "app/AppViewModel.h"
#include "app/ChatHistoryItem.h"
#include "kit/TopBarButton.h"
#include "shell/AppDelegate.h"
#include "shell/RootView.h"
#include "shell/StatusBarManager.h"
#include "chat/ChatHistoryItemView.h"
#include "chat/ChatHistoryView.h"
#include "platform/Paths.h"
#include "platform/WallClock.h"

#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QTest>

#include <gtest/gtest.h>

namespace {

constexpr int kWaitMs = 20000;

ChatHistoryItem savedChat(const QString& question, const QString& reply, qint64 secondsAgo)
{
    const QList<ChatMessage> messages{ChatMessage{QUuid::createUuid(), question, true, {}},
                                      ChatMessage{QUuid::createUuid(), reply, false, {}}};
    return ChatHistoryItem::fromConversation(QUuid::createUuid(), messages,
                                             WallClock::now().addSecs(-secondsAgo));
}

ChatHistoryView* shownChatHistory(StatusBarManager* manager)
{
    return qobject_cast<ChatHistoryView*>(manager->rootView()->currentScreen());
}

}  // namespace

TEST(ChatHistoryScreen, OpenAChatGoBackAndDeleteAnotherFromItsMenu)
{
    const ChatHistoryItem older = savedChat("What is a group?", "A set with an operation.", 3600);
    const ChatHistoryItem newer = savedChat("Integrate x^2", "$\\frac{x^3}{3} + C$", 60);
    ASSERT_TRUE(older.write(Paths::chatHistoryDir()));
    ASSERT_TRUE(newer.write(Paths::chatHistoryDir()));

    SignedInProgram shell;
    AppViewModel* model = shell.model();
    StatusBarManager* manager = shell.manager();
    ASSERT_TRUE(QTest::qWaitFor([&] { return manager->isPopoverShown(); }, kWaitMs));

    // The chat screen's history button switches here.
    model->setCurrentView(ViewType::chatHistory);
    ChatHistoryView* screen = shownChatHistory(manager);
    ASSERT_NE(screen, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return screen->isVisible() && screen->rows().size() == 2; }, kWaitMs));
    EXPECT_EQ(screen->findChild<QLabel*>("title")->text(), "Chat History");
    EXPECT_EQ(screen->sectionTitles(), QStringList{"Today"});

    // Newest first: a click on the second row opens the older chat.
    ChatHistoryItemView* row = screen->rows()[1];
    EXPECT_EQ(row->item().id, older.id);
    QTest::mouseClick(row, Qt::LeftButton, {}, row->rect().center());
    EXPECT_EQ(model->currentView(), ViewType::chat);
    EXPECT_EQ(model->currentChatId(), older.id);
    EXPECT_EQ(model->chatMessages(), older.messages);

    // Back in the list, the newer chat is deleted from its context menu.
    model->setCurrentView(ViewType::chatHistory);
    screen = shownChatHistory(manager);
    ASSERT_NE(screen, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return screen->isVisible() && screen->rows().size() == 2; }, kWaitMs));
    row = screen->rows()[0];
    ASSERT_EQ(row->item().id, newer.id);
    QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, row->rect().center(), row->mapToGlobal(row->rect().center()));
    QCoreApplication::sendEvent(row, &menuEvent);
    QMenu* menu = row->contextMenu();
    ASSERT_TRUE(QTest::qWaitFor([&] { return menu->isVisible(); }, kWaitMs));
    QAction* remove = menu->actions().value(0);
    ASSERT_NE(remove, nullptr);
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(remove).center());
    ASSERT_TRUE(QTest::qWaitFor([&] { return screen->rows().size() == 1; }, kWaitMs));
    EXPECT_FALSE(QFile::exists(Paths::chatHistoryDir() + "/" + newer.fileName()));
    EXPECT_TRUE(QFile::exists(Paths::chatHistoryDir() + "/" + older.fileName()));

    // The header's back button returns to the snip history.
    TopBarButton* back = headerButton(screen, "chevron.left");
    ASSERT_NE(back, nullptr);
    QTest::mouseClick(back, Qt::LeftButton);
    EXPECT_EQ(model->currentView(), ViewType::history);
}
