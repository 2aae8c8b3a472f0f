#include "settings/SettingsView.h"
#include "settings/ShortcutRecording.h"
#include "settings/ShortcutsSection.h"

#include "SettingsTestSupport.h"
#include "TestEnvironment.h"
#include "XServer.h"
#include "app/AppViewModel.h"
#include "app/ShortcutManager.h"
#include "kit/AppFont.h"
#include "kit/ElidedLabel.h"
#include "kit/ToggleSwitch.h"
#include "platform/Preferences.h"
#include "platform/X11GlobalHotKeys.h"

#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

// Brings the X11 headers, whose macros clash with the test framework: after it.
#include "XHotKeyClient.h"

using ShortcutRecording::Outcome;

namespace {

QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<none>");
}

// The settings screen over a hot-key manager of the test's own.
struct SettingsScreen {
    QString path;
    ShortcutManager manager;
    AppViewModel model{nullptr};
    std::unique_ptr<SettingsView> view;

    SettingsScreen(std::unique_ptr<GlobalHotKeys> keys, const QString& file, const Shortcuts& start = Shortcuts::defaults())
        : path(file), manager(std::move(keys), file)
    {
        model.setCurrentView(ViewType::settings);
        view = std::make_unique<SettingsView>(&model, start, std::nullopt, &manager);
        view->show();
    }
    ShortcutsSection* section() const { return static_cast<ShortcutsSection*>(view->sections().at(1)); }
    ShortcutRow* row(int i) const { return section()->rows().at(i); }
    // Records one key press on row `i` as a user would: click, then the keys.
    void record(int i, int key, Qt::KeyboardModifiers modifiers)
    {
        QTest::mouseClick(row(i)->button(), Qt::LeftButton, {}, row(i)->button()->rect().center());
        ASSERT_TRUE(row(i)->isRecording());
        QTest::keyClick(view.get(), Qt::Key(key), modifiers);
        QTest::qWait(0);
        QCoreApplication::processEvents();
    }
};

class NoHotKeys : public GlobalHotKeys {
public:
    int registerHotKey(quint32, quint16, unsigned) override { return 0; }
    void unregisterHotKey(quint32) override {}
};

// Hot keys whose service the test sets, as a portal's answer would.
class ServiceHotKeys : public NoHotKeys {
public:
    Service service() const override { return service_; }
    void setService(Service service)
    {
        service_ = service;
        emit serviceChanged();
    }

private:
    Service service_ = Service::grabbed;
};

}  // namespace

