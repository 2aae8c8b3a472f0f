#include "platform/WholeFile.h"

#include "platform/Paths.h"
#include "platform/Preferences.h"

#include "FullDisk.h"
#include "TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

QByteArray contentOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

unsigned modeOf(const QString& path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 0777 : 0;
}

// Everything in the folder, hidden files included.
QStringList entriesOf(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

QByteArray bytesOfSize(qsizetype size)
{
    QByteArray bytes(size, 'x');
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char('a' + i % 26);
    return bytes;
}

}  // namespace

TEST(WholeFile, WritesANewFileForTheUserAlone)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("record.json"));
    const QByteArray bytes = bytesOfSize(300 * 1024);
    EXPECT_FALSE(writeFileWhole(path, bytes));
    EXPECT_EQ(contentOf(path), bytes);
    EXPECT_EQ(modeOf(path), 0600u);
    EXPECT_EQ(entriesOf(dir.path()), QStringList{QStringLiteral("record.json")});
}

TEST(WholeFile, ReplacesAnOldFileAndTightensItsMode)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("shortcuts.json"));
    {
        QFile old(path);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write(bytesOfSize(5000));
    }
    ::chmod(QFile::encodeName(path).constData(), 0644);
    EXPECT_FALSE(writeFileWhole(path, "{}"));
    EXPECT_EQ(contentOf(path), QByteArray("{}"));
    EXPECT_EQ(modeOf(path), 0600u);
    EXPECT_FALSE(writeFileWhole(path, QByteArray()));
    EXPECT_TRUE(QFileInfo::exists(path));
    EXPECT_EQ(QFileInfo(path).size(), 0);
}

// A file kept elsewhere and linked into place (as dotfile managers do) stays linked.
TEST(WholeFile, ReplacesWhereALinkPointsAndKeepsTheLink)
{
    QTemporaryDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("kept")));
    const QString target = dir.filePath(QStringLiteral("kept/mimeapps.list"));
    const QString link = dir.filePath(QStringLiteral("mimeapps.list"));
    ASSERT_FALSE(writeFileWhole(target, "old", 0644));
    ASSERT_TRUE(QFile::link(target, link));
    EXPECT_FALSE(writeFileWhole(link, "new", 0644));
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(contentOf(target), QByteArray("new"));
    EXPECT_EQ(modeOf(target), 0644u);
    EXPECT_EQ(entriesOf(dir.filePath(QStringLiteral("kept"))), QStringList{QStringLiteral("mimeapps.list")});
}

// A disk with room for `room` bytes per file: a file that does not fit is never put in place
// of the old one, nothing half-written stays behind, and the failure says why.
TEST(WholeFile, FullDiskKeepsTheOldFileAndReportsTheFailure)
{
    struct Case {
        rlim_t room;
        qsizetype size;
        bool fits;
    };
    const Case cases[] = {
        {4096, 300 * 1024, false},  // a large record on a nearly full disk
        {4096, 4097, false},        // one byte too many
        {0, 10, false},             // no room at all
        {4096, 4096, true},         // exactly fits
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "room " << c.room << ", size " << c.size);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("data.json"));
        const QByteArray old = "{\"old\":true}";
        ASSERT_FALSE(writeFileWhole(path, old));
        const QByteArray bytes = bytesOfSize(c.size);
        std::optional<FileError> error;
        {
            FullDisk full(c.room);
            error = writeFileWhole(path, bytes);
        }
        EXPECT_EQ(contentOf(path), c.fits ? bytes : old);
        EXPECT_EQ(entriesOf(dir.path()), QStringList{QStringLiteral("data.json")});
        EXPECT_EQ(error.has_value(), !c.fits);
        if (error) {
            EXPECT_EQ(error->code, EFBIG);
            EXPECT_TRUE(error->description.contains(path)) << error->description.toStdString();
        }
    }
}

TEST(WholeFile, WriterInPiecesStopsAtTheFirstFailureAndLeavesNothing)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("model.onnx"));
    {
        WholeFileWriter writer(path);
        ASSERT_FALSE(writer.open());
        ASSERT_FALSE(writer.write(bytesOfSize(1000)));
        {
            FullDisk full(1500);
            const auto first = writer.write(bytesOfSize(1000));
            ASSERT_TRUE(first);
            EXPECT_EQ(first->code, EFBIG);
        }
        // The disk has room again, but the file already lacks a piece.
        EXPECT_TRUE(writer.write(bytesOfSize(10)));
        EXPECT_TRUE(writer.commit());
    }
    EXPECT_TRUE(entriesOf(dir.path()).isEmpty());

    {
        WholeFileWriter writer(path);
        ASSERT_FALSE(writer.open());
        ASSERT_FALSE(writer.write("partial"));
        // Dropped without commit: the target never appears.
    }
    EXPECT_TRUE(entriesOf(dir.path()).isEmpty());

    WholeFileWriter writer(path);
    ASSERT_FALSE(writer.open());
    ASSERT_FALSE(writer.write("one "));
    ASSERT_FALSE(writer.write("two"));
    ASSERT_FALSE(writer.commit());
    EXPECT_EQ(contentOf(path), QByteArray("one two"));
    EXPECT_EQ(entriesOf(dir.path()), QStringList{QStringLiteral("model.onnx")});
}

