// Every screen of the popover, switched between light and dark by the desktop while it is open,
// looks exactly as the same screen started in that appearance: the program starts as it does for
// a signed-in user and learns the desktop's colour scheme from a settings portal on a private
// bus; what is compared is every pixel the screen draws.
#include "SignedInProgram.h"

#include "../filetotext/FileToTextTestSupport.h"
#include "DesktopSettingsPortal.h"
#include "SavedShots.h"

#include "app/AppViewModel.h"
#include "app/ChatHistoryItem.h"
#include "chat/ChatHistoryView.h"
#include "chat/ChatHistoryItemView.h"
#include "filetotext/FileToTextView.h"
#include "kit/Palette.h"
#include "platform/Paths.h"
#include "platform/portal/DesktopColorScheme.h"
#include "settings/AppDataSection.h"
#include "settings/GuideCards.h"
#include "settings/ModelRow.h"
#include "settings/ModelsSection.h"
#include "shell/RootView.h"
#include "shell/StatusBarManager.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTest>
#include <QVariantAnimation>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>

namespace {

constexpr int kWaitMs = 30000;

using Scheme = DesktopSettingsPortal::Scheme;

const char* schemeName(Scheme scheme) { return scheme == Scheme::dark ? "dark" : "light"; }

QImage drawn(QWidget* part) { return part->grab().toImage().convertToFormat(QImage::Format_RGB32); }

// What `part` draws once two drawings in a row, with the events between them handled, agree.
QImage settledDrawing(QWidget* part)
{
    QImage last, now;
    QTest::qWaitFor([&] {
        now = drawn(part);
        const bool same = now == last;
        last = now;
        return same;
    }, kWaitMs);
    return now;
}

// How many pixels differ, and the rectangle around them.
QString difference(const QImage& a, const QImage& b)
{
    if (a.size() != b.size())
        return QStringLiteral("sizes %1x%2 and %3x%4").arg(a.width()).arg(a.height()).arg(b.width()).arg(b.height());
    int count = 0;
    QRect around;
    QString first;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (a.pixel(x, y) != b.pixel(x, y)) {
                if (!count++)
                    first = QStringLiteral("; at %1,%2 %3 instead of %4").arg(x).arg(y).arg(QColor(a.pixel(x, y)).name(), QColor(b.pixel(x, y)).name());
                around |= QRect(x, y, 1, 1);
            }
    return QStringLiteral("%1 pixels differ in x %2-%3, y %4-%5")
        .arg(count).arg(around.left()).arg(around.right()).arg(around.top()).arg(around.bottom()) + first;
}

template <typename T>
T* shownChild(QWidget* screen, const QString& name = {})
{
    T* found = nullptr;
    QTest::qWaitFor([&] {
        found = screen->findChild<T*>(name);
        return found && found->isVisible();
    }, kWaitMs);
    return found;
}

// The guide sheet over the popover once it stands in its place.
GuideSheet* shownGuide(QWidget* popover)
{
    GuideSheet* sheet = nullptr;
    QTest::qWaitFor([&] {
        for (GuideSheet* guide : popover->findChildren<GuideSheet*>())
            if (guide->isVisible())
                sheet = guide;
        return sheet != nullptr;
    }, kWaitMs);
    return sheet;
}

// The settings column once every figure of the App Data block is in.
QWidget* settingsColumn(SignedInProgram& program)
{
    program.model()->setCurrentView(ViewType::settings);
    QWidget* screen = program.manager()->rootView()->currentScreen();
    auto* scroll = shownChild<QScrollArea>(screen, QStringLiteral("settingsScroll"));
    auto* appData = shownChild<AppDataSection>(screen);
    if (!scroll || !appData)
        return nullptr;
    QTest::qWaitFor([&] { return !appData->rowText(AppDataSection::Row::localOCR).contains(QStringLiteral("Calculating")); }, kWaitMs);
    return scroll->widget();
}

GuideSheet* guide(SignedInProgram& program, bool ocr)
{
    if (!settingsColumn(program))
        return nullptr;
    auto* models = program.manager()->rootView()->currentScreen()->findChild<ModelsSection*>();
    if (!models)
        return nullptr;
    if (ocr)
        models->state()->setShowOCRInfo(true);
    else
        models->state()->setShowInfo(true);
    return shownGuide(program.window());
}

// The current screen once it is as wide as its popover and its animations have run their course.
QWidget* settledScreen(SignedInProgram& program)
{
    QWidget* screen = program.manager()->rootView()->currentScreen();
    const int width = StatusBarManager::popoverSize(program.model()->currentView(), false).width();
    const bool settled = QTest::qWaitFor([&] {
        const auto animations = screen->findChildren<QVariantAnimation*>();
        return screen->isVisible() && screen->width() == width && program.window()->width() == width
            && std::none_of(animations.begin(), animations.end(),
                            [](QVariantAnimation* a) { return a->state() == QAbstractAnimation::Running; });
    }, kWaitMs);
    return settled ? screen : nullptr;
}

// A screen, as the test brings the program to it: the widget whose drawing is compared, once it
// is complete, or null.
struct ScreenCase {
    const char* name;
    std::function<void()> prepare;  // before the program starts
    std::function<QWidget*(SignedInProgram&)> open;
};

void writeSavedChat()
{
    const QList<ChatMessage> messages{ChatMessage{QUuid::createUuid(), QStringLiteral("What is a group?"), true, {}},
                                      ChatMessage{QUuid::createUuid(), QStringLiteral("A set with an operation."), false, {}}};
    const ChatHistoryItem item = ChatHistoryItem::fromConversation(
        QUuid(QStringLiteral("{6f9619ff-8b86-d011-b42d-00cf4fc964ff}")), messages, QDateTime(QDate(2025, 3, 14), QTime(9, 26), Qt::UTC));
    ASSERT_TRUE(item.write(Paths::chatHistoryDir()));
}

QWidget* chatHistory(SignedInProgram& program)
{
    program.model()->setCurrentView(ViewType::chatHistory);
    auto* screen = qobject_cast<ChatHistoryView*>(program.manager()->rootView()->currentScreen());
    if (!screen || !QTest::qWaitFor([&] { return screen->isVisible() && screen->rows().size() == 1; }, kWaitMs))
        return nullptr;
    return settledScreen(program);
}

QWidget* fileToTextResult(SignedInProgram& program)
{
    static QTemporaryDir dir;
    const QString pdf = dir.filePath(QStringLiteral("notes.pdf"));
    if (!QFile::exists(pdf) && !FileToTextTestSupport::writeTextPdf(pdf, {{QStringLiteral("The quick brown fox")}}))
        return nullptr;
    // Each start converts anew; the history below the result holds no earlier conversion.
    QDir(Paths::fileToTextHistoryDir()).removeRecursively();
    program.model()->setCurrentView(ViewType::fileToText);
    auto* screen = qobject_cast<FileToTextView*>(program.manager()->rootView()->currentScreen());
    if (!screen)
        return nullptr;
    screen->selectFile(pdf);
    screen->convertSelectedFile();
    return shownChild<QWidget>(screen, QStringLiteral("resultPanel"));
}

// A new chat with a file waiting as its attachment: the chip with the file's name.
QWidget* chatWithAttachment(SignedInProgram& program)
{
    static QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("notes.png"));
    QImage picture(8, 8, QImage::Format_RGB32);
    picture.fill(Qt::gray);
    picture.save(path);
    program.model()->newChat();
    program.model()->setSelectedFiles({SelectedFile{QStringLiteral("notes.png"), path, QFileInfo(path).size()}});
    QWidget* screen = settledScreen(program);
    return screen && shownChild<QLabel>(screen, QStringLiteral("attachmentName")) ? screen : nullptr;
}