TEST(ShortcutRecording, KeyPressesBecomeShortcutTexts)
{
    const auto ctrl = Qt::ControlModifier, alt = Qt::AltModifier, shift = Qt::ShiftModifier, super = Qt::MetaModifier;
    const struct {
        int key;
        Qt::KeyboardModifiers modifiers;
        Outcome outcome;
        const char* stored;
        const char* shown;
    } cases[] = {
        {Qt::Key_L, alt, Outcome::recorded, "⌥L", "Alt+L"},
        {Qt::Key_K, ctrl | shift, Outcome::recorded, "⌃⇧K", "Ctrl+Shift+K"},
        {Qt::Key_K, super | alt | ctrl, Outcome::recorded, "⌃⌥⌘K", "Ctrl+Alt+Super+K"},  // fixed order
        {Qt::Key_K, ctrl | alt | shift | super | Qt::KeypadModifier, Outcome::recorded, "⌃⌥⇧⌘K", "Ctrl+Alt+Shift+Super+K"},

        {Qt::Key_Escape, {}, Outcome::unassigned, "N/A", "N/A"},
        {Qt::Key_Escape, alt, Outcome::unassigned, "N/A", "N/A"},
        {Qt::Key_Backspace, {}, Outcome::unassigned, "N/A", "N/A"},
        {Qt::Key_K, {}, Outcome::refused, "", ""},      // would take K from every application
        {Qt::Key_K, shift, Outcome::refused, "", ""},   // ... or its capital
        {Qt::Key_K, Qt::KeypadModifier, Outcome::refused, "", ""},
        {Qt::Key_Alt, alt, Outcome::ignored, "", ""},   // a modifier alone
        {Qt::Key_Control, ctrl, Outcome::ignored, "", ""},
        {Qt::Key_Super_L, super, Outcome::ignored, "", ""},
        {Qt::Key_F5, ctrl, Outcome::ignored, "", ""},   // no character
        {Qt::Key_Left, alt, Outcome::ignored, "", ""},
        {Qt::Key_Tab, ctrl, Outcome::ignored, "", ""},
    };
    for (const auto& c : cases) {
        const ShortcutRecording::Result result = ShortcutRecording::translate(c.key, c.modifiers);
        EXPECT_EQ(result.outcome, c.outcome) << c.stored << " key " << c.key;
        EXPECT_EQ(result.text, QString::fromUtf8(c.stored)) << c.key;
        if (c.outcome == Outcome::recorded || c.outcome == Outcome::unassigned) {
            EXPECT_EQ(ShortcutText::displayText(result.text), QString::fromUtf8(c.shown)) << c.stored;
        }
    }
    EXPECT_EQ(ShortcutText::displayText(QStringLiteral("⌘")), QStringLiteral("Super"));

    // Refused, with the reason the user reads: keys the hot-key manager cannot grab, and keys
    // without Ctrl, Alt or Super.
    const char* unmappable = " can't be a shortcut: use Ctrl, Alt or Super with a letter from A to Z";
    const char* bare = " alone can't be a shortcut: add Ctrl, Alt or Super";
    const struct {
        int key;
        Qt::KeyboardModifiers modifiers;
        const char* shown;
        bool unmappable;  // else bare
    } refused[] = {
        {Qt::Key_1, alt, "Alt+1", true},
        {Qt::Key_Space, ctrl, "Ctrl+Space", true},
        {Qt::Key_Adiaeresis, alt, "Alt+Ä", true},
        {Qt::Key_Exclam, ctrl | shift, "Ctrl+Shift+!", true},
        {0x0424, alt, "Alt+Ф", true},          // a letter of a Cyrillic layout
        {0x0444, ctrl | alt, "Ctrl+Alt+Ф", true},
        {Qt::Key_ssharp, alt, "Alt+SS", true}, // upper-cases to "SS", which is no key S
        {Qt::Key_K, {}, "K", false},
        {Qt::Key_K, shift, "Shift+K", false},
        {Qt::Key_1, {}, "1", false},
    };
    for (const auto& c : refused) {
        const ShortcutRecording::Result result = ShortcutRecording::translate(c.key, c.modifiers);
        EXPECT_EQ(result.outcome, Outcome::refused) << c.shown;
        EXPECT_EQ(result.text, QString()) << c.shown;
        EXPECT_EQ(result.reason, QString::fromUtf8(c.shown) + QString::fromUtf8(c.unmappable ? unmappable : bare));
    }
    EXPECT_EQ(ShortcutText::displayText(QStringLiteral("⌥S")), QStringLiteral("Alt+S"));
}