TEST(WholeFile, WriteIntoAMissingFolderIsReported)
{
    QTemporaryDir dir;
    const auto error = writeFileWhole(dir.filePath(QStringLiteral("missing/file.json")), "x");
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, ENOENT);
}

// Only regular files within the bound are read; anything else is refused at once.
TEST(WholeFile, ReadsOnlyRegularFilesWithinTheBound)
{
    QTemporaryDir dir;
    const QString regular = dir.filePath(QStringLiteral("regular.json"));
    ASSERT_FALSE(writeFileWhole(regular, bytesOfSize(100)));
    const QString fifo = dir.filePath(QStringLiteral("fifo.json"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString link = dir.filePath(QStringLiteral("link.json"));
    ASSERT_TRUE(QFile::link(regular, link));
    const QString folder = dir.filePath(QStringLiteral("folder.json"));
    ASSERT_TRUE(QDir().mkdir(folder));

    struct Case {
        QString path;
        qint64 maxBytes;
        bool readable;
    };
    const Case cases[] = {
        {regular, 100, true},
        {regular, 1 << 20, true},
        {regular, 99, false},
        {link, 100, true},
        {fifo, 1 << 20, false},
        {folder, 1 << 20, false},
        {QStringLiteral("/dev/zero"), 1 << 20, false},
        {dir.filePath(QStringLiteral("missing.json")), 100, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString() + " bound " + std::to_string(c.maxBytes));
        FileError error;
        const auto bytes = readRegularFile(c.path, c.maxBytes, &error);
        EXPECT_EQ(bytes.has_value(), c.readable) << error.description.toStdString();
        if (bytes)
            EXPECT_EQ(*bytes, bytesOfSize(100));
        else
            EXPECT_FALSE(error.description.isEmpty());
    }
}

// At start-up the temporary files of writes that a killed program left behind go, with the lock
// files of the writer working through them, once they are a minute old (a younger one may be a
// write in progress). They are told by the program's own prefix alone: a user's hidden file whose
// name merely ends in a dot and six characters stays.
TEST(WholeFile, StartUpRemovesLeftoversOfWritesCutShort)
{
    const QString chats = Paths::chatHistoryDir();
    const QString config = QFileInfo(Preferences::filePath()).absolutePath();
    ASSERT_TRUE(Paths::ensureDir(chats));
    ASSERT_TRUE(QDir().mkpath(config));
    const QString ours = temporaryFilePrefix();
    const struct {
        QString path;
        qint64 secondsOld;
        bool folder;
        bool stays;
    } cases[] = {
        {chats + "/" + ours + "0A1B2C3D-0000-4000-8000-000000000000.json.Ab12Cd", 120, false, false},
        {chats + "/" + ours + "0A1B2C3D-0000-4000-8000-000000000001.json.zZ09aA", 61 * 60 * 24, false, false},
        {chats + "/" + ours + "0A1B2C3D-0000-4000-8000-000000000002.json.Ab12Cd", 10, false, true},  // a write going on
        {chats + "/0A1B2C3D-0000-4000-8000-000000000003.json", 120, false, true},                    // a chat
        {chats + "/.notes", 120, false, true},                                                      // not the writer's
        {chats + "/.notes.json.backup", 120, false, true},                                          // the user's
        {chats + "/.0A1B2C3D-0000-4000-8000-000000000004.json.Ab12Cd", 120, false, true},            // no prefix
        {chats + "/" + ours + "0A1B2C3D-0000-4000-8000-000000000005.json.Ab12Cd", 120, true, true}, // a folder
        {config + "/" + ours + "Orbiquell.conf.Qw34Er", 120, false, false},
        {config + "/" + ours + "Orbiquell.conf.Qw34Er.Ty56Ui", 120, false, false},
        {config + "/" + ours + "Orbiquell.conf.Qw34Er.lock", 120, false, false},
        {config + "/" + ours + "Orbiquell.conf.Qw34Er.check", 120, false, false},
        {config + "/.Orbiquell.conf.backup", 120, false, true},
        {config + "/Orbiquell.conf", 120, false, true},
    };
    for (const auto& c : cases) {
        if (c.folder)
            ASSERT_TRUE(QDir().mkpath(c.path));
        else
            ASSERT_FALSE(writeFileWhole(c.path, "{}"));
        // Aged by their change time as the file system keeps it.
        const struct timespec times[2] = {{0, UTIME_OMIT}, {::time(nullptr) - time_t(c.secondsOld), 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(c.path).constData(), times, 0), 0);
    }
    Paths::removeWriterLeftovers();
    for (const auto& c : cases)
        EXPECT_EQ(QFileInfo::exists(c.path), c.stays) << c.path.toStdString();
}
