/*
 * Checks how a loosely typed account profile becomes the texts, widths and bar level of the
 * profile section. The first tests call the formatting functions directly on tables of values. The
 * later ones show a real section on a view model backed by a fake account and a loopback HTTP
 * server. Showing the section starts the reading, so plans and profile data are set before show().
 * Answers arrive through the event loop, so those tests poll for the first visible result before
 * checking the rest.
 */
#include "../app/AppTestDoubles.h"
#include "../services/AccountFakes.h"

#include "app/AppViewModel.h"
#include "platform/Preferences.h"
#include "settings/ProfileFormatting.h"
#include "settings/ProfileSection.h"

#include "FakeAuthClient.h"
#include "FakeHttpServer.h"
#include "SettingsTestSupport.h"

#include <QDesktopServices>
#include <QTest>

#include <gtest/gtest.h>

#include <limits>

using namespace ProfileFormatting;

namespace {

// Values stay QVariants of whatever type the test passes, so a row can hold a number where text is
// expected. A key given twice keeps its last value.
QVariantMap profileOf(std::initializer_list<std::pair<QString, QVariant>> fields)
{
    QVariantMap map;
    for (const auto& [k, v] : fields)
        map.insert(k, v);
    return map;
}

}  // namespace

TEST(ProfileFormatting, EmailShownAndItsWidth)
{
    // Thirty characters is the longest part before the @ that is shown whole. With one more, the
    // first 30 are kept and "..." is added: 30 + 3 + 6 for "@x.org" makes 39 characters.
    const QString local30(30, QLatin1Char('a'));
    struct Case {
        Profile profile;
        QString shown;
        int width;
    };
    const QList<Case> cases{
        {profileOf({{"email", local30 + "@x.org"}}), local30 + "@x.org", 36 * 8 + 12},
        {profileOf({{"email", local30 + "b@x.org"}}), local30 + "...@x.org", 39 * 8 + 12},
        {profileOf({{"email", local30 + "b@x.org@y"}}), local30 + "...@x.org", 39 * 8 + 12},
        {profileOf({{"email", QString(40, QLatin1Char('c'))}}), QString(40, QLatin1Char('c')), 332},
        {profileOf({{"edu_email", ""}, {"email", "a@b.c"}}), "a@b.c", 52},
        {profileOf({{"edu_email", "s@uni.edu"}, {"email", "a@b.c"}}), "s@uni.edu", 84},
        {profileOf({{"email", 5}}), "", 12},
        {std::nullopt, "", 12},
        // Characters as the user sees them: an accented letter made of two code points counts once.
        {profileOf({{"email", QString(30, QLatin1Char('e')) + QStringLiteral("e\u0301@x")}}),
         QString(30, QLatin1Char('e')) + "...@x", 35 * 8 + 12},
    };
    // The width is measured on the shortened text, not on the stored address: the 37 characters of
    // the second row become 39 once the dots replace one letter.
    for (const Case& c : cases) {
        const QString shown = shortenedEmail(userEmail(c.profile));
        EXPECT_EQ(shown, c.shown);
        EXPECT_EQ(referenceWidth(shown), c.width) << shown.toStdString();
    }
}

TEST(ProfileFormatting, NumbersUsageAndCredits)
{
    struct Case {
        QVariant usage;
        QVariant credits;
        qint64 limit;
        QString usageText;
        QString creditsText;  // "" when none is shown
    };
    // Usage rounds up (12.3 shows 13) and is not capped at the limit, while credits round down
    // (2.9 shows +2) and vanish at zero or below. Numeric strings count, including "1e2", but a
    // leading space, a boolean or a map makes the value 0.
    const QList<Case> cases{
        {12.3, 2.9, 100, "13 / 100", "+2"},
        {150, QStringLiteral("7"), 100, "150 / 100", "+7"},
        {qint64(1), qint64(1), 0, "1 / 0", "+1"},
        {true, false, 5, "0 / 5", ""},
        {QStringLiteral(" 3"), 0, 5, "0 / 5", ""},
        {QStringLiteral("3.5"), -2, 5, "4 / 5", ""},
        {QStringLiteral("1e2"), QStringLiteral("x"), 5, "100 / 5", ""},
        {QVariantMap(), QVariant(), 5, "0 / 5", ""},
    };
    for (const Case& c : cases) {
        const Profile p = profileOf({{"usage", c.usage}, {"credits", c.credits}});
        EXPECT_EQ(usageText(numberValue(p, "usage"), c.limit), c.usageText) << c.usage.toString().toStdString();
        EXPECT_EQ(creditsText(numberValue(p, "credits")).value_or(QString()), c.creditsText)
            << c.credits.toString().toStdString();
    }
    // The fraction uses the unrounded usage, so the bar stands at 0.123 while the label says 13 /
    // 100. Usage above the limit is held at 1.0.
    EXPECT_DOUBLE_EQ(usageFraction(12.3, 100), 0.123);
    EXPECT_DOUBLE_EQ(usageFraction(150, 100), 1.0);
}

