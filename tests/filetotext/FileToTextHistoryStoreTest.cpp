/*
 * Tests the history records and the folder that holds them, one JSON file per record. The first
 * test works in memory: an item is encoded, compared byte by byte and decoded again. The others
 * use a temporary folder each, so they share no state. One fills it by hand, bypassing save, to
 * see which files load accepts and what remove then deletes; the other goes through save, compares
 * the raw file with the item's encoding and loads it back.
 */
#include "FileToTextTestSupport.h"

#include "filetotext/FileToTextHistoryItem.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

using namespace FileToTextTestSupport;

namespace {

// Milliseconds stay zero, so a time built here survives the whole-second stored form and can be
// compared for equality.
QDateTime utc(int y, int mo, int d, int h, int mi, int s) { return QDateTime(QDate(y, mo, d), QTime(h, mi, s), QTimeZone::utc()); }

// Values go into the JSON unescaped, so arguments must hold no quotes or backslashes. This allows
// malformed ids and times that an encoded item could not produce.
QByteArray record(const QString& id, const QString& timestamp, const QString& sourceName = QStringLiteral("a.pdf"))
{
    return QStringLiteral(R"({"id":"%1","timestamp":"%2","sourceName":"%3","text":"t"})").arg(id, timestamp, sourceName).toUtf8();
}

}  // namespace

TEST(FileToTextHistoryItem, EncodesOneCompactLineInTheStoredKeyOrder)
{
    const FileToTextHistoryItem item{QUuid::fromString(QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e")),
                                     utc(2025, 3, 1, 9, 30, 0), QStringLiteral("paper/“final”.pdf"),
                                     QStringLiteral("line 1\n\t\"quoted\" ∑")};
    EXPECT_EQ(item.fileName(), QStringLiteral("0F8FAD5B-D9CB-469F-A165-70867728950E.json"));
    // In the raw string, \n, \t and \" are backslash sequences: control characters and quotes must
    // be escaped, while the slash, curly quotes and ∑ stay as they are. The key order is not
    // alphabetical, which is how a QJsonObject would write it.
    EXPECT_EQ(QString::fromUtf8(item.encode()),
              QStringLiteral(R"({"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","timestamp":"2025-03-01T09:30:00Z",)"
                             R"("sourceName":"paper/“final”.pdf","text":"line 1\n\t\"quoted\" ∑"})"));
    EXPECT_EQ(FileToTextHistoryItem::decode(item.encode()), item);
}

// What a load takes from a folder of good, damaged and foreign files.
TEST(FileToTextHistoryStore, LoadKeepsReadableRecordsNewestFirst)
{
    QTemporaryDir dir;
    const QString older = QStringLiteral("11111111-1111-1111-1111-111111111111");
    const QString newer = QStringLiteral("22222222-2222-2222-2222-222222222222");
    // Contains letters, since an id of digits alone would look the same in either case.
    const QString lower = QStringLiteral("3333aaaa-3333-3333-3333-333333333333");
    const struct {
        QString name;
        QByteArray content;
        bool listed;
    } files[] = {
        {older + QStringLiteral(".json"), record(older, QStringLiteral("2025-03-01T09:30:00Z")), true},
        {newer + QStringLiteral(".json"), record(newer, QStringLiteral("2025-03-02T09:30:00Z")), true},
        // lower-case id, stored under another name, still listed
        {QStringLiteral("renamed.json"), record(lower, QStringLiteral("2025-03-01T10:00:00+02:00")), true},
        {QStringLiteral("damaged.json"), "{\"id\":", false},
        {QStringLiteral("fraction.json"),
         record(QStringLiteral("44444444-4444-4444-4444-444444444444"), QStringLiteral("2025-03-01T09:30:00.5Z")), false},
        {QStringLiteral("nosource.json"),
         R"({"id":"55555555-5555-5555-5555-555555555555","timestamp":"2025-03-01T09:30:00Z","text":"t"})", false},
        {QStringLiteral("path.json"), record(QStringLiteral("../../etc/passwd"), QStringLiteral("2025-03-01T09:30:00Z")), false},
        {QStringLiteral("braces.json"),
         record(QStringLiteral("{66666666-6666-6666-6666-666666666666}"), QStringLiteral("2025-03-01T09:30:00Z")), false},
        {QStringLiteral("array.json"), "[1,2]", false},
        {QStringLiteral("capital.JSON"),
         record(QStringLiteral("77777777-7777-7777-7777-777777777777"), QStringLiteral("2025-03-05T09:30:00Z")), false},
        // a write cut short, complete or not: hidden, so no record
        {QStringLiteral(".") + newer + QStringLiteral(".json.Ab12Cd"), record(newer, QStringLiteral("2025-03-02T09:30:00Z")), false},
        {QStringLiteral(".hidden.json"),
         record(QStringLiteral("99999999-9999-9999-9999-999999999999"), QStringLiteral("2025-03-05T09:30:00Z")), false},
        {QStringLiteral("notes.txt"),
         record(QStringLiteral("88888888-8888-8888-8888-888888888888"), QStringLiteral("2025-03-05T09:30:00Z")), false},
    };
    for (const auto& f : files)
        ASSERT_TRUE(writeFile(dir.filePath(f.name), f.content));
    // A directory with a matching suffix must neither be listed nor make the whole load fail.
    ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("folder.json"))));

    const auto items = FileToTextHistoryStore::load(dir.path());
    ASSERT_TRUE(items.has_value());
    QStringList ids;
    for (const auto& item : *items)
        ids << item.id.toString(QUuid::WithoutBraces).toUpper();
    // Order follows the instant, not the text: 10:00:00+02:00 is 08:00 UTC, so the renamed record
    // comes after the one at 09:30Z.
    EXPECT_EQ(ids, (QStringList{newer, older, lower.toUpper()}));

    // Deleting the renamed record misses its file but reports it; the others go.
    EXPECT_FALSE(FileToTextHistoryStore::remove(dir.path(), items->at(2)));
    EXPECT_TRUE(FileToTextHistoryStore::remove(dir.path(), items->at(0)));
    EXPECT_FALSE(QFile::exists(dir.filePath(newer + QStringLiteral(".json"))));
    // Left are the older record and the renamed one, whose file the failed remove did not touch.
    EXPECT_EQ(FileToTextHistoryStore::load(dir.path())->size(), 2);

    // The temporary folder lives until the end of the full expression, so it still exists while
    // load runs. An empty folder gives an empty list, a missing one no value at all.
    EXPECT_TRUE(FileToTextHistoryStore::load(QTemporaryDir().path())->isEmpty());
    EXPECT_FALSE(FileToTextHistoryStore::load(dir.filePath(QStringLiteral("missing"))).has_value());
}

