/*
 * Exercises the login view on top of a real view model backed by a fake account. Pages the model
 * would open are collected in a list instead, so a test can check both that a click opened one and
 * that it opened none. Input arrives as synthetic mouse and hover events, a critical update as a
 * posted notification, and a change of appearance through the application palette. Effects that
 * may come later are polled with a deadline.
 */
#include "../app/AppTestDoubles.h"

#include "app/AppViewModel.h"
#include "kit/Palette.h"
#include "platform/NotificationCenter.h"
#include "shell/LoginView.h"

#include <QApplication>
#include <QEnterEvent>
#include <QLabel>
#include <QPalette>
#include <QTest>

#include <gtest/gtest.h>

namespace {

struct LoginViewFixture : ::testing::Test {
    FakeAccount account;
    std::unique_ptr<AppViewModel> viewModel;
    QList<QUrl> openedPages;

    void SetUp() override
    {
        viewModel = std::make_unique<AppViewModel>(&account);
        viewModel->setUrlOpener([this](const QUrl& url) { openedPages << url; });
    }
    // Members are destroyed in reverse order, so openedPages would go before the model whose
    // opener appends to it. Resetting here ends the model while the list and the account still
    // exist.
    void TearDown() override { viewModel.reset(); }

    // sendEvent delivers before it returns, so the hover state can be checked on the very next
    // line.
    static void hover(QWidget* w, bool in)
    {
        if (in) {
            QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
            QApplication::sendEvent(w, &enter);
        } else {
            QEvent leave(QEvent::Leave);
            QApplication::sendEvent(w, &leave);
        }
    }
};

// The palette belongs to the whole application and stays changed after a test ends.
void setAppearance(Appearance appearance)
{
    QPalette p = QApplication::palette();
    p.setColor(QPalette::Window, appearance == Appearance::dark ? QColor(30, 30, 30) : QColor(245, 245, 245));
    p.setColor(QPalette::WindowText, appearance == Appearance::dark ? Qt::white : Qt::black);
    QApplication::setPalette(p);
}

}  // namespace

TEST_F(LoginViewFixture, SignInButtonOpensTheSignInPage)
{
    LoginView view(viewModel.get());
    view.resize(550, 450);
    view.show();
    ASSERT_TRUE(view.button());
    EXPECT_EQ(view.button()->text(), QStringLiteral("Sign in"));
    EXPECT_EQ(view.notice(), nullptr);
    EXPECT_EQ(view.button()->focusPolicy(), Qt::NoFocus) << "the button is not reached with Tab";

    QTest::mouseClick(view.button(), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(openedPages.size(), 1, 2000);
    EXPECT_TRUE(openedPages.first().toString().endsWith(
        QStringLiteral("/api/app-auth?action=sign-in&redirect_url=orbiquell://auth")));
}

TEST_F(LoginViewFixture, CriticalUpdateOffersOnlyTheUpdate)
{
    LoginView view(viewModel.get());
    view.show();
    NotificationCenter::shared().post(QString::fromLatin1(NotificationName::criticalUpdate));
    QTRY_VERIFY(viewModel->criticalUpdateRequired());
    QTRY_COMPARE(view.button()->text(), QStringLiteral("Update App"));
    ASSERT_TRUE(view.notice());
    EXPECT_EQ(view.notice()->text(),
              QStringLiteral("This version of Orbiquell is no longer supported. Please update to the latest version."));
    // No other button is left on the screen: there is no way to sign in.
    QTest::qWait(20);
    // findChildren also returns hidden buttons, so a sign-in button that was merely hidden would
    // still be counted.
    EXPECT_EQ(view.findChildren<QAbstractButton*>().size(), 1);

    int checks = 0;
    QObject context;
    NotificationCenter::shared().addObserver(QString::fromLatin1(NotificationName::checkForUpdates), &context,
                                             [&](const Notification&) { ++checks; });
    QTest::mouseClick(view.button(), Qt::LeftButton);
    EXPECT_EQ(checks, 1);
    // A page could open some time after the click, so the list is checked only after a pause;
    // checked at once, it could be empty too early.
    QTest::qWait(700);
    EXPECT_TRUE(openedPages.isEmpty());
}

TEST_F(LoginViewFixture, HoverGrowsTheButtonAndLeavingShrinksIt)
{
    LoginView view(viewModel.get());
    view.show();
    LoginButton* button = view.button();
    EXPECT_DOUBLE_EQ(button->scale(), 1.0);
    hover(button, true);
    EXPECT_TRUE(view.isSignInButtonHovered());
    EXPECT_LT(button->scale(), LoginButton::hoverScale) << "the change is animated, not a jump";
    QTRY_COMPARE_WITH_TIMEOUT(button->scale(), LoginButton::hoverScale, 1000);
    hover(button, false);
    EXPECT_FALSE(view.isSignInButtonHovered());
    QTRY_COMPARE_WITH_TIMEOUT(button->scale(), 1.0, 1000);
}

TEST_F(LoginViewFixture, LogoFollowsTheAppearance)
{
    setAppearance(Appearance::light);
    LoginView view(viewModel.get());
    view.show();
    EXPECT_EQ(view.logoName(), QStringLiteral("orbiquell_text_box"));
    const QLabel* logo = view.findChild<QLabel*>(QStringLiteral("orbiquell_text_box"));
    ASSERT_TRUE(logo);
    // The height is in logical pixels: at a device pixel ratio of 2, a pixmap 100 pixels high
    // passes as 50.
    EXPECT_EQ(logo->pixmap().deviceIndependentSize().height(), 50);
    setAppearance(Appearance::dark);
    QTRY_COMPARE(view.logoName(), QStringLiteral("orbiquell_text_box_dark"));
    setAppearance(Appearance::light);
    QTRY_COMPARE(view.logoName(), QStringLiteral("orbiquell_text_box"));
}