TEST(ProfileFormatting, PlansAndRefreshDates)
{
    const QVariantMap yearly{{"billing_cycle", "yearly"}};
    const QVariantMap monthly{{"billing_cycle", "monthly"}};
    struct Case {
        Profile profile;
        QString shown;
        QString lookup;
        bool freeOrYearly;
    };
    // A missing or non-text plan is shown as "Free" but looked up as "basic"; a plan that is text
    // is looked up as it stands. The comparison is case-sensitive, so "free" is not the free plan,
    // and only the text "yearly" makes a paid plan yearly.
    const QList<Case> cases{
        {profileOf({}), "Free", "basic", true},
        {std::nullopt, "Free", "basic", true},
        {profileOf({{"plan", "Free"}}), "Free", "Free", true},
        {profileOf({{"plan", "free"}}), "free", "free", false},
        {profileOf({{"plan", "Pro"}, {"subscription", yearly}}), "Pro", "Pro", true},
        {profileOf({{"plan", "Pro"}, {"subscription", monthly}}), "Pro", "Pro", false},
        {profileOf({{"plan", "Pro"}, {"subscription", QVariantMap{{"billing_cycle", 1}}}}), "Pro", "Pro", false},
        {profileOf({{"plan", 3}}), "Free", "basic", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(planShown(c.profile), c.shown);
        EXPECT_EQ(planForLimitLookup(c.profile), c.lookup);
        EXPECT_EQ(isFreeOrYearlyPlan(c.profile), c.freeOrYearly) << c.shown.toStdString();
    }

    const QDateTime stamp(QDate(2024, 5, 1), QTime(12, 0, 0), Qt::UTC);
    struct DateCase {
        QVariant value;
        std::optional<QDateTime> date;
    };
    // Text needs a full date, a time with seconds, and an upper-case Z or an offset; fractions of
    // a second are refused. 14:00 at +02:00 is the same instant as 12:00Z, and QDateTime compares
    // instants, so both equal the stamp.
    const QList<DateCase> dates{
        {stamp, stamp},
        {QStringLiteral("2024-05-01T12:00:00Z"), stamp},
        {QStringLiteral("2024-05-01T14:00:00+02:00"), stamp},
        {QStringLiteral("2024-05-01T12:00:00z"), std::nullopt},
        {QStringLiteral("2024-05-01T12:00:00.000Z"), std::nullopt},
        {QStringLiteral("2024-05-01T12:00Z"), std::nullopt},
        {QStringLiteral("2024-05-01"), std::nullopt},
        {QStringLiteral("2024-05-01T12:00:00"), std::nullopt},
        {qint64(1714564800), stamp},  // seconds, not milliseconds
        {1714564800.0, stamp},
        {QVariantList(), std::nullopt},
    };
    for (const DateCase& d : dates)
        EXPECT_EQ(usageRefreshDate(profileOf({{"usage_refresh_date", d.value}})), d.date) << d.value.toString().toStdString();
    EXPECT_EQ(usageRefreshDate(profileOf({})), std::nullopt);

    // Numbers far outside the calendar keep their side of the present instead of wrapping round.
    const QDateTime farFuture(QDate(3000, 1, 1), QTime(0, 0), Qt::UTC);
    const struct {
        QVariant value;
        bool future;
    } extremes[] = {{qint64(9'000'000'000'000'000'000), true}, {1e300, true}, {std::numeric_limits<qint64>::max(), true},
                    {-1e300, false}, {std::numeric_limits<qint64>::min(), false}};
    // Only the side of the year 3000 is checked, which leaves open the exact date that an
    // out-of-range number is held to.
    for (const auto& e : extremes) {
        const std::optional<QDateTime> date = usageRefreshDate(profileOf({{"usage_refresh_date", e.value}}));
        ASSERT_TRUE(date && date->isValid()) << e.value.toString().toStdString();
        EXPECT_EQ(*date > farFuture, e.future) << e.value.toString().toStdString();
    }
}

namespace {

// A section on a view model whose account answers as the test says; the plan limits come from
// the hosted plans document on a loopback fake.
struct ProfileSectionOnAccount : ::testing::Test {
    FakeHttpServer backend;
    FakeAccount account;
    std::shared_ptr<FakeAuthClient> auth;
    // Declared after the account it points to, so it is destroyed first and never outlives it.
    std::unique_ptr<AppViewModel> model;

    void SetUp() override
    {
        AccountFakes::pointAt(backend);
        auth = FakeAuthClient::install();
        // Preferences are shared by the whole process, so a usage stored by an earlier test is
        // removed before the model is built.
        Preferences::shared().remove(QString::fromLatin1(PrefKey::currentUsage));
        account.loggedIn = true;
        model = std::make_unique<AppViewModel>(&account);
        model->setIsLoggedIn(true);
    }
    // Call before showing a section, since showing it sends the lookup. Each field is a plan name
    // whose limit is wrapped as an integerValue holding a string.
    void servePlans(const QJsonObject& fields)
    {
        backend.route("GET", AccountFakes::documentPath("app_data", "plans"), AccountFakes::documentReply(fields));
    }
};

}  // namespace

TEST_F(ProfileSectionOnAccount, ShowingTheSectionReadsTheProfileLooksUpTheLimitAndRefreshesUsageWhenDue)
{
    servePlans(QJsonDocument::fromJson(R"({"Free": {"integerValue": "100"}, "Pro": {"integerValue": "500"}})").object());
    struct Case {
        QVariantMap document;
        bool refreshes;
        QString usage;  // shown once everything has answered
        QString credits;
    };
    const QString past = QStringLiteral("2020-01-01T00:00:00Z");
    const QString future = QStringLiteral("2999-01-01T00:00:00Z");
    // A refresh needs both a free or yearly plan and a date that has passed. The third row has a
    // past date but a monthly Pro plan, and the last has a number so large that it counts as
    // future, so neither asks for the usage status.
    const QList<Case> cases{
        {profileOf({{"email", "a@b.c"}, {"plan", "Free"}, {"usage", 12.3}, {"usage_refresh_date", past}}), true,
         "40 / 100", "+3"},
        {profileOf({{"email", "a@b.c"}, {"plan", "Free"}, {"usage", 12.3}, {"usage_refresh_date", future}}), false,
         "13 / 100", ""},
        {profileOf({{"email", "a@b.c"}, {"plan", "Pro"}, {"usage", 7}, {"usage_refresh_date", past},
                    {"subscription", QVariantMap{{"billing_cycle", "monthly"}}}}),
         false, "7 / 500", ""},
        {profileOf({{"email", "a@b.c"}, {"plan", "Free"}, {"usage", 12.3},
                    {"usage_refresh_date", qint64(9'000'000'000'000'000'000)}}),
         false, "13 / 100", ""},
    };
    for (const Case& c : cases) {
        // The account and model serve every row, so calls left from the previous row would spoil
        // the refresh check below.
        account.calls.clear();
        account.userData = c.document;
        // The usage status brings a new usage and credits, and a plan limit.
        account.usageStatus = QVariantMap{{"plan", "Free"}, {"usage", 40}, {"credits", 3.5}, {"planLimit", 100}};
        ProfileSection section(model.get());
        section.show();
        WAIT_EQ(section.usageLabelText(), c.usage, 20000);
        EXPECT_EQ(section.creditsLabelText(), c.credits);
        EXPECT_EQ(account.calls.contains("fetchUsageStatus"), c.refreshes) << c.usage.toStdString();
        EXPECT_EQ(section.emailButton()->displayEmail(), "a@b.c");
        EXPECT_EQ(section.usageBar()->width(), section.emailButton()->width());
        EXPECT_EQ(section.planButton()->width(), section.emailButton()->width());
        // The bar follows the usage once the limit is known.
        const double expected = std::min(section.currentUsage(), double(section.maxUsage())) / double(section.maxUsage());
        // The wait lets the bar reach its level after the label has changed. For the second row
        // that level is 12.3 / 100 = 0.123, not the rounded 0.13.
        WAIT_TRUE(std::abs(section.usageBar()->progress() - expected) < 1e-6, 5000);
    }
}

TEST_F(ProfileSectionOnAccount, WithoutAKnownLimitTheBarStaysFull)
{
    servePlans(QJsonObject());  // no limit for any plan
    account.userData = profileOf({{"email", "a@b.c"}, {"usage", 3}});
    ProfileSection section(model.get());
    section.show();
    // Nothing visible changes when the answer holds no limit, so the test waits for the request to
    // reach the server and then gives the reply time to be handled.
    WAIT_TRUE(!backend.requests(AccountFakes::documentPath("app_data", "plans")).isEmpty(), 20000);
    QTest::qWait(300);
    EXPECT_EQ(section.usageLabelText(), "3 / 0");
    EXPECT_EQ(section.usageBar()->progress(), 1.0);
    EXPECT_EQ(section.planButton()->plan(), "Free");
}

TEST_F(ProfileSectionOnAccount, EmailButtonSignsOutOnTheSecondTapAndFallsBackAfterFiveSeconds)
{
    servePlans(QJsonObject());
    account.userData = profileOf({{"email", "ada@example.org"}, {"plan", "Pro"}});
    ProfileSection section(model.get());
    section.show();
    WAIT_EQ(section.emailButton()->displayEmail(), QStringLiteral("ada@example.org"), 5000);

    AnimatedEmailButton* email = section.emailButton();
    QTest::mouseClick(email, Qt::LeftButton);
    EXPECT_TRUE(email->isSecondStep());
    // Eight seconds leave room for the five-second fallback. Falling back must only disarm the
    // button, hence the check that no sign-out was made.
    WAIT_TRUE(!email->isSecondStep(), 8000);
    EXPECT_FALSE(account.calls.contains("signOut"));

    // The earlier tap has expired, so two new ones are needed: the first arms the button and the
    // second signs out.
    QTest::mouseClick(email, Qt::LeftButton);
    QTest::mouseClick(email, Qt::LeftButton);
    EXPECT_TRUE(account.calls.contains("signOut"));
    EXPECT_FALSE(model->isLoggedIn());
    EXPECT_FALSE(model->userProfile().has_value());
}

TEST_F(ProfileSectionOnAccount, PlanButtonOpensTheWebSiteOnceOnTheSecondTap)
{
    servePlans(QJsonObject());
    qputenv("ORBIQUELL_WEB_API_BASE", "https://web.example");
    UrlRecorder recorder;
    // Sends https links to the recorder instead of a browser. The handler is registered for the
    // whole process and the recorder is local, so it is unset at the end of the test.
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &recorder, "open");
    account.userData = profileOf({{"email", "ada@example.org"}, {"plan", "Pro"}});
    ProfileSection section(model.get());
    section.show();
    WAIT_EQ(section.planButton()->plan(), QStringLiteral("Pro"), 5000);
    AnimatedPlanButton* plan = section.planButton();
    QTest::mouseClick(plan, Qt::LeftButton);
    EXPECT_TRUE(recorder.opened.isEmpty());
    QTest::mouseClick(plan, Qt::LeftButton);
    // Comparing the whole list also proves that the page was opened exactly once.
    EXPECT_EQ(recorder.opened, (QList<QUrl>{QUrl("https://web.example")}));
    EXPECT_FALSE(plan->isSecondStep());
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
}

