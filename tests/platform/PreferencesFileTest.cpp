// The preferences file at its edges: a disk that fills up, values the file cannot hold, a file
// that is not a regular file or is far too large, and the files a write leaves behind.
#include "FullDisk.h"
#include "TestEnvironment.h"

#include "platform/NotificationCenter.h"
#include "platform/Preferences.h"
#include "platform/WholeFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QStringList hiddenLeftovers(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot).filter(QRegularExpression("^\\."));
}

}  // namespace

TEST(Preferences, AChangeOnAFullDiskLeavesTheFileAsItWas)
{
    struct Case {
        const char* disk;
        rlim_t room;  // how large a file may grow
    };
    for (const Case& c : {Case{"room for part of the file", 4096}, Case{"no room at all", 0}}) {
        SCOPED_TRACE(c.disk);
        Preferences& prefs = Preferences::shared();
        const QString path = Preferences::filePath();
        QFile::remove(path);
        prefs.reloadForTesting();
        // Seven preferences, one of them a large cached catalogue: over 6 KB in all.
        prefs.setValue(PrefKey::useLocalOCR, true);
        prefs.setValue(PrefKey::localOCRMode, QStringLiteral("mixed"));
        prefs.setValue(PrefKey::useLocalLLM, false);
        prefs.setValue(PrefKey::selectedModel, QStringLiteral("llama3:8b"));
        prefs.setValue(PrefKey::chatWindowSizeLarge, true);
        prefs.setValue(PrefKey::cachedAvailableModels, QByteArray(6000, 'm'));
        prefs.setValue(PrefKey::localSnipCount, 4);
        const QByteArray before = fileBytes(path);
        ASSERT_GT(before.size(), 6000);

        {
            FullDisk full(c.room);
            prefs.setValue(PrefKey::localSnipCount, 5);
            EXPECT_FALSE(prefs.sync());
        }
        EXPECT_EQ(fileBytes(path), before);
        EXPECT_EQ(prefs.intValue(PrefKey::localSnipCount), 5);  // kept, to be written later
        EXPECT_TRUE(hiddenLeftovers(QFileInfo(path).absolutePath()).isEmpty())
            << hiddenLeftovers(QFileInfo(path).absolutePath()).join(' ').toStdString();

        // Room again: the next write has everything.
        EXPECT_TRUE(prefs.sync());
        prefs.reloadForTesting();
        EXPECT_TRUE(prefs.boolValue(PrefKey::useLocalOCR));
        EXPECT_EQ(prefs.stringValue(PrefKey::localOCRMode), QStringLiteral("mixed"));
        EXPECT_FALSE(prefs.boolValue(PrefKey::useLocalLLM, true));
        EXPECT_EQ(prefs.stringValue(PrefKey::selectedModel), QStringLiteral("llama3:8b"));
        EXPECT_TRUE(prefs.boolValue(PrefKey::chatWindowSizeLarge));
        EXPECT_EQ(prefs.dataValue(PrefKey::cachedAvailableModels), QByteArray(6000, 'm'));
        EXPECT_EQ(prefs.intValue(PrefKey::localSnipCount), 5);
    }
}

namespace {

void writeConf(const QByteArray& bytes)
{
    const QString path = Preferences::filePath();
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// Reads the preferences as a fresh start would, waiting at most a while for it.
bool startsWithin(std::chrono::seconds limit)
{
    Preferences::shared().reloadForTesting();
    auto read = std::async(std::launch::async, [] { return Preferences::shared().contains(PrefKey::useLocalOCR); });
    if (read.wait_for(limit) == std::future_status::ready)
        return true;
    // Blocked on a FIFO: open its other end so the read ends and the test can report.
    const int fd = ::open(QFile::encodeName(Preferences::filePath()).constData(), O_RDWR | O_NONBLOCK);
    if (fd >= 0)
        ::close(fd);
    read.wait();
    return false;
}

}  // namespace

// One key or value the file cannot hold never holds up the rest: it is dropped where it comes
// in (read from the file, or set), and every later change is written.
TEST(Preferences, AValueTheFileCannotHoldIsDroppedAndTheRestIsWritten)
{
    QByteArray noise(100 * 1024, Qt::Uninitialized);
    QRandomGenerator random(39);
    for (char& c : noise)
        c = char(random.bounded(256));
    const QString loneSurrogate(QChar(0xD800));
    struct Case {
        const char* what;
        QByteArray fileTail;  // after a good line in the file
        std::optional<std::pair<QString, QVariant>> set;  // a value set before the good ones
    };
    const Case cases[] = {
        {"a line without a key", "=oops\n", {}},
        {"a key of spaces", "  = 1\n", {}},
        {"100 kB of random bytes", noise, {}},
        {"a value holding a broken character", "selectedModel=\\xd800\n", {}},
        {"a model name with a lone surrogate", "", std::pair<QString, QVariant>{PrefKey::selectedModel, loneSurrogate}},
        {"an empty key", "", std::pair<QString, QVariant>{QString(), 1}},
    };
    Preferences& prefs = Preferences::shared();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeConf("[General]\nlocalOCRMode=mixed\n" + c.fileTail);
        prefs.reloadForTesting();
        EXPECT_EQ(prefs.stringValue(PrefKey::localOCRMode), QStringLiteral("mixed"));
        if (c.set)
            prefs.setValue(c.set->first, c.set->second);
        prefs.setValue(PrefKey::useLocalLLM, true);
        prefs.setValue(PrefKey::localSnipCount, 3);
        EXPECT_TRUE(prefs.sync());

        prefs.reloadForTesting();
        EXPECT_EQ(prefs.stringValue(PrefKey::localOCRMode), QStringLiteral("mixed"));
        EXPECT_TRUE(prefs.boolValue(PrefKey::useLocalLLM));
        EXPECT_EQ(prefs.intValue(PrefKey::localSnipCount), 3);
        EXPECT_FALSE(prefs.stringValue(PrefKey::selectedModel).contains(loneSurrogate));
        EXPECT_FALSE(prefs.contains(QString()));
    }
}