const ScreenCase kScreens[] = {
    {"welcome", {}, [](SignedInProgram& p) -> QWidget* {
         p.model()->setCurrentView(ViewType::history);
         return p.manager()->rootView()->currentScreen();
     }},
    {"settings", {}, settingsColumn},
    {"localOCRGuide", {}, [](SignedInProgram& p) -> QWidget* { return guide(p, true); }},
    {"localLLMGuide", {}, [](SignedInProgram& p) -> QWidget* { return guide(p, false); }},
    {"chatHistory", writeSavedChat, chatHistory},
    {"chat", writeSavedChat, [](SignedInProgram& p) -> QWidget* {
         auto* list = qobject_cast<ChatHistoryView*>(chatHistory(p));
         if (!list)
             return nullptr;
         QTest::mouseClick(list->rows()[0], Qt::LeftButton, {}, list->rows()[0]->rect().center());
         return settledScreen(p);
     }},
    {"chatAttachment", {}, chatWithAttachment},
    {"fileToText", [] { ASSERT_TRUE(FileToTextTestSupport::installModelsWithoutFormulas()); }, fileToTextResult},
};

void PrintTo(const ScreenCase& screen, std::ostream* os) { *os << screen.name; }

class LiveAppearanceSwitch : public ::testing::TestWithParam<ScreenCase> {
protected:
    void SetUp() override
    {
        // A steady caret: what is drawn does not depend on when it is drawn.
        QApplication::setCursorFlashTime(0);
        ASSERT_TRUE(desktop.portal.isServing());
        followDesktopColorScheme(scheme);
        if (GetParam().prepare)
            GetParam().prepare();
    }

    // The desktop prefers `wanted` and the app has taken it in.
    void desktopPrefers(Scheme wanted)
    {
        ASSERT_TRUE(desktop.switchTo(wanted));
        const Appearance appearance = wanted == Scheme::dark ? Appearance::dark : Appearance::light;
        ASSERT_TRUE(QTest::qWaitFor([&] { return currentAppearance() == appearance; }, kWaitMs));
    }

