#include "app/Shortcuts.h"
#include "app/ShortcutManager.h"
#include "platform/GlobalHotKeys.h"

#include "TestEnvironment.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace ShortcutText;

struct ParseCase {
    const char* text;
    std::uint16_t keyCode;
    std::uint32_t modifiers;
};

TEST(ShortcutText, ParsesModifierSymbolsAndTheLastLetterRun)
{
    const ParseCase cases[] = {
        {"⌥S", 1, optionKey},
        {"⌥A", 0, optionKey},
        {"⌥W", 13, optionKey},
        {"⌥s", 1, optionKey},                                  // lower case is accepted
        {"⌃⇧K", 40, controlKey | shiftKey},
        {"⇧⌃K", 40, controlKey | shiftKey},                    // order carries no meaning
        {"⌃⌥⇧⌘K", 40, 0x1B00},                                  // all four
        {"⌥⌥Q", 12, optionKey},                                 // a symbol counts once
        {"⌥AB", 0, optionKey},                                  // first letter of the last run
        {"A⌥B", 11, optionKey},                                 // the last run wins
        {"n/a", 0, 0},                                          // not the marker: bare A
        {"Z", 6, 0},                                            // no symbols: the bare key
        {"⌥1", noKey, 0},                                       // digits only separate
        {"⌥", noKey, 0},
        {"", noKey, 0},
        {"⌥A1", noKey, 0},                                      // a trailing separator empties the last piece
        {"⌘é", noKey, cmdKey},                                   // a letter outside the table keeps the modifiers
        {"⌘e\u0301", noKey, cmdKey},                             // a letter with its mark is one character
        {"⌥ßx", 1, optionKey},                                  // ß upper-cases to "SS"
    };
    for (const ParseCase& c : cases) {
        const Parsed parsed = parseShortcut(QString::fromUtf8(c.text));
        EXPECT_EQ(parsed.keyCode, c.keyCode) << c.text;
        EXPECT_EQ(parsed.modifiers, c.modifiers) << c.text;
    }
}

TEST(ShortcutText, KeyTableHoldsAnsiPositions)
{
    const struct {
        const char* key;
        std::uint16_t code;
    } cases[] = {
        {"A", 0}, {"S", 1}, {"Q", 12}, {"W", 13}, {"Z", 6}, {"0", 29}, {"9", 25}, {"=", 24}, {"-", 27},
        {"]", 30}, {"[", 33}, {"'", 39}, {";", 41}, {"\\", 42}, {",", 43}, {"/", 44}, {".", 47}, {"`", 50},
        {"TAB", 48}, {"SPACE", 49}, {"DELETE", 51}, {"RETURN", 36}, {"ESCAPE", 53},
        {"a", noKey}, {"F1", noKey}, {"", noKey},
    };
    for (const auto& c : cases)
        EXPECT_EQ(keyCode(QString::fromUtf8(c.key)), c.code) << c.key;
}

TEST(ShortcutText, FourCharCodeIsBigEndianAndSpacePadded)
{
    EXPECT_EQ(fourCharCode(QStringLiteral("ORBQ")), 0x4F524251u);
    EXPECT_EQ(fourCharCode(QStringLiteral("AB")), 0x41422020u);
    EXPECT_EQ(fourCharCode(QStringLiteral("ORBQUELL")), 0x4F524251u);
    EXPECT_EQ(fourCharCode(QString()), 0x20202020u);
}

namespace {

QByteArray paddedTo(const QByteArray& json, qint64 size)
{
    return json + QByteArray(size - json.size(), ' ');
}

}  // namespace