// A write that keeps failing is told to the user once, not only logged; a single failure that
// the next write mends is not.
TEST(Preferences, AFailureThatLastsIsAnnouncedOnce)
{
    Preferences& prefs = Preferences::shared();
    QFile::remove(Preferences::filePath());
    prefs.reloadForTesting();
    QObject context;
    QStringList messages;
    NotificationCenter::shared().addObserver(PreferencesNotification::notSaved, &context, [&](const Notification& n) {
        messages.append(n.userInfo.value(QStringLiteral("message")).toString());
    });
    prefs.setValue(PrefKey::localSnipCount, 1);
    {
        FullDisk full(0);
        prefs.setValue(PrefKey::localSnipCount, 2);
    }
    prefs.setValue(PrefKey::localSnipCount, 3);
    EXPECT_TRUE(messages.isEmpty()) << "one failure, mended by the next write";
    {
        FullDisk full(0);
        for (int i = 4; i < 8; ++i)
            prefs.setValue(PrefKey::localSnipCount, i);
        EXPECT_FALSE(prefs.sync());
    }
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages.first().contains(QStringLiteral("cannot save its settings"))) << messages.first().toStdString();
    EXPECT_TRUE(prefs.sync());
    prefs.reloadForTesting();
    EXPECT_EQ(prefs.intValue(PrefKey::localSnipCount), 7);
}

// A preferences file that is a FIFO, a folder, or far larger than any real one neither blocks
// the start nor is read: it is set aside, the app starts with the defaults, and the next change
// writes a new file.
TEST(Preferences, AFileThatIsNotARegularFileOrIsHugeIsSetAside)
{
    const QString path = Preferences::filePath();
    const QString aside = path + QStringLiteral(".set-aside");
    struct Case {
        const char* what;
        std::function<void()> make;
    };
    const Case cases[] = {
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0); }},
        {"a folder", [&] { ASSERT_TRUE(QDir().mkpath(path)); }},
        {"a 200 MB file",
         [&] {
             writeConf("[General]\nuseLocalOCR=true\n");
             ASSERT_EQ(::truncate(QFile::encodeName(path).constData(), 200 << 20), 0);
         }},
    };
    Preferences& prefs = Preferences::shared();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile::remove(path);
        QDir(path).removeRecursively();
        QFile::remove(aside);
        QDir(aside).removeRecursively();
        c.make();
        ASSERT_TRUE(startsWithin(std::chrono::seconds(20)));
        EXPECT_FALSE(prefs.contains(PrefKey::useLocalOCR));
        EXPECT_TRUE(QFileInfo::exists(aside));

        prefs.setValue(PrefKey::chatWindowSizeLarge, true);
        EXPECT_TRUE(prefs.sync());
        EXPECT_TRUE(QFileInfo(path).isFile());
        EXPECT_LT(QFileInfo(path).size(), 1000);
        prefs.reloadForTesting();
        EXPECT_TRUE(prefs.boolValue(PrefKey::chatWindowSizeLarge));
    }
}

// A change writes one scratch copy beside the file under the program's own prefix, reads it back,
// and renames it over the file: every file it makes carries the prefix, the file is replaced by
// that one rename, and nothing is left.
TEST(Preferences, AChangeRenamesItsCheckedCopyOverTheFile)
{
    Preferences& prefs = Preferences::shared();
    const QString path = Preferences::filePath();
    const QString folder = QFileInfo(path).absolutePath();
    prefs.setValue(PrefKey::localOCRMode, QStringLiteral("mixed"));  // the folder and the file exist

    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, QFile::encodeName(folder).constData(), IN_CREATE | IN_MOVED_TO), 0);
    prefs.setValue(PrefKey::localSnipCount, 2);

    QStringList created;
    QStringList renamedTo;
    alignas(struct inotify_event) char buffer[64 * 1024];
    for (ssize_t n; (n = ::read(watch, buffer, sizeof buffer)) > 0;) {
        for (char* at = buffer; at < buffer + n;) {
            const auto* event = reinterpret_cast<const struct inotify_event*>(at);
            const QString name = QFile::decodeName(event->name);
            (event->mask & IN_CREATE ? created : renamedTo).append(name);
            at += sizeof(struct inotify_event) + event->len;
        }
    }
    ::close(watch);
    for (const QString& name : std::as_const(created))
        EXPECT_TRUE(name.startsWith(temporaryFilePrefix())) << name.toStdString();
    EXPECT_EQ(renamedTo.count(QFileInfo(path).fileName()), 1) << renamedTo.join(' ').toStdString();
    EXPECT_LE(renamedTo.size(), 2) << renamedTo.join(' ').toStdString();
    EXPECT_EQ(hiddenLeftovers(folder), QStringList());
    EXPECT_EQ(QFileInfo(path).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
    prefs.reloadForTesting();
    EXPECT_EQ(prefs.intValue(PrefKey::localSnipCount), 2);
}