// Recording through the screen: the row shows the new combination, the file holds it with the
// other two as the file had them; Escape unassigns; a bare key is refused and the row goes on
// recording; a second click ends recording unchanged.
TEST(ShortcutsSection, RecordedCombinationIsShownAndWrittenWithTheOtherTwoFromTheFile)
{
    const QString path = TestEnvironment::home() + QStringLiteral("/shortcuts.json");
    QFile::remove(path);
    SettingsScreen s(std::make_unique<NoHotKeys>(), path);
    EXPECT_EQ(s.row(1)->button()->shownText(), QStringLiteral("Alt+A"));

    s.record(2, Qt::Key_L, Qt::AltModifier);  // "New Chat", no file yet: the defaults for the others
    QTRY_VERIFY(!s.row(2)->isRecording());
    EXPECT_EQ(readFile(path), QByteArray(R"({"orbiquell":"⌥S","latex":"⌥A","newChat":"⌥L"})"));
    EXPECT_EQ(s.row(2)->button()->shownText(), QStringLiteral("Alt+L"));
    EXPECT_EQ(s.view->shortcuts(), (Shortcuts{"⌥S", "⌥A", "⌥L"}));

    s.record(1, Qt::Key_K, Qt::KeyboardModifiers(Qt::ControlModifier | Qt::ShiftModifier));
    QTRY_VERIFY(!s.row(1)->isRecording());
    EXPECT_EQ(readFile(path), QByteArray(R"({"orbiquell":"⌥S","latex":"⌃⇧K","newChat":"⌥L"})"));
    EXPECT_EQ(s.row(1)->button()->shownText(), QStringLiteral("Ctrl+Shift+K"));

    s.record(0, Qt::Key_K, Qt::NoModifier);
    QTest::qWait(50);
    EXPECT_TRUE(s.row(0)->isRecording()) << "a bare key is not taken";
    EXPECT_EQ(s.view->shortcuts().orbiquell, QStringLiteral("⌥S"));
    QLabel* refusal = s.section()->refusalLabel();
    EXPECT_TRUE(refusal->isVisibleTo(s.view.get()));
    EXPECT_EQ(refusal->text(), QStringLiteral("K alone can't be a shortcut: add Ctrl, Alt or Super"));
    QTest::keyClick(s.view.get(), Qt::Key_1, Qt::AltModifier);  // no hot key can be made of it
    QTRY_COMPARE(refusal->text(),
                 QStringLiteral("Alt+1 can't be a shortcut: use Ctrl, Alt or Super with a letter from A to Z"));
    EXPECT_TRUE(s.row(0)->isRecording());
    EXPECT_EQ(readFile(path), QByteArray(R"({"orbiquell":"⌥S","latex":"⌃⇧K","newChat":"⌥L"})"));
    QTest::keyClick(s.view.get(), Qt::Key_Escape);
    QTRY_VERIFY(!s.row(0)->isRecording());
    EXPECT_EQ(s.row(0)->button()->shownText(), QStringLiteral("N/A"));
    EXPECT_EQ(readFile(path), QByteArray(R"({"orbiquell":"N/A","latex":"⌃⇧K","newChat":"⌥L"})"));
    EXPECT_FALSE(refusal->isVisibleTo(s.view.get())) << "the reason goes with the recording";

    // Starting a second row stops the first; clicking the recording row again ends it unchanged.
    QTest::mouseClick(s.row(0)->button(), Qt::LeftButton, {}, s.row(0)->button()->rect().center());
    QTest::mouseClick(s.row(2)->button(), Qt::LeftButton, {}, s.row(2)->button()->rect().center());
    EXPECT_FALSE(s.row(0)->isRecording());
    EXPECT_TRUE(s.row(2)->isRecording());
    EXPECT_EQ(s.row(2)->button()->shownText(), QStringLiteral("Recording"));
    QTRY_COMPARE_WITH_TIMEOUT(s.row(2)->button()->shownText(), QStringLiteral("Recording."), 5000);
    QTest::mouseClick(s.row(2)->button(), Qt::LeftButton, {}, s.row(2)->button()->rect().center());
    EXPECT_FALSE(s.row(2)->isRecording());
    EXPECT_EQ(s.row(2)->button()->shownText(), QStringLiteral("Alt+L"));
    EXPECT_EQ(s.view->activeRecordingShortcut(), std::nullopt);
}