    // The program started while the desktop prefers `scheme`, showing the screen.
    struct Started {
        std::unique_ptr<SignedInProgram> program;
        QWidget* part = nullptr;
    };
    void start(Scheme startScheme, Started& started)
    {
        desktopPrefers(startScheme);
        started.program = std::make_unique<SignedInProgram>();
        ASSERT_TRUE(QTest::qWaitFor([&] { return started.program->manager()->isPopoverShown(); }, kWaitMs));
        started.part = GetParam().open(*started.program);
        ASSERT_NE(started.part, nullptr);
    }

    // The desktop switches to `to` while the screen is open: the screen comes to look exactly as
    // it does when started that way.
    void expectSwitchedLive(Started& started, Scheme to, const QString& shotName)
    {
        desktopPrefers(to);
        const QImage& expected = startedDrawing.at(to);
        QImage now;
        const bool same = QTest::qWaitFor([&] { return (now = drawn(started.part)) == expected; }, 10000);
        saveShot(now, shotName);
        EXPECT_TRUE(same) << "switched live to " << schemeName(to) << ": " << difference(now, expected).toStdString();
    }

    DesktopSettingsPortal desktop;
    DesktopColorScheme scheme{desktop.bus.connect(QStringLiteral("app"))};
    std::map<Scheme, QImage> startedDrawing;
};

}  // namespace

TEST_P(LiveAppearanceSwitch, LooksAsStartedInThatAppearance)
{
    const QString name = QString::fromLatin1(GetParam().name);
    for (Scheme s : {Scheme::light, Scheme::dark}) {
        SCOPED_TRACE(std::string("started ") + schemeName(s));
        Started started;
        start(s, started);
        if (HasFatalFailure())
            return;
        startedDrawing[s] = settledDrawing(started.part);
        saveShot(startedDrawing[s], QStringLiteral("%1-started-%2").arg(name, QString::fromLatin1(schemeName(s))));
    }
    // Each way round, and back.
    for (Scheme s : {Scheme::light, Scheme::dark}) {
        const Scheme other = s == Scheme::light ? Scheme::dark : Scheme::light;
        SCOPED_TRACE(std::string("started ") + schemeName(s));
        Started started;
        start(s, started);
        if (HasFatalFailure())
            return;
        expectSwitchedLive(started, other, QStringLiteral("%1-live-%2").arg(name, QString::fromLatin1(schemeName(other))));
        expectSwitchedLive(started, s, QStringLiteral("%1-live-back-%2").arg(name, QString::fromLatin1(schemeName(s))));
    }
}

INSTANTIATE_TEST_SUITE_P(Screens, LiveAppearanceSwitch, ::testing::ValuesIn(kScreens),
                         [](const ::testing::TestParamInfo<ScreenCase>& info) { return std::string(info.param.name); });

// The name on an attachment's chip reads clearly on the chip in both appearances, started that way
// or switched to it.
TEST(AttachmentChip, TheNameStandsOutOnItsChipInBothAppearances)
{
    DesktopSettingsPortal desktop;
    ASSERT_TRUE(desktop.portal.isServing());
    DesktopColorScheme scheme(desktop.bus.connect(QStringLiteral("app")));
    followDesktopColorScheme(scheme);
    const auto prefer = [&](Scheme wanted) {
        const Appearance appearance = wanted == Scheme::dark ? Appearance::dark : Appearance::light;
        return desktop.switchTo(wanted) && QTest::qWaitFor([&] { return currentAppearance() == appearance; }, kWaitMs);
    };
    // The grey levels of the chip's fill (beside the name) and of the name's strongest ink.
    const auto contrast = [](QLabel* name) {
        const QImage chip = drawn(name->parentWidget());
        const QRect text(name->mapTo(name->parentWidget(), QPoint(0, 0)), name->size());
        const int fill = qGray(chip.pixel(text.left() - 1, chip.height() / 2));
        int strongest = 0;
        for (int y = text.top(); y <= text.bottom(); ++y)
            for (int x = text.left(); x <= text.right(); ++x)
                strongest = qMax(strongest, qAbs(qGray(chip.pixel(x, y)) - fill));
        return strongest;
    };
    for (Scheme started : {Scheme::light, Scheme::dark}) {
        SCOPED_TRACE(std::string("started ") + schemeName(started));
        ASSERT_TRUE(prefer(started));
        SignedInProgram program;
        ASSERT_TRUE(QTest::qWaitFor([&] { return program.manager()->isPopoverShown(); }, kWaitMs));
        QWidget* screen = chatWithAttachment(program);
        ASSERT_NE(screen, nullptr);
        auto* name = screen->findChild<QLabel*>(QStringLiteral("attachmentName"));
        saveShot(drawn(name->parentWidget()), QStringLiteral("attachment-chip-%1").arg(QString::fromLatin1(schemeName(started))));
        EXPECT_GT(contrast(name), 120);
        const Scheme other = started == Scheme::light ? Scheme::dark : Scheme::light;
        ASSERT_TRUE(prefer(other));
        EXPECT_TRUE(QTest::qWaitFor([&] { return contrast(name) > 120; }, 10000)) << "switched live: " << contrast(name);
    }
}
