// "Chat about this result" through the program's start-up: the real screen table, root view and
// result screen; the header button opens a new chat whose composer holds the result at once, and
// no later chat gets it again.
#include "SignedInProgram.h"

#include "app/AppViewModel.h"
#include "chat/ChatView.h"
#include "chat/KeyboardResponsiveTextEditor.h"
#include "kit/TopBarButton.h"
#include "shell/AppDelegate.h"
#include "shell/PopoverView.h"
#include "shell/RootView.h"
#include "shell/StatusBarManager.h"

#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

namespace {

constexpr int kWaitMs = 20000;

}  // namespace

TEST(ResultToChat, TheChatButtonOpensANewChatWithTheResultInItsComposer)
{
    SignedInProgram shell;
    AppViewModel* model = shell.model();
    StatusBarManager* manager = shell.manager();
    ASSERT_TRUE(QTest::qWaitFor([&] { return manager->isPopoverShown(); }, kWaitMs));
    RootView* root = manager->rootView();

    const QString results[] = {QStringLiteral("\\frac{1}{2}"), QStringLiteral("x^2 + y^2")};
    for (const QString& result : results) {
        SCOPED_TRACE(result.toStdString());
        model->setLatexContent(result);
        model->setCurrentView(ViewType::main);
        auto* popover = qobject_cast<PopoverView*>(root->currentScreen());
        ASSERT_NE(popover, nullptr);
        TopBarButton* chatButton = headerButton(popover, QStringLiteral("quote.bubble"));
        ASSERT_NE(chatButton, nullptr);
        const std::optional<QUuid> before = model->currentChatId();
        QTest::mouseClick(chatButton, Qt::LeftButton);

        auto* chat = qobject_cast<ChatView*>(root->currentScreen());
        ASSERT_NE(chat, nullptr);
        EXPECT_TRUE(chat->isVisible());
        EXPECT_NE(model->currentChatId(), before);
        EXPECT_TRUE(model->chatMessages().isEmpty());
        EXPECT_EQ(chat->editor()->toPlainText(), QStringLiteral("\n \n") + result);
        EXPECT_FALSE(chat->placeholder()->isVisible());
        EXPECT_TRUE(chat->sendButton()->isEnabled());
        EXPECT_FALSE(model->tempLatexForChat().has_value());
        EXPECT_TRUE(QTest::qWaitFor([&] { return chat->editor()->textCursor().position() == 0; }, kWaitMs));

        // A later chat, opened another way, starts with an empty composer.
        model->setCurrentView(ViewType::history);
        model->showNewChat();
        auto* later = qobject_cast<ChatView*>(root->currentScreen());
        ASSERT_NE(later, nullptr);
        EXPECT_NE(later, chat);
        EXPECT_TRUE(later->editor()->toPlainText().isEmpty());
        EXPECT_TRUE(later->placeholder()->isVisible());
    }

    // Without a result only an empty chat opens.
    model->setLatexContentValue(std::nullopt);
    model->setCurrentView(ViewType::main);
    auto* popover = qobject_cast<PopoverView*>(root->currentScreen());
    ASSERT_NE(popover, nullptr);
    QTest::mouseClick(headerButton(popover, QStringLiteral("quote.bubble")), Qt::LeftButton);
    auto* chat = qobject_cast<ChatView*>(root->currentScreen());
    ASSERT_NE(chat, nullptr);
    EXPECT_TRUE(chat->editor()->toPlainText().isEmpty());
}