TEST(Shortcuts, FileNeedsAllThreeMembersElseDefaults)
{
    const QString path = TestEnvironment::home() + QStringLiteral("/shortcuts.json");
    const struct {
        QByteArray content;
        Shortcuts expected;
    } cases[] = {
        {R"({"orbiquell":"⌃K","latex":"N/A","newChat":"⌘N"})", {"⌃K", "N/A", "⌘N"}},
        {R"({"newChat":"⌘N", "latex" : "⌥L","orbiquell":"⌃K"})", {"⌃K", "⌥L", "⌘N"}},
        {R"({"orbiquell":"⌃K","latex":"⌥L"})", Shortcuts::defaults()},
        {R"({"orbiquell":"⌃K","latex":"⌥L","newChat":5})", Shortcuts::defaults()},
        {"not json", Shortcuts::defaults()},
        {"[]", Shortcuts::defaults()},
        // A valid file padded to the bound is read; one byte more and it is not read at all.
        {paddedTo(R"({"orbiquell":"⌃K","latex":"N/A","newChat":"⌘N"})", Shortcuts::maxFileBytes), {"⌃K", "N/A", "⌘N"}},
        {paddedTo(R"({"orbiquell":"⌃K","latex":"N/A","newChat":"⌘N"})", Shortcuts::maxFileBytes + 1),
         Shortcuts::defaults()},
    };
    for (const auto& c : cases) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(c.content);
        file.close();
        EXPECT_EQ(Shortcuts::load(path), c.expected) << c.content.constData();
    }
    QFile::remove(path);
    EXPECT_EQ(Shortcuts::load(path), Shortcuts::defaults());
    EXPECT_EQ(Shortcuts::defaults(), (Shortcuts{"⌥S", "⌥A", "⌥W"}));
}

// Nothing but a regular file is read: a FIFO (no writer will ever come) or a folder in the
// file's place gives the defaults at once instead of holding up the caller.
TEST(Shortcuts, SpecialFileInItsPlaceGivesTheDefaultsAtOnce)
{
    const QString path = TestEnvironment::home() + QStringLiteral("/shortcuts.json");
    ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    EXPECT_EQ(Shortcuts::load(path), Shortcuts::defaults());
    ASSERT_TRUE(QFile::remove(path));
    ASSERT_TRUE(QDir().mkdir(path));
    EXPECT_EQ(Shortcuts::load(path), Shortcuts::defaults());
}

TEST(Shortcuts, WritesCompactJsonInFieldOrder)
{
    const Shortcuts s{"⌃⌥K", "N/A", "⌘\"W"};
    EXPECT_EQ(s.encode(), QByteArray(R"({"orbiquell":"⌃⌥K","latex":"N/A","newChat":"⌘\"W"})"));
    const QString path = TestEnvironment::home() + QStringLiteral("/s.json");
    ASSERT_TRUE(s.save(path));
    EXPECT_EQ(Shortcuts::load(path), s);
}

// Records what the manager asks of the window system; refuses the keys it is told to.
class RecordingHotKeys : public GlobalHotKeys {
public:
    struct Call {
        quint32 id;
        quint16 key;
        unsigned modifiers;
    };
    QList<Call> registered;
    QList<quint32> unregistered;
    QList<quint16> refused;
    int registerHotKey(quint32 id, quint16 key, unsigned modifiers) override
    {
        registered.append({id, key, modifiers});
        return refused.contains(key) ? 10 : 0;
    }
    void unregisterHotKey(quint32 id) override { unregistered.append(id); }
};

struct ManagerFixture {
    RecordingHotKeys* keys = new RecordingHotKeys;
    QString path = TestEnvironment::home() + QStringLiteral("/shortcuts.json");
    ShortcutManager manager{std::unique_ptr<GlobalHotKeys>(keys), path};
    QStringList ran;
    bool loggedIn = true;
    ManagerFixture()
    {
        QFile::remove(path);
        manager.orbiquellAction = [this] { ran << QStringLiteral("orbiquell"); };
        manager.latexAction = [this] { ran << QStringLiteral("latex"); };
        manager.newChatAction = [this] { ran << QStringLiteral("newChat"); };
        manager.isLoggedInCheck = [this] { return loggedIn; };
    }
    void write(const Shortcuts& s) { ASSERT_TRUE(s.save(path)); }
};

