#include "settings/AppDataStore.h"
#include "settings/ByteCountText.h"

#include "SettingsTestSupport.h"
#include "TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

using AppDataStore::FolderStats;

TEST(ByteCountText, DecimalUnitsFromBytesToGigabytes)
{
    const struct {
        qint64 bytes;
        const char* text;
    } cases[] = {
        {0, "0 bytes"},
        {1, "1 byte"},
        {999, "999 bytes"},
        {1000, "1 KB"},
        {1499, "1 KB"},
        {1500, "2 KB"},
        {999'499, "999 KB"},
        {999'500, "1 MB"},  // rounds up into the next unit
        {4'096'000, "4.1 MB"},
        {12'000'000, "12 MB"},
        {1'234'567'890, "1.23 GB"},
        {4'100'000'000, "4.1 GB"},
        {2'000'000'000'000, "2,000 GB"},  // nothing above GB
        {-2048, "-2 KB"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(byteCountText(c.bytes), QString::fromUtf8(c.text)) << c.bytes;
}

TEST(AppDataStore, JsonItemsAreThoseWithTheExtensionInAnyCase)
{
    const struct {
        const char* name;
        bool json;
    } cases[] = {
        {"a.json", true}, {"a.JSON", true}, {"b.Json", true}, {".json", true}, {"json", false},
        {"a.json.png", false}, {"a.png", false}, {"ajson", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AppDataStore::isJsonItem(QString::fromUtf8(c.name)), c.json) << c.name;
}

// Counts and allocated sizes over a tree with subfolders, hidden files, other files and links.
TEST(AppDataStore, CountsJsonFilesBelowTheFolderByAllocatedSpaceAndNeverThroughALink)
{
    QTemporaryDir tree;
    const QString root = tree.path();
    const QString outside = root + QStringLiteral("/outside");
    writeTestFile(outside + QStringLiteral("/far.json"), 90000);
    const QString snips = root + QStringLiteral("/data/snips");

    qint64 expected = 0;
    expected += writeTestFile(snips + QStringLiteral("/one.json"), 10);
    expected += writeTestFile(snips + QStringLiteral("/TWO.JSON"), 5000);
    expected += writeTestFile(snips + QStringLiteral("/.hidden.json"), 1);
    expected += writeTestFile(snips + QStringLiteral("/deep/er/three.json"), 20000);
    const qint64 png = writeTestFile(snips + QStringLiteral("/picture.png"), 7000);
    writeTestFile(snips + QStringLiteral("/json"), 10);
    ASSERT_TRUE(QFile::link(outside, snips + QStringLiteral("/linked")));
    ASSERT_TRUE(QFile::link(outside + QStringLiteral("/far.json"), snips + QStringLiteral("/far.json")));

    const FolderStats stats = AppDataStore::folderStats(snips);
    EXPECT_EQ(stats.count, 4);
    EXPECT_EQ(stats.bytes, expected);
    EXPECT_GT(stats.bytes, 0);
    EXPECT_EQ(AppDataStore::allocatedSize(snips), expected + png + writeTestFile(snips + QStringLiteral("/json"), 10));

    EXPECT_EQ(AppDataStore::folderStats(root + QStringLiteral("/missing")), FolderStats{});
    EXPECT_EQ(AppDataStore::allocatedSize(root + QStringLiteral("/missing")), 0);
    // A history folder that is itself a link is not counted.
    ASSERT_TRUE(QFile::link(outside, root + QStringLiteral("/data/chatHistory")));
    EXPECT_EQ(AppDataStore::folderStats(root + QStringLiteral("/data/chatHistory")), FolderStats{});
}

// Each removal takes only what it names; a file outside the data folder and the target of a
// link out of it stay.
TEST(AppDataStore, RemovalsStayInsideTheDataFolderAndTakeLinksNotTheirTargets)
{
    QTemporaryDir tree;
    const QString data = tree.path() + QStringLiteral("/data");
    const QString outside = tree.path() + QStringLiteral("/outside");
    writeTestFile(outside + QStringLiteral("/keep.json"), 10);
    writeTestFile(outside + QStringLiteral("/dir/keep.json"), 10);
    const QString snips = data + QStringLiteral("/snips");
    writeTestFile(snips + QStringLiteral("/a.json"), 10);
    writeTestFile(snips + QStringLiteral("/B.JSON"), 10);
    writeTestFile(snips + QStringLiteral("/picture.png"), 10);
    writeTestFile(snips + QStringLiteral("/sub/c.json"), 10);
    writeTestFile(snips + QStringLiteral("/folder.json/inner.txt"), 10);
    ASSERT_TRUE(QFile::link(outside + QStringLiteral("/keep.json"), snips + QStringLiteral("/link.json")));
    ASSERT_TRUE(QFile::link(outside + QStringLiteral("/dir"), snips + QStringLiteral("/dirlink.json")));

    EXPECT_EQ(AppDataStore::removeJsonItems(data, snips), std::nullopt);
    QStringList left = QDir(snips).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    left.sort();
    EXPECT_EQ(left, (QStringList{"picture.png", "sub"}));
    EXPECT_TRUE(QFile::exists(snips + QStringLiteral("/sub/c.json")));
    EXPECT_TRUE(QFile::exists(outside + QStringLiteral("/keep.json")));
    EXPECT_TRUE(QFile::exists(outside + QStringLiteral("/dir/keep.json")));

    // A whole folder goes with its contents; a link inside it goes, not what it points to.
    const QString chats = data + QStringLiteral("/chatHistory");
    writeTestFile(chats + QStringLiteral("/x.json"), 10);
    ASSERT_TRUE(QFile::link(outside + QStringLiteral("/dir"), chats + QStringLiteral("/out")));
    EXPECT_EQ(AppDataStore::removeItem(data, chats), std::nullopt);
    EXPECT_FALSE(QFileInfo::exists(chats));
    EXPECT_TRUE(QFile::exists(outside + QStringLiteral("/dir/keep.json")));
    // Missing: an error, nothing else happens.
    EXPECT_NE(AppDataStore::removeItem(data, chats), std::nullopt);

    // A history folder that is a link out: its link is removed, the files behind it are not;
    // listing through it is refused.
    ASSERT_TRUE(QFile::link(outside, chats));
    EXPECT_NE(AppDataStore::removeJsonItems(data, chats), std::nullopt);
    EXPECT_TRUE(QFile::exists(outside + QStringLiteral("/keep.json")));
    EXPECT_EQ(AppDataStore::removeItem(data, chats), std::nullopt);
    EXPECT_FALSE(QFileInfo(chats).isSymLink());
    EXPECT_TRUE(QFile::exists(outside + QStringLiteral("/keep.json")));

    // Nothing outside the data folder, nor behind a linked folder inside it.
    EXPECT_NE(AppDataStore::removeItem(data, outside), std::nullopt);
    EXPECT_NE(AppDataStore::removeItem(data, data + QStringLiteral("/../outside")), std::nullopt);
    ASSERT_TRUE(QFile::link(outside, data + QStringLiteral("/via")));
    EXPECT_NE(AppDataStore::removeItem(data, data + QStringLiteral("/via/dir")), std::nullopt);
    EXPECT_NE(AppDataStore::removeJsonItems(data, data + QStringLiteral("/via")), std::nullopt);
    EXPECT_TRUE(QFile::exists(outside + QStringLiteral("/dir/keep.json")));
    EXPECT_TRUE(QFile::exists(outside + QStringLiteral("/keep.json")));
}