// The popover hides and shows the section again without making a new one: an armed button
// disarms while hidden, and the bar shows the usage, not a full bar, once it is back.
TEST_F(ProfileSectionOnAccount, HidingDisarmsTheButtonsAndShowingAgainKeepsTheBarRight)
{
    servePlans(QJsonDocument::fromJson(R"({"Free": {"integerValue": "100"}})").object());
    account.userData = profileOf({{"email", "ada@example.org"}, {"plan", "Free"}, {"usage", 25}});
    QWidget popover;
    // The popover is the parent and deletes the section. As a local it goes before the fixture's
    // model, which the section uses.
    auto* section = new ProfileSection(model.get(), ProfileSection::hostedPlanLimits(), &popover);
    popover.show();
    WAIT_EQ(section->usageLabelText(), QStringLiteral("25 / 100"), 20000);
    WAIT_TRUE(std::abs(section->usageBar()->progress() - 0.25) < 1e-6, 5000);

    QTest::mouseClick(section->emailButton(), Qt::LeftButton);
    QTest::mouseClick(section->planButton(), Qt::LeftButton);
    ASSERT_TRUE(section->emailButton()->isSecondStep());
    ASSERT_TRUE(section->planButton()->isSecondStep());
    popover.hide();
    // Checked without waiting: the buttons disarm during hide() itself, not through their timeout.
    EXPECT_FALSE(section->emailButton()->isSecondStep());
    EXPECT_FALSE(section->planButton()->isSecondStep());

    // Counted while hidden, so a larger number later proves that showing again starts a new
    // lookup.
    const qsizetype lookups = backend.requests(AccountFakes::documentPath("app_data", "plans")).size();
    popover.show();
    // Read straight after show(), without waiting for the new lookup, so a bar that went back to
    // full in the meantime would fail here.
    EXPECT_NEAR(section->usageBar()->progress(), 0.25, 1e-6);
    WAIT_TRUE(backend.requests(AccountFakes::documentPath("app_data", "plans")).size() > lookups, 20000);
    WAIT_TRUE(std::abs(section->usageBar()->progress() - 0.25) < 1e-6 && section->maxUsage() == 100, 5000);

    // One tap after showing again arms the button; it does not sign out.
    QTest::mouseClick(section->emailButton(), Qt::LeftButton);
    // Had the button stayed armed while hidden, this tap would have been the second one and signed
    // the user out.
    EXPECT_TRUE(section->emailButton()->isSecondStep());
    EXPECT_FALSE(account.calls.contains("signOut"));
}