// The key box shows every combination the recorder takes whole, the longest (all four
// modifiers) too: the ink of the drawn text spans the whole text, not a shortened one.
TEST(ShortcutsSection, EveryRecordedCombinationIsShownWhole)
{
    struct Case {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        const char* shown;
    };
    const Case cases[] = {
        {Qt::Key_K, Qt::ControlModifier | Qt::ShiftModifier, "Ctrl+Shift+K"},
        {Qt::Key_W, Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier | Qt::MetaModifier, "Ctrl+Alt+Shift+Super+W"},
        {Qt::Key_M, Qt::AltModifier | Qt::MetaModifier, "Alt+Super+M"},
    };
    SettingsScreen s(std::make_unique<NoHotKeys>(), TestEnvironment::home() + QStringLiteral("/shortcuts.json"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        s.record(2, c.key, c.modifiers);
        QTRY_VERIFY(!s.row(2)->isRecording());
        ShortcutButton* button = s.row(2)->button();
        ASSERT_EQ(button->shownText(), QString::fromUtf8(c.shown));
        const QImage shot = button->grab().toImage();
        const qreal ratio = shot.devicePixelRatio();
        const int middle = shot.height() / 2;
        const QRgb card = shot.pixel(shot.width() / 2, 2);  // above the text, inside the box
        int first = -1, last = -1;
        for (int x = 0; x < shot.width(); ++x)
            for (int y = middle - int(5 * ratio); y <= middle + int(5 * ratio); ++y)
                if (qAbs(qGray(shot.pixel(x, y)) - qGray(card)) > 80) {
                    if (first < 0)
                        first = x;
                    last = x;
                    break;
                }
        ASSERT_GE(first, 0) << "no text drawn";
        const int advance = QFontMetrics(appFont(12)).horizontalAdvance(QString::fromUtf8(c.shown));
        EXPECT_GE((last - first + 1) / ratio, advance * 0.9) << "the drawn text is shorter than the whole text";
        EXPECT_GT(first, 0) << "the text runs out of the button";
        EXPECT_LT(last, shot.width() - 1) << "the text runs out of the button";
    }
    EXPECT_EQ(s.view->shortcuts().newChat, QStringLiteral("⌥⌘M"));
}

// A file that cannot be written leaves the row and the screen on the combination they had.
TEST(ShortcutsSection, AShortcutTheFileDidNotTakeIsNotShownAsSaved)
{
    const QString path = TestEnvironment::home() + QStringLiteral("/no such folder/shortcuts.json");
    SettingsScreen s(std::make_unique<NoHotKeys>(), path);
    s.record(1, Qt::Key_L, Qt::AltModifier);
    QTRY_VERIFY(!s.row(1)->isRecording());
    EXPECT_EQ(s.row(1)->button()->shownText(), QStringLiteral("Alt+A"));
    EXPECT_EQ(s.view->shortcuts(), Shortcuts::defaults());
    EXPECT_FALSE(QFile::exists(path));
}


// With real X11 hot keys: after recording, the new combination runs the action and the old one
// no longer does; switched off, none does; switched on again, the file's set is back.
TEST(ShortcutsSection, RecordingRegistersTheNewHotKeyInPlaceOfTheOld)
{
    XServer x;
    ASSERT_TRUE(x.isRunning());
    XHotKeyClient client(x);
    ASSERT_TRUE(client.display);
    auto* keys = new X11GlobalHotKeys(client.connection, client.display);
    const QString path = TestEnvironment::home() + QStringLiteral("/shortcuts.json");
    QFile::remove(path);
    SettingsScreen s(std::unique_ptr<GlobalHotKeys>(keys), path);
    int latexRuns = 0;
    s.manager.latexAction = [&latexRuns] { ++latexRuns; };
    s.manager.isLoggedInCheck = [] { return true; };
    s.manager.isEnabled = true;
    s.manager.registerHotKeys();

    auto press = [&](const char* combination) {
        latexRuns = 0;
        EXPECT_EQ(x.run(QStringLiteral("xdotool"), {QStringLiteral("key"), QString::fromLatin1(combination)}), 0);
        client.pump(*keys, 1500);
        return latexRuns;
    };
    ASSERT_EQ(press("alt+a"), 1);

    s.record(1, Qt::Key_K, Qt::KeyboardModifiers(Qt::ControlModifier | Qt::ShiftModifier));
    QTRY_VERIFY(!s.row(1)->isRecording());
    EXPECT_EQ(press("ctrl+shift+k"), 1);
    EXPECT_EQ(press("alt+a"), 0);

    s.section()->enabledSwitch()->click();
    EXPECT_FALSE(s.section()->enabledSwitch()->isOn());
    EXPECT_FALSE(s.row(1)->isEnabled());
    EXPECT_FALSE(Preferences::shared().boolValue(QString::fromLatin1(PrefKey::shortcutsEnabled), true));
    EXPECT_EQ(press("ctrl+shift+k"), 0);

    s.section()->enabledSwitch()->click();
    EXPECT_TRUE(s.row(1)->isEnabled());
    EXPECT_EQ(press("ctrl+shift+k"), 1);
}

// A hot key another program holds does not fire, and the section says so: one recorded while it
// is taken, and one that a keyboard layout change moved onto a key another program holds (AZERTY
// types "a" on the key where US types "q"). The message goes once the key is the app's again.
TEST(ShortcutsSection, SaysWhichHotKeysAnotherProgramHasTaken)
{
    XServer x;
    ASSERT_TRUE(x.isRunning());
    ASSERT_EQ(x.run(QStringLiteral("setxkbmap"), {QStringLiteral("-layout"), QStringLiteral("us")}), 0);
    XHotKeyClient other(x);
    XHotKeyClient client(x);
    ASSERT_TRUE(other.display && client.display);
    // The other program holds Alt on the US Q key and Ctrl+Shift+K; its events are never read,
    // so its grabs stay where they are.
    X11GlobalHotKeys theirs(other.connection, other.display);
    ASSERT_EQ(theirs.registerHotKey(1, 12, GlobalHotKeys::Alt), 0);  // US Q
    ASSERT_EQ(theirs.registerHotKey(2, 40, GlobalHotKeys::Control | GlobalHotKeys::Shift), 0);  // K
    xcb_flush(other.connection);

    auto* keys = new X11GlobalHotKeys(client.connection, client.display);
    const QString path = TestEnvironment::home() + QStringLiteral("/shortcuts.json");
    QFile::remove(path);
    SettingsScreen s(std::unique_ptr<GlobalHotKeys>(keys), path);
    s.manager.isEnabled = true;
    s.manager.registerHotKeys();
    QLabel* message = s.section()->refusalLabel();
    EXPECT_FALSE(message->isVisibleTo(s.view.get()));

    s.record(2, Qt::Key_K, Qt::KeyboardModifiers(Qt::ControlModifier | Qt::ShiftModifier));
    QTRY_VERIFY(!s.row(2)->isRecording());
    EXPECT_EQ(s.row(2)->button()->shownText(), QStringLiteral("Ctrl+Shift+K")) << "recorded all the same";
    EXPECT_TRUE(message->isVisibleTo(s.view.get()));
    EXPECT_EQ(message->text(), QStringLiteral("Ctrl+Shift+K is taken by another program, so New Chat does not work: "
                                              "record another shortcut"));

    const QString latexTaken = QStringLiteral("Alt+A is taken by another program, so 2LaTeX does not work: record another shortcut");
    ASSERT_EQ(x.run(QStringLiteral("setxkbmap"), {QStringLiteral("-layout"), QStringLiteral("fr")}), 0);
    ASSERT_TRUE(client.pumpUntil(*keys, [&] { return message->text().contains(latexTaken); })) << message->text().toStdString();
    EXPECT_TRUE(message->isVisibleTo(s.view.get()));

    ASSERT_EQ(x.run(QStringLiteral("setxkbmap"), {QStringLiteral("-layout"), QStringLiteral("us")}), 0);
    ASSERT_TRUE(client.pumpUntil(*keys, [&] { return !message->text().contains(latexTaken); })) << message->text().toStdString();
    s.record(2, Qt::Key_L, Qt::AltModifier);
    QTRY_VERIFY(!s.row(2)->isRecording());
    EXPECT_FALSE(message->isVisibleTo(s.view.get())) << message->text().toStdString();

    // Switched off, no hot key is meant to fire: nothing is said.
    s.record(2, Qt::Key_K, Qt::KeyboardModifiers(Qt::ControlModifier | Qt::ShiftModifier));
    QTRY_VERIFY(message->isVisibleTo(s.view.get()));
    s.section()->enabledSwitch()->click();
    EXPECT_FALSE(message->isVisibleTo(s.view.get()));
}

// The hints show while the pointer is over a shortcut button and go 1 s after it leaves.
TEST(ShortcutsSection, HintsFollowThePointerOverTheButtons)
{
    SettingsScreen s(std::make_unique<NoHotKeys>(), TestEnvironment::home() + QStringLiteral("/shortcuts.json"));
    QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
    QCoreApplication::sendEvent(s.row(0)->button(), &enter);
    EXPECT_TRUE(s.section()->isAnyDescriptionVisible());
    EXPECT_TRUE(s.row(0)->descriptionLabel()->isVisibleTo(s.row(0)));
    // One line, shortened to the room the row has, the whole of it in the tooltip.
    EXPECT_EQ(static_cast<ElidedLabel*>(s.row(0)->descriptionLabel())->fullText(),
              QStringLiteral("Take a screenshot and attach it to a new chat as an image"));
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(s.row(0)->button(), &leave);
    EXPECT_FALSE(s.row(0)->descriptionLabel()->isVisibleTo(s.row(0)));
    EXPECT_TRUE(s.section()->isAnyDescriptionVisible());
    QTRY_VERIFY_WITH_TIMEOUT(!s.section()->isAnyDescriptionVisible(), 5000);
}

// Where the desktop binds the keys, the section says it confirms or changes them; where it offers
// no shortcut service, the section names the commands to bind; where the app grabs the keys, it
// says nothing of either. The note follows the service once it becomes known.
TEST(ShortcutsSection, SaysWhoseKeysTheyAreInThisSession)
{
    auto* keys = new ServiceHotKeys;
    SettingsScreen s(std::unique_ptr<GlobalHotKeys>(keys), TestEnvironment::dataHome() + QStringLiteral("/shortcuts.json"));
    QLabel* note = s.section()->desktopNoteLabel();
    EXPECT_FALSE(note->isVisible());

    keys->setService(GlobalHotKeys::Service::none);
    EXPECT_TRUE(note->isVisible());
    EXPECT_TRUE(note->text().contains(QStringLiteral("\"orbiquell --snip\"")));
    EXPECT_TRUE(note->text().contains(QStringLiteral("\"orbiquell --new-chat\"")));

    keys->setService(GlobalHotKeys::Service::desktopShortcuts);
    EXPECT_TRUE(note->isVisible());
    EXPECT_TRUE(note->text().startsWith(QStringLiteral("Your desktop confirms or changes these keys")));
}