TEST(ShortcutManager, NumbersRegistrationsInOrderAndSkipsUnassigned)
{
    ManagerFixture f;
    f.manager.registerHotKeys();  // no file: the defaults
    ASSERT_EQ(f.keys->registered.size(), 3);
    EXPECT_EQ(f.manager.hotKeyIDs(), (QMap<quint32, QString>{{1, "orbiquell"}, {2, "latex"}, {3, "newChat"}}));
    EXPECT_EQ(f.keys->registered[0].key, 1);  // S
    EXPECT_EQ(f.keys->registered[0].modifiers, unsigned(GlobalHotKeys::Alt));
    EXPECT_EQ(f.keys->registered[1].key, 0);  // A
    EXPECT_EQ(f.keys->registered[2].key, 13);  // W
    EXPECT_EQ(f.manager.nextHotKeyID(), 4u);
    EXPECT_EQ(ShortcutManager::signature(), 0x4F524251u);

    f.manager.unregisterHotKeys();
    EXPECT_EQ(f.keys->unregistered, (QList<quint32>{1, 2, 3}));
    EXPECT_TRUE(f.manager.hotKeyIDs().isEmpty());
    EXPECT_EQ(f.manager.nextHotKeyID(), 1u);
    EXPECT_FALSE(f.manager.latexHotKeyRef);

    // An unassigned key takes no id; one without a usable letter neither.
    f.write({"⌃⌥⇧⌘K", "N/A", "⌥1"});
    f.manager.registerHotKeys();
    EXPECT_EQ(f.manager.hotKeyIDs(), (QMap<quint32, QString>{{1, "orbiquell"}}));
    EXPECT_EQ(f.keys->registered.last().modifiers,
              unsigned(GlobalHotKeys::Control | GlobalHotKeys::Alt | GlobalHotKeys::Shift | GlobalHotKeys::Super));
    f.manager.unregisterHotKeys();
    f.write({"⌥S", "N/A", "⌥W"});
    f.manager.registerHotKeys();
    EXPECT_EQ(f.manager.hotKeyIDs(), (QMap<quint32, QString>{{1, "orbiquell"}, {2, "newChat"}}));
    f.manager.handleHotKey(2);
    EXPECT_EQ(f.ran, QStringList{"newChat"});
}

TEST(ShortcutManager, RunsActionsOnlyWhenSignedInAndKnown)
{
    ManagerFixture f;
    f.manager.registerHotKeys();
    f.manager.handleHotKey(1);
    f.manager.handleHotKey(2);
    f.manager.handleHotKey(3);
    f.manager.handleHotKey(9);  // not in the map
    EXPECT_EQ(f.ran, (QStringList{"orbiquell", "latex", "newChat"}));

    f.ran.clear();
    f.loggedIn = false;
    f.manager.handleHotKey(2);
    f.manager.isLoggedInCheck = nullptr;
    f.manager.handleHotKey(2);
    EXPECT_TRUE(f.ran.isEmpty());

    f.manager.isLoggedInCheck = [] { return true; };
    f.manager.latexAction = nullptr;
    f.manager.handleHotKey(2);
    EXPECT_TRUE(f.ran.isEmpty());
}

TEST(ShortcutManager, RefusedKeyStaysDeadAndTheOthersWork)
{
    ManagerFixture f;
    f.keys->refused = {0};  // A, the LaTeX key, is held by someone else
    f.manager.registerHotKeys();
    EXPECT_TRUE(f.manager.orbiquellHotKeyRef);
    EXPECT_FALSE(f.manager.latexHotKeyRef);
    EXPECT_TRUE(f.manager.newChatHotKeyRef);
    // The id stays recorded without effect, so the numbering is unchanged.
    EXPECT_EQ(f.manager.hotKeyIDs().value(2), QStringLiteral("latex"));
    EXPECT_EQ(*f.manager.newChatHotKeyRef, 3u);
    f.manager.unregisterHotKeys();
    EXPECT_EQ(f.keys->unregistered, (QList<quint32>{1, 3}));
}
