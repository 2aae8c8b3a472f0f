/*
 * Drives a real settings view against a real shortcut manager and judges the results by the
 * shortcut file, the recorded key registrations and the model's current view. Each Screen starts
 * without a shortcut file and, when hot keys are on, with the default keys already registered. A
 * test then changes the shortcuts or clicks in the view and reads back what reached the file, the
 * recorder or the model.
 */
#include "app/AppViewModel.h"
#include "app/ShortcutManager.h"
#include "kit/TopBarButton.h"
#include "platform/GlobalHotKeys.h"
#include "settings/SettingsView.h"

#include "TestEnvironment.h"

#include <QFile>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Records the registrations the hot-key manager asks of the window system.
class RecordingHotKeys : public GlobalHotKeys {
public:
    QList<quint16> registeredKeys;
    int unregisterCalls = 0;
    int registerHotKey(quint32, quint16 key, unsigned) override
    {
        registeredKeys.append(key);
        return 0;
    }
    void unregisterHotKey(quint32) override { ++unregisterCalls; }
};

// Members are built in declaration order and destroyed in reverse: the manager needs keys and path
// first, and the view goes before the model and manager it holds pointers to. The manager's
// unique_ptr owns the recorder, so keys is only a borrowed pointer for reading the counts.
struct Screen {
    RecordingHotKeys* keys = new RecordingHotKeys;
    QString path = TestEnvironment::home() + QStringLiteral("/shortcuts.json");
    ShortcutManager manager{std::unique_ptr<GlobalHotKeys>(keys), path};
    AppViewModel model{nullptr};
    std::unique_ptr<SettingsView> view;

    explicit Screen(bool hotKeysOn, const Shortcuts& start = Shortcuts::defaults())
    {
        // A file left by an earlier Screen at the same path would hide whether this one wrote
        // anything.
        QFile::remove(path);
        manager.isEnabled = hotKeysOn;
        if (hotKeysOn) {  // the defaults are registered, as at start-up
            manager.registerHotKeys();
            // Drops the start-up registrations, so the list holds only what a later change
            // registers.
            keys->registeredKeys.clear();
        }
        model.setCurrentView(ViewType::settings);
        view = std::make_unique<SettingsView>(&model, start, std::nullopt, &manager);
    }
    QByteArray file() const
    {
        QFile f(path);
        // The marker keeps a file that can't be opened apart from an empty one, which reads as an
        // empty array.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<none>");
    }
};

}  // namespace

TEST(SettingsView, AChangedShortcutIsWrittenWholeAndRegisteredOnlyWhileHotKeysAreOn)
{
    struct Case {
        bool hotKeysOn;
        Shortcuts next;
        QList<quint16> expectedKeys;  // registered after the change
    };
    const QList<Case> cases{
        {true, {"⌥S", "⌃K", "⌥W"}, {1, 40, 13}},      // S, K, W
        {true, {"⌥S", "N/A", "⌥W"}, {1, 13}},          // an unassigned key is no longer registered
        {false, {"⌥S", "⌃K", "⌥W"}, {}},               // hot keys off: written, nothing registered
    };
    for (const Case& c : cases) {
        Screen s(c.hotKeysOn);
        s.view->setShortcuts(c.next);
        EXPECT_EQ(s.file(), c.next.encode()) << "the two unchanged defaults are written too";
        EXPECT_EQ(s.keys->registeredKeys, c.expectedKeys);
        // The count follows the old set, not the new: the second case registers two keys but still
        // releases the three defaults.
        EXPECT_EQ(s.keys->unregisterCalls, c.hotKeysOn ? 3 : 0) << "the former set is released first";
        EXPECT_EQ(s.view->shortcuts(), c.next);
    }
}

TEST(SettingsView, TheSameShortcutsAgainWriteNothing)
{
    Screen s(true);
    s.view->setShortcuts(Shortcuts::defaults());
    EXPECT_EQ(s.file(), QByteArray("<none>"));
    EXPECT_TRUE(s.keys->registeredKeys.isEmpty());
}

TEST(SettingsView, HeaderLeadsBackToTheSnipHistoryAndTheSectionsStandInOrder)
{
    Screen s(false);
    s.view->show();
    EXPECT_EQ(s.view->size(), QSize(550, 450));
    const auto titles = s.view->findChildren<QLabel*>();
    EXPECT_TRUE(std::any_of(titles.begin(), titles.end(), [](QLabel* l) { return l->text() == "Settings"; }));
    QStringList order;
    for (QWidget* section : s.view->sections())
        order << section->objectName();
    EXPECT_EQ(order, (QStringList{"profileSection", "shortcutsSection", "modelsSection", "appDataSection", "otherSection"}));

    auto* back = s.view->findChild<TopBarButton*>(QStringLiteral("settingsBack"));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->systemName(), "chevron.left");
    QTest::mouseClick(back, Qt::LeftButton);
    EXPECT_EQ(s.model.currentView(), ViewType::history);
}