TEST(FileToTextHistoryStore, SaveWritesOneFileNamedAfterANewId)
{
    QTemporaryDir dir;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const auto first = FileToTextHistoryStore::save(dir.path(), QStringLiteral("scan.pdf"), QStringLiteral("text"), now);
    // Same name, text and time as the first call, so only a fresh id can keep the two records
    // apart.
    const auto second = FileToTextHistoryStore::save(dir.path(), QStringLiteral("scan.pdf"), QStringLiteral("text"), now);
    ASSERT_TRUE(first && second);
    EXPECT_NE(first->id, second->id);
    QFile file(dir.filePath(first->fileName()));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    EXPECT_EQ(bytes, first->encode());
    EXPECT_FALSE(bytes.endsWith('\n'));
    // 36 characters of hyphenated id plus 5 of ".json".
    EXPECT_EQ(first->fileName().size(), 41);
    // Read back, the time has whole seconds.
    const auto items = FileToTextHistoryStore::load(dir.path());
    // Two entries show that the second save did not overwrite the first. Their times are equal, so
    // the check below holds whichever comes first.
    ASSERT_EQ(items->size(), 2);
    // Subtracting the millisecond part truncates rather than rounds: 12:00:00.789 becomes
    // 12:00:00.000.
    EXPECT_EQ(items->at(0).timestamp, now.addMSecs(-now.time().msec()));

    EXPECT_FALSE(FileToTextHistoryStore::save(dir.filePath(QStringLiteral("missing")), QStringLiteral("a"), QStringLiteral("b")));
}
