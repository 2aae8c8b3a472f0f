/*
 * Tests how a folder of JSON snip records becomes the history list: which files count as records,
 * how they are ordered and titled, and when a cached list may stand in for a new read. The helpers
 * write real files below the test root; SnipHistory turns them into items, sections and a
 * directory signature. SnipHistoryLoader does the same for a screen, and its list and signature
 * also sit in static members that outlive a loader, so the next loader can show the list at once.
 * A load ends through the event loop, so a test has to spin it after loadHistory() before it
 * checks the result.
 */
#include "rendering/SnipHistory.h"
#include "rendering/SnipHistoryLoader.h"
#include "platform/DebugLog.h"

#include "StderrCapture.h"
#include "TestEnvironment.h"
#include "platform/WallClock.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QThread>
#include <QThreadPool>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <limits>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// An existing folder is kept with its contents, since mkpath() does not empty it. Many tests use
// the name "snips" and expect exact lists, so they rely on a test root that holds no records from
// an earlier test.
QString makeFolder(const QString& name)
{
    const QString path = TestEnvironment::root() + QLatin1Char('/') + name;
    QDir().mkpath(path);
    return path;
}

// Returns void because ASSERT_TRUE leaves the enclosing function with a plain return. A failed
// open therefore ends this helper and marks the test failed, but the caller runs on. An existing
// file is cut and rewritten in place, so it stays the same file under the same name.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// A snip record as the capture flow writes it.
void writeRecord(const QString& folder, const QString& name, double timestamp, const QString& latex)
{
    // The file name and the timestamp are separate arguments, so a test can give a record a name
    // that does not match its time.
    QJsonObject record{{QStringLiteral("timestamp"), timestamp},
                       {QStringLiteral("image"), QStringLiteral("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk")},
                       {QStringLiteral("latex"), latex}};
    writeFile(folder + QLatin1Char('/') + name, QJsonDocument(record).toJson());
}

// The moment is fixed, zone and locale included, so titles do not depend on the machine's clock or
// settings.
HistoryCalendar calendarAt(const QString& isoLocal, const QByteArray& zone = "Europe/Berlin")
{
    const QTimeZone tz(zone);
    QDateTime now = QDateTime::fromString(isoLocal, Qt::ISODate);
    // fromString() reads text without an offset as the machine's local time. Keeping the date and
    // time and swapping the zone makes "2026-03-20T12:00:00" noon in Berlin on a machine in any
    // zone.
    now = QDateTime(now.date(), now.time(), tz);
    return {now, tz, QLocale(QLocale::English, QLocale::UnitedStates)};
}

// Reads the text as wall-clock time in the given zone, the same way as calendarAt(), so that a
// case's two times can be compared digit by digit.
QDateTime at(const QString& isoLocal, const QByteArray& zone = "Europe/Berlin")
{
    const QDateTime parsed = QDateTime::fromString(isoLocal, Qt::ISODate);
    return QDateTime(parsed.date(), parsed.time(), QTimeZone(zone));
}

// Sets just what sorting and filing need; the path and the LaTeX stay unset, so such an item does
// not stand for a file on disk.
HistoryItem itemAt(const QDateTime& when, const QString& id)
{
    HistoryItem item;
    item.id = id;
    item.timestamp = when;
    // The same moment as the timestamp, in seconds with a fraction: 1500 ms becomes 1.5. The two
    // must agree, because the title comes from the timestamp while the list runs by the stored
    // number.
    item.seconds = double(when.toMSecsSinceEpoch()) / 1000.0;
    return item;
}

// Reduces a list to its ids in list order, so one comparison checks both which items are there and
// how they are sorted.
QStringList ids(const QList<HistoryItem>& items)
{
    QStringList out;
    for (const auto& item : items)
        out.append(item.id);
    return out;
}

}  // namespace

TEST(SnipHistory, ReadsGoodRecordsAndSkipsDamagedHiddenAndForeignEntries)
{
    const QString folder = makeFolder(QStringLiteral("snips"));
    writeRecord(folder, QStringLiteral("screenshot_100.json"), 100, QStringLiteral("```latex\nx^2\n```"));
    writeRecord(folder, QStringLiteral("screenshot_300.json"), 300, QStringLiteral("a = b"));
    writeRecord(folder, QStringLiteral("renamed.json"), 200, QStringLiteral("named otherwise"));  // name != timestamp
    writeFile(folder + QStringLiteral("/damaged.json"), "{\"timestamp\": 5, \"latex\": \"cut");
    writeFile(folder + QStringLiteral("/wrongtypes.json"), "{\"timestamp\": \"5\", \"latex\": \"x\"}");
    writeFile(folder + QStringLiteral("/nolatex.json"), "{\"timestamp\": 5}");
    writeFile(folder + QStringLiteral("/array.json"), "[1, 2]");
    writeRecord(folder, QStringLiteral(".hidden.json"), 400, QStringLiteral("hidden"));
    writeRecord(folder, QStringLiteral("upper.JSON"), 500, QStringLiteral("wrong case"));
    writeFile(folder + QStringLiteral("/notes.txt"), "not a record");
    // A directory with a record's name: it must not become an item, though it matches the name
    // pattern.
    QDir(folder).mkdir(QStringLiteral("folder.json"));

    const auto items = SnipHistory::loadAllHistoryItems(folder);
    // The order follows the timestamp in the record, not the file name: 300, 200, 100 puts
    // renamed.json in the middle.
    EXPECT_EQ(ids(items), (QStringList{QStringLiteral("screenshot_300.json"), QStringLiteral("renamed.json"),
                                       QStringLiteral("screenshot_100.json")}));
    ASSERT_EQ(items.size(), 3);
    // The preview drops the code fence around the formula, while the latex field keeps the text
    // exactly as stored.
    EXPECT_EQ(items[2].previewText, QStringLiteral("x^2"));
    EXPECT_EQ(items[2].latex, QStringLiteral("```latex\nx^2\n```"));
    EXPECT_EQ(items[1].timestamp.toSecsSinceEpoch(), 200);
    EXPECT_EQ(items[1].filePath, folder + QStringLiteral("/renamed.json"));

    // Damaged records and the folder still count in the signature; hidden and wrong-case do not.
    const auto signature = SnipHistory::directorySignature(folder);
    ASSERT_TRUE(signature.has_value());
    // Three good records, the four broken ones (damaged, wrongtypes, nolatex, array) and
    // folder.json make 8. The hidden file, upper.JSON and notes.txt are left out.
    EXPECT_EQ(signature->itemCount, 8);
    EXPECT_GT(signature->latestModificationTime, 0);

    // A missing folder has no signature at all, while an empty one has the signature {0, 0}. A
    // caller can tell the two apart by this, but not by the item list, which is empty in both
    // cases.
    EXPECT_FALSE(SnipHistory::directorySignature(folder + QStringLiteral("/missing")).has_value());
    EXPECT_TRUE(SnipHistory::loadAllHistoryItems(folder + QStringLiteral("/missing")).isEmpty());
    const auto empty = SnipHistory::directorySignature(makeFolder(QStringLiteral("empty")));
    ASSERT_TRUE(empty.has_value());
    EXPECT_EQ(*empty, (HistoryDirectorySignature{0, 0}));
}

// A FIFO among the records is skipped without waiting for a writer, and a record past the size
// bound is skipped without being read.
TEST(SnipHistory, RecordsDecodeAsTheJsonParserReadsThem)
{
    // Each record is decoded and compared with what a full parse of the same bytes yields: the
    // same item, or no item with the same reason.
    const char* records[] = {
        R"({"timestamp": 1712345678.25, "image": "iVBORw0KGgo=", "latex": "x^2"})",
        R"(  {"latex":"\\frac{a}{b}\n\t\"q\" \/ end","timestamp":17,"image":""}  )",
        R"({"image": {"nested": [1, -2.5e3, true, false, null, "s", {"a": []}]}, "timestamp": -0, "latex": ""})",
        R"({"timestamp": 1e2, "latex": "caf\u00e9 \ud835\udc65"})",
        "{\"timestamp\": 5, \"latex\": \"caf\xc3\xa9\"}",
        "{\"timestamp\": 5, \"latex\": \"bad \xc3\"}",
        "\xef\xbb\xbf{\"timestamp\": 5, \"latex\": \"x\"}",
        R"({"timestamp": 1, "latex": "a", "latex": "b"})",
        R"({"timestamp": 1, "timestamp": 2, "latex": "a"})",
        R"({"time\u0073tamp": 3, "latex": "a"})",
        R"({"timestamp": "1712345678", "latex": "x"})",
        R"({"timestamp": 1, "latex": 2})",
        R"({"latex": "x"})",
        R"({"timestamp": 1})",
        R"({"timestamp": 1e999, "latex": "x"})",
        R"({"timestamp": 01, "latex": "x"})",
        R"({"timestamp": 1., "latex": "x"})",
        R"({"timestamp": 1, "latex": "x",})",
        R"({"timestamp": 1, "latex": "x"} trailing)",
        R"({"timestamp": 1, "latex": "x", "image": "cut)",
        R"({"timestamp": 1, "latex": "x", "image": [1, 2)",
        R"({"timestamp": 1, "latex": "tab	inside"})",
        R"({"timestamp": 1, "latex": "\x"})",
        R"([{"timestamp": 1, "latex": "x"}])",
        "",
    };
    // Qt's own parser supplies the expected result, so a record added to the table needs no
    // hand-written answer.
    for (const char* record : records) {
        const QByteArray bytes(record);
        QString error;
        const auto item = SnipHistory::decodeHistoryItem(bytes, QStringLiteral("/tmp/screenshot_1.json"), &error);

        QJsonParseError parseError;
        const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
        const QJsonObject object = document.object();
        // A record counts if the whole text parses, the top level is an object, the timestamp is a
        // number and latex is a string. A timestamp given as the string "1712345678" fails here
        // although the JSON is valid.
        const bool expected = parseError.error == QJsonParseError::NoError && document.isObject() &&
                              object.value(QLatin1String("timestamp")).isDouble() && object.value(QLatin1String("latex")).isString();
        ASSERT_EQ(item.has_value(), expected) << record << " / " << error.toStdString();
        if (!expected) {
            EXPECT_FALSE(error.isEmpty()) << record;
            // If the text itself does not parse, the reason must be the parser's own message. For
            // valid JSON with a missing or wrongly typed field the parser has no message, so the
            // reason just has to be there.
            if (parseError.error != QJsonParseError::NoError) {
                EXPECT_EQ(error, parseError.errorString()) << record;
            }
            continue;
        }
        const double seconds = object.value(QLatin1String("timestamp")).toDouble();
        EXPECT_EQ(item->seconds, seconds) << record;
        // 0.0 and -0.0 compare equal, so the line above cannot see a lost sign; this one can, for
        // the record with the timestamp -0.
        EXPECT_EQ(std::signbit(item->seconds), std::signbit(seconds)) << record;
        EXPECT_EQ(item->latex, object.value(QLatin1String("latex")).toString()) << record;
        // The id is the last part of the path handed in; nothing in the record's bytes supplies
        // it.
        EXPECT_EQ(item->id, QStringLiteral("screenshot_1.json"));
    }
}

TEST(SnipHistory, SpecialAndOversizedRecordsAreSkipped)
{
    const QString folder = makeFolder(QStringLiteral("snips"));
    writeRecord(folder, QStringLiteral("screenshot_100.json"), 100, QStringLiteral("kept"));
    // Opening a FIFO for reading normally blocks until a writer comes, and none ever does here. A
    // loader that simply opened it would hang the test.
    ASSERT_EQ(::mkfifo(QFile::encodeName(folder + QStringLiteral("/screenshot_200.json")).constData(), 0600), 0);
    QFile huge(folder + QStringLiteral("/screenshot_300.json"));
    ASSERT_TRUE(huge.open(QIODevice::WriteOnly));
    // One byte past the limit, so the test meets the bound itself and not just some very large
    // file.
    ASSERT_TRUE(huge.resize(SnipHistory::maxRecordBytes + 1));  // sparse: takes no room
    huge.close();

    qputenv("ORBIQUELL_DEBUG_LOG", "1");  // skipped records are logged with the reason
    // The setting has to be in place before the log first looks at it, or the reasons checked
    // below would not be written.
    ASSERT_TRUE(debugLogEnabled()) << "the debug log was read before this test could turn it on";
    // Must exist before the load, because what is written to stderr earlier is not captured.
    StderrCapture log;
    const auto items = SnipHistory::loadAllHistoryItems(folder);
    EXPECT_EQ(ids(items), QStringList{QStringLiteral("screenshot_100.json")});
    const auto signature = SnipHistory::directorySignature(folder);
    ASSERT_TRUE(signature.has_value());
    // The signature counts by name, so the FIFO and the oversized file are in it although neither
    // gives an item: 1 + 1 + 1 = 3.
    EXPECT_EQ(signature->itemCount, 3);
    // The log text may arrive some time after the load, so this waits for it. The line about
    // screenshot_200.json gets no wait of its own: it is expected to be there once this one is.
    EXPECT_TRUE(QTest::qWaitFor([&] { return log.text().contains("screenshot_300.json is larger than"); }, 20000));
    EXPECT_TRUE(log.text().contains("screenshot_200.json is not a regular file")) << log.text().toStdString();
}

// Another program (a sync tool, an editor) may cut a record short while it is being read: that
// record is skipped or read whole, and the program goes on.
TEST(SnipHistory, ARecordCutShortWhileItLoadsIsNotFatal)
{
    const QString folder = makeFolder(QStringLiteral("snips"));
    const QString path = folder + QStringLiteral("/screenshot_100.json");
    // A large record, so that reading and parsing it takes a while.
    const qsizetype latexSize = 40 << 20;
    // 40 << 20 is 41,943,040 one-byte characters, so a record read whole has a latex of exactly
    // that length. The size has to stay below maxRecordBytes, or the record would be skipped
    // unread and the race would not be tested.
    const QByteArray record = "{\"timestamp\": 100, \"latex\": \"" + QByteArray(latexSize, 'x') + "\"}";
    // The delays spread the cut over the load, from its very start to well into reading and
    // parsing. Where it lands depends on the machine, so no delay is tied to one outcome.
    for (int delayMs : {0, 2, 5, 10, 20, 40, 80}) {
        SCOPED_TRACE(delayMs);
        writeFile(path, record);
        // Written by the reader thread without a lock, so it must not be looked at until
        // reader->wait() has returned.
        std::optional<HistoryItem> item;
        std::atomic<bool> done = false;
        QThread* reader = QThread::create([&] {
            item = SnipHistory::loadHistoryItem(path);
            done = true;
        });
        reader->start();
        QThread::msleep(delayMs);
        // The 16 bytes left are {"timestamp": 10, which is not valid JSON. A load that starts
        // after the cut must therefore give no item rather than one with the time 10.
        ASSERT_EQ(::truncate(QFile::encodeName(path).constData(), 16), 0);
        ASSERT_TRUE(reader->wait(60000));
        delete reader;
        ASSERT_TRUE(done);
        // Both outcomes are right, but nothing in between: an item that does come back must carry
        // the full text.
        if (item) {
            EXPECT_EQ(item->latex.size(), latexSize);
        }
    }
}

// Out-of-range times are filed by the calendar's rules: a date the calendar cannot hold has no
// known distance to now, so it is "Older"; a far but representable future date is "Last 7 days".
// The list still runs newest first by the stored number.
TEST(SnipHistory, TimestampsFarOutOfRangeAreFiledWithoutOverflow)
{
    const QString folder = makeFolder(QStringLiteral("snips"));
    const double now = double(WallClock::now().toSecsSinceEpoch());
    // Listed from the largest timestamp to the smallest, so the table's own order is the expected
    // list order. 9.3e15 seconds are 9.3e18 milliseconds, just above the 64-bit limit of about
    // 9.22e18, while 1e12 seconds still fit. A new case has to go in at its place by size.
    const struct {
        const char* name;
        double timestamp;
        const char* title;
    } cases[] = {
        {"huge", 1e300, "Older"},
        {"beyond the calendar", 9.3e15, "Older"},
        {"year 33658", 1e12, "Last 7 days"},
        {"now", now, "Today"},
        {"before the Earth", -1e12, "Older"},
        {"hugely negative", -1e20, "Older"},
        {"lowest double", -std::numeric_limits<double>::max(), "Older"},
    };
    QStringList newestFirst;
    for (const auto& c : cases) {
        writeRecord(folder, QString::fromLatin1(c.name) + QStringLiteral(".json"), c.timestamp, QString::fromLatin1(c.name));
        newestFirst.append(QString::fromLatin1(c.name) + QStringLiteral(".json"));
    }
    const auto items = SnipHistory::loadAllHistoryItems(folder);
    EXPECT_EQ(ids(items), newestFirst);
    const HistoryCalendar calendar = HistoryCalendar::current();
    for (const HistoryItem& item : items) {
        SCOPED_TRACE(item.latex.toStdString());
        // The name was stored as the record's latex, which leads from an item back to its case
        // without relying on the list order.
        for (const auto& c : cases)
            if (item.latex == QLatin1String(c.name)) {
                EXPECT_EQ(SnipHistory::sectionTitle(item.timestamp, calendar), QString::fromLatin1(c.title));
                // The number must come through JSON unchanged, even where no date can be made from
                // it.
                EXPECT_EQ(item.seconds, c.timestamp);
            }
    }
    const auto sections = SnipHistory::buildSections(items, calendar);
    // The sections are "Today", "Last 7 days" and "Older".
    ASSERT_EQ(sections.size(), 3);
    EXPECT_EQ(sections[2].title, QStringLiteral("Older"));
    // The two times far in the future stand ahead of the three in the past although all five are
    // "Older": the sort uses the stored seconds, which stay comparable where the dates do not.
    EXPECT_EQ(ids(sections[2].items), (QStringList{"huge.json", "beyond the calendar.json", "before the Earth.json",
                                                   "hugely negative.json", "lowest double.json"}));
}

TEST(SnipHistory, EqualTimestampsKeepTheirOrderInListAndSection)
{
    const QString folder = makeFolder(QStringLiteral("snips"));
    // Written as c, a, b but expected as a, b, c: among equal timestamps the file name decides,
    // not the order in which the files were made.
    for (const char* name : {"c.json", "a.json", "b.json"})
        writeRecord(folder, QString::fromLatin1(name), 1000, QString::fromLatin1(name));
    writeRecord(folder, QStringLiteral("z.json"), 2000, QStringLiteral("newest"));
    const auto items = SnipHistory::loadAllHistoryItems(folder);
    EXPECT_EQ(ids(items), (QStringList{QStringLiteral("z.json"), QStringLiteral("a.json"), QStringLiteral("b.json"),
                                       QStringLiteral("c.json")}));
    const auto sections = SnipHistory::buildSections(items, calendarAt(QStringLiteral("2026-03-20T12:00:00")));
    ASSERT_EQ(sections.size(), 1);
    EXPECT_EQ(sections[0].title, QStringLiteral("Older"));
    // Filing must not shuffle ties. All four records are from 1970, so the one section has to
    // repeat the whole list as it stands.
    EXPECT_EQ(ids(sections[0].items), ids(items));
}

TEST(SnipHistory, SectionTitlesFollowTheCalendar)
{
    // now and date are wall-clock times in zone, and title is the expected English text. The
    // checks go from near to far: same day, day before, under seven days, under a year by month
    // name, then "Older". The year's edge is sharp: seen from 2 January 2027 10:00, 2 January 2026
    // 10:00 is "Older", but 5 January 2026 is "January".
    const struct {
        const char* now;
        const char* date;
        const char* zone;
        const char* title;
    } cases[] = {
        {"2026-03-20T12:00:00", "2026-03-20T00:00:00", "Europe/Berlin", "Today"},
        {"2026-03-20T12:00:00", "2026-03-19T23:00:00", "Europe/Berlin", "Yesterday"},
        {"2026-03-20T12:00:00", "2026-03-13T13:00:00", "Europe/Berlin", "Last 7 days"},  // 6 days 23 hours
        {"2026-03-20T12:00:00", "2026-03-13T12:00:00", "Europe/Berlin", "March"},        // 7 days
        {"2026-03-20T12:00:00", "2026-02-28T12:00:00", "Europe/Berlin", "February"},
        {"2026-03-20T12:00:00", "2026-01-25T12:00:00", "Europe/Berlin", "January"},
        {"2026-03-20T12:00:00", "2026-01-15T12:00:00", "Europe/Berlin", "January"},
        {"2026-03-20T12:00:00", "2025-03-25T12:00:00", "Europe/Berlin", "March"},  // under a year: current month
        {"2026-03-20T12:00:00", "2025-03-15T12:00:00", "Europe/Berlin", "Older"},
        // Future dates (a clock change): "Today" on the same day, else "Last 7 days", however far.
        {"2026-03-20T12:00:00", "2026-03-20T23:59:00", "Europe/Berlin", "Today"},
        {"2026-03-20T12:00:00", "2026-03-21T08:00:00", "Europe/Berlin", "Last 7 days"},
        {"2026-03-20T12:00:00", "2027-06-01T08:00:00", "Europe/Berlin", "Last 7 days"},
        // Turn of the year.
        {"2027-01-01T00:30:00", "2026-12-31T23:30:00", "Europe/Berlin", "Yesterday"},
        {"2027-01-02T10:00:00", "2026-12-20T10:00:00", "Europe/Berlin", "December"},
        {"2027-01-02T10:00:00", "2026-01-05T10:00:00", "Europe/Berlin", "January"},
        {"2027-01-02T10:00:00", "2026-01-02T10:00:00", "Europe/Berlin", "Older"},
        // Clocks go forward on 29 March 2026 in Berlin: a week is seven calendar days, one of them
        // 23 hours long.
        {"2026-04-02T12:00:00", "2026-03-26T12:30:00", "Europe/Berlin", "Last 7 days"},
        {"2026-04-02T12:00:00", "2026-03-26T11:30:00", "Europe/Berlin", "March"},
        {"2026-03-29T23:30:00", "2026-03-29T00:30:00", "Europe/Berlin", "Today"},
        // The day boundary is the user's: 23:30 UTC is already tomorrow in Tokyo.
        {"2026-03-20T12:00:00", "2026-03-19T20:00:00", "Asia/Tokyo", "Yesterday"},
    };
    // The case of 26 March 11:30 seen from 2 April 12:00 shows why elapsed hours will not do. Just
    // 167.5 hours have passed because of the lost hour, less than 7 × 24 = 168, yet by the
    // calendar it is seven days and half an hour, so the title is "March".
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.now) + " / " + c.date + " " + c.zone);
        EXPECT_EQ(SnipHistory::sectionTitle(at(QString::fromLatin1(c.date), c.zone),
                                            calendarAt(QString::fromLatin1(c.now), c.zone)),
                  QString::fromLatin1(c.title));
    }
    // Dates arrive in UTC from the records; the title uses the user's zone.
    const QDateTime utc = QDateTime(QDate(2026, 3, 19), QTime(23, 30), QTimeZone::utc());
    // 23:30 UTC on 19 March is 08:30 on 20 March in Tokyo, so the title is "Today". Taking the
    // date as stored, the 19th, would give "Yesterday".
    EXPECT_EQ(SnipHistory::sectionTitle(utc, calendarAt(QStringLiteral("2026-03-20T12:00:00"), "Asia/Tokyo")),
              QStringLiteral("Today"));
}

TEST(SnipHistory, SectionsComeInCalendarOrderWithNewestFirst)
{
    const HistoryCalendar calendar = calendarAt(QStringLiteral("2026-03-20T12:00:00"));
    QList<HistoryItem> items;
    // Oldest first on purpose: sections sort their items newest first.
    items << itemAt(at(QStringLiteral("2024-01-01T12:00:00")), QStringLiteral("older"));
    // One item for each month from April to December 2025. All are less than a year before the
    // calendar's 20 March 2026, so each gets its month's name as title and none falls into
    // "Older".
    for (int month = 4; month <= 12; ++month)
        items << itemAt(at(QStringLiteral("2025-%1-10T12:00:00").arg(month, 2, 10, QLatin1Char('0'))), QStringLiteral("m%1").arg(month));
    // Five days short of a year back, so it is filed by month name and shares the "March" section
    // with 2 March 2026.
    items << itemAt(at(QStringLiteral("2025-03-25T12:00:00")), QStringLiteral("lastyear-march"));
    // Added before jan25 so that the section has to turn the two around.
    items << itemAt(at(QStringLiteral("2026-01-15T12:00:00")), QStringLiteral("jan15"));
    items << itemAt(at(QStringLiteral("2026-01-25T12:00:00")), QStringLiteral("jan25"));
    items << itemAt(at(QStringLiteral("2026-02-28T12:00:00")), QStringLiteral("feb"));
    items << itemAt(at(QStringLiteral("2026-03-02T12:00:00")), QStringLiteral("march"));
    items << itemAt(at(QStringLiteral("2026-03-15T12:00:00")), QStringLiteral("week"));
    items << itemAt(at(QStringLiteral("2026-03-19T12:00:00")), QStringLiteral("yesterday"));
    items << itemAt(at(QStringLiteral("2026-03-20T09:00:00")), QStringLiteral("today"));

    const auto sections = SnipHistory::buildSections(items, calendar);
    QStringList titles;
    for (const auto& section : sections) {
        titles.append(section.title);
        // The id equals the title, so titles must stay unique within a list; two sections named
        // "March" could not be told apart.
        EXPECT_EQ(section.id, section.title);
    }
    EXPECT_EQ(titles, (QStringList{"Today", "Yesterday", "Last 7 days", "March", "February", "January", "December",
                                   "November", "October", "September", "August", "July", "June", "May", "April", "Older"}));
    // The year plays no part in the section but does in the order: March 2026 comes before March
    // 2025.
    EXPECT_EQ(ids(sections[3].items), (QStringList{"march", "lastyear-march"}));
    EXPECT_EQ(ids(sections[5].items), (QStringList{"jan25", "jan15"}));

    // Month names come from the locale.
    HistoryCalendar german = calendar;
    // Only the locale differs from the calendar above, so a changed title can come from nothing
    // else.
    german.locale = QLocale(QLocale::German, QLocale::Germany);
    EXPECT_EQ(SnipHistory::sectionTitle(at(QStringLiteral("2026-02-28T12:00:00")), german), QStringLiteral("Februar"));
    EXPECT_TRUE(SnipHistory::buildSections({}, calendar).isEmpty());
}

namespace {

// Spins the event loop until the loader finished its load.
bool waitLoaded(SnipHistoryLoader& loader)
{
    // Gives up after 10 seconds and returns false. It is also true at once when no load is
    // running, so it has to be called after loadHistory().
    return QTest::qWaitFor([&] { return !loader.isLoadingHistory(); }, 10000);
}

// A history screen appears on the folder and its load ends: the list it then shows, and whether
// the load read the folder again (replacing the list the cache showed at once).
struct Appearance {
    QList<HistoryItem> items;
    bool readAgain = false;
};

Appearance appear(const QString& folder)
{
    SnipHistoryLoader loader([folder] { return folder; });
    // Attached before loadHistory(), because a cached list is announced during that call and would
    // otherwise be missed.
    QSignalSpy replaced(&loader, &SnipHistoryLoader::listChanged);
    loader.loadHistory();
    // Taken before the event loop runs again: signals so far belong to the cached list, and any
    // that follow come from a new read. With one signal from the cache and one from the read, 2 >
    // 1 gives readAgain.
    const qsizetype fromCache = replaced.size();
    // EXPECT and not ASSERT, because ASSERT needs a function that returns void.
    EXPECT_TRUE(waitLoaded(loader));
    // The loader ends here, but the static cache stays; that is what a second appear() on the same
    // folder starts from.
    return {loader.historyItems(), replaced.size() > fromCache};
}

// Sets the file's modification time `secondsAgo` before now, as a record saved earlier has it.
void setModifiedAgo(const QString& path, qint64 secondsAgo)
{
    // The first entry is the access time, left alone by UTIME_OMIT, and the second is the
    // modification time. The system still sets the file's status change time to the present, so
    // just the modification time looks old.
    const struct timespec times[2] = {{0, UTIME_OMIT}, {time_t(QDateTime::currentSecsSinceEpoch() - secondsAgo), 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
}

}  // namespace

TEST(SnipHistoryLoader, FirstLoadReadsAndALaterLoadOfAnUnchangedFolderReadsNothing)
{
    const QString folder = makeFolder(QStringLiteral("snips"));
    writeRecord(folder, QStringLiteral("a.json"), 1000, QStringLiteral("first"));
    writeRecord(folder, QStringLiteral("b.json"), 2000, QStringLiteral("second"));
    setModifiedAgo(folder + QStringLiteral("/a.json"), 3600);
    setModifiedAgo(folder + QStringLiteral("/b.json"), 3000);
    // A fixed day, so the 1970 records fall into one section, "Older", whenever the test runs.
    const auto calendar = [] { return calendarAt(QStringLiteral("2026-03-20T12:00:00")); };

    {
        SnipHistoryLoader loader([folder] { return folder; });
        loader.setCalendarProvider(calendar);
        loader.loadHistory();
        EXPECT_TRUE(loader.isLoadingHistory());
        // Holds only if the static cache is empty at the start of the test. Otherwise the loader
        // would show a list before its load ends.
        EXPECT_TRUE(loader.historyItems().isEmpty());
        ASSERT_TRUE(waitLoaded(loader));
        EXPECT_EQ(ids(loader.historyItems()), (QStringList{"b.json", "a.json"}));
        EXPECT_EQ(loader.historySections().size(), 1);
        EXPECT_EQ(ids(SnipHistoryLoader::cachedHistoryItems()), ids(loader.historyItems()));
        ASSERT_TRUE(SnipHistoryLoader::cachedDirectorySignature().has_value());
        // Both files were dated 50 minutes or more back, so this signature is good enough to skip
        // the next read.
        EXPECT_FALSE(SnipHistoryLoader::cachedDirectorySignature()->recentChange);
    }

    // The folder is as it was: the list comes from the cache at once and is not replaced.
    SnipHistoryLoader again([folder] { return folder; });
    again.setCalendarProvider(calendar);
    QSignalSpy replaced(&again, &SnipHistoryLoader::listChanged);
    again.loadHistory();
    // Checked before the event loop runs, which proves that the list came from the cache and not
    // from a finished load.
    EXPECT_EQ(ids(again.historyItems()), (QStringList{"b.json", "a.json"}));
    EXPECT_EQ(replaced.size(), 1);
    ASSERT_TRUE(waitLoaded(again));
    // Still one signal after the load has ended: the comparison of signatures found no change, so
    // the list was not replaced.
    EXPECT_EQ(replaced.size(), 1);

    // A new record changes the signature: the next appearance reads the folder again.
    writeRecord(folder, QStringLiteral("c.json"), 3000, QStringLiteral("third"));
    SnipHistoryLoader third([folder] { return folder; });
    third.setCalendarProvider(calendar);
    third.loadHistory();
    ASSERT_TRUE(waitLoaded(third));
    EXPECT_EQ(ids(third.historyItems()), (QStringList{"c.json", "b.json", "a.json"}));
}

// The folder is the truth: whatever another program (a sync tool, an editor, the user in a file
// manager) does to it between two appearances, the second shows exactly what a fresh read of
// the folder gives. Records are saved some time back, so that only the change itself can
// tell the second appearance to read again.
TEST(SnipHistoryLoader, TheListFollowsEveryChangeMadeOutsideTheApp)
{
    using Change = std::function<void(const QString& folder)>;
    const auto path = [](const QString& folder, const char* name) { return folder + QLatin1Char('/') + QLatin1String(name); };
    // Keeps the file and its size and changes only its bytes. The quotes in the search text keep
    // it to the whole value, so a field that merely contains the word stays as it is. A failed
    // ASSERT leaves the lambda, not the test.
    const auto editInPlace = [](const QString& file, const QByteArray& from, const QByteArray& to) {
        QFile record(file);
        ASSERT_TRUE(record.open(QIODevice::ReadOnly));
        QByteArray bytes = record.readAll();
        record.close();
        ASSERT_EQ(from.size(), to.size());
        bytes.replace(from, to);
        writeFile(file, bytes);
    };
    const struct {
        const char* name;
        Change change;
        bool readAgain;
    } cases[] = {
        {"nothing", [](const QString&) {}, false},
        {"a record added", [&](const QString& f) { writeRecord(f, QStringLiteral("d.json"), 4000, QStringLiteral("added")); }, true},
        {"an older record deleted", [&](const QString& f) { QFile::remove(path(f, "a.json")); }, true},
        {"an older record edited", [&](const QString& f) { writeRecord(f, QStringLiteral("a.json"), 1000, QStringLiteral("edited by hand")); }, true},
        {"edited to the same size within the second it was saved",
         [&](const QString& f) {
             // "frost" has the size of "first", and a file system that keeps whole seconds reads
             // the same time after the edit.
             struct stat before {};
             // Keeps the modification time with its nanoseconds, to be put back after the edit.
             ASSERT_EQ(::stat(QFile::encodeName(path(f, "a.json")).constData(), &before), 0);
             editInPlace(path(f, "a.json"), "\"first\"", "\"frost\"");
             const struct timespec times[2] = {{0, UTIME_OMIT}, before.st_mtim};
             // Now name, size and modification time are as before the edit. What still differs is
             // the status change time, which utimensat() moves to the present and cannot set back.
             ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path(f, "a.json")).constData(), times, 0), 0);
         },
         true},
        {"an older record renamed", [&](const QString& f) { ASSERT_TRUE(QFile::rename(path(f, "a.json"), path(f, "renamed.json"))); }, true},
        {"an older record replaced by a still older file",
         [&](const QString& f) {
             // Prepared under a hidden name, which is not counted as a record, and given its old
             // date there. The rename then swaps it in as one step. The count stays at 3 and the
             // latest time is still that of c.json, so those two values alone would miss the
             // change.
             writeRecord(f, QStringLiteral(".backup"), 1000, QStringLiteral("from the backup"));
             setModifiedAgo(path(f, ".backup"), 7200);
             ASSERT_EQ(::rename(QFile::encodeName(path(f, ".backup")).constData(), QFile::encodeName(path(f, "a.json")).constData()), 0);
         },
         true},
        {"one older record deleted and another older one moved in",
         [&](const QString& f) {
             // One out and one in leaves the count at 3, and c.json, untouched, still has the
             // latest time.
             QFile::remove(path(f, "b.json"));
             writeRecord(f, QStringLiteral(".incoming"), 1500, QStringLiteral("moved in"));
             setModifiedAgo(path(f, ".incoming"), 7200);
             ASSERT_TRUE(QFile::rename(path(f, ".incoming"), path(f, "moved in.json")));
         },
         true},
    };
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A folder for each case, so the files one change leaves behind cannot reach the next. The
        // static cache does carry over, so the first appearance here also has to cope with the
        // list of another folder.
        const QString folder = makeFolder(QStringLiteral("outside-%1").arg(round++));
        writeRecord(folder, QStringLiteral("a.json"), 1000, QStringLiteral("first"));
        writeRecord(folder, QStringLiteral("b.json"), 2000, QStringLiteral("second"));
        writeRecord(folder, QStringLiteral("c.json"), 3000, QStringLiteral("newest"));
        setModifiedAgo(path(folder, "a.json"), 3600);
        setModifiedAgo(path(folder, "b.json"), 3000);
        setModifiedAgo(path(folder, "c.json"), 2400);  // the latest time, left alone by most changes
        // This first appearance fills the cache with the state before the change.
        const QList<HistoryItem> before = appear(folder).items;
        ASSERT_EQ(before.size(), 3);

        c.change(folder);

        const Appearance after = appear(folder);
        EXPECT_EQ(after.readAgain, c.readAgain);
        // Read straight from disk after the second appearance, without loader or cache, as the
        // measure for what the screen showed.
        const auto truth = SnipHistory::loadAllHistoryItems(folder);
        // Compares content and path as well as id, since an edited record keeps its id and would
        // look unchanged in a list of ids.
        const auto describe = [](const QList<HistoryItem>& items) {
            QStringList out;
            for (const auto& item : items)
                out.append(item.id + QLatin1Char('=') + item.latex + QLatin1Char('@') + item.filePath);
            return out.join(QStringLiteral(" | ")).toStdString();
        };
        EXPECT_EQ(describe(after.items), describe(truth));
        if (c.readAgain) {
            // Guards the test itself: a change that had no effect on the folder would otherwise
            // pass without testing anything.
            EXPECT_NE(describe(truth), describe(before));  // the change shows in the folder itself
        }
    }
}

// A signature taken right after a record was saved cannot show that nothing changed since: a
// same-size edit within the file system's time step would leave every field as it was. Such
// a folder is read again at the next appearance; one at rest is not.
TEST(SnipHistoryLoader, AFolderReadRightAfterASaveIsReadAgain)
{
    const QString folder = makeFolder(QStringLiteral("snips"));
    writeRecord(folder, QStringLiteral("a.json"), 1000, QStringLiteral("old"));
    setModifiedAgo(folder + QStringLiteral("/a.json"), 3600);
    writeRecord(folder, QStringLiteral("b.json"), 2000, QStringLiteral("just saved"));
    // One fresh file is enough, although a.json is an hour old.
    ASSERT_TRUE(SnipHistory::directorySignature(folder)->recentChange);

    // Called for its effect on the static cache; the list it returns is not needed.
    appear(folder);
    EXPECT_TRUE(SnipHistoryLoader::cachedDirectorySignature()->recentChange);
    // Nothing touched the folder in between, so the mark on the cached signature is the reason for
    // this read.
    EXPECT_TRUE(appear(folder).readAgain);

    // Once the save lies back, the folder is at rest: one more read takes a signature that can
    // vouch for it, and the next appearance reads nothing.
    setModifiedAgo(folder + QStringLiteral("/b.json"), 60);
    // The cached signature still dates from just after the save, so this appearance has to read.
    // It also replaces that signature with one taken at rest.
    EXPECT_TRUE(appear(folder).readAgain);
    ASSERT_FALSE(SnipHistoryLoader::cachedDirectorySignature()->recentChange);
    const Appearance atRest = appear(folder);
    EXPECT_FALSE(atRest.readAgain);
    EXPECT_EQ(ids(atRest.items), (QStringList{"b.json", "a.json"}));
}

TEST(SnipHistoryLoader, AnswersOfDroppedLoadsAreIgnoredEvenAfterTheScreenIsGone)
{
    const QString folder = makeFolder(QStringLiteral("snips"));
    // 200 records give the loads some work, so that they are likely still running when they are
    // dropped.
    for (int i = 0; i < 200; ++i)
        writeRecord(folder, QStringLiteral("r%1.json").arg(i), 1000 + i, QStringLiteral("x_%1").arg(i));

    auto* gone = new SnipHistoryLoader([folder] { return folder; });
    gone->loadHistory();
    // The answer of this load has no loader to go to, and handling it must not touch the deleted
    // object.
    delete gone;  // the screen went away while its load runs

    SnipHistoryLoader loader([folder] { return folder; });
    loader.loadHistory();
    loader.cancelPendingLoad();
    // Cancelling takes effect at once: the id is gone before the worker has finished, so a late
    // answer finds no load to match.
    EXPECT_FALSE(loader.activeLoadID().has_value());
    QTest::qWait(300);
    // The order matters: let the workers finish first, then run the event loop, so that answers
    // they posted are handled before the checks below.
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    EXPECT_TRUE(loader.historyItems().isEmpty());
    // A dropped load must not fill the static cache either, or the next screen would show its
    // list.
    EXPECT_TRUE(SnipHistoryLoader::cachedHistoryItems().isEmpty());

    // Cancelling does not use up the loader; the same object can load again.
    loader.loadHistory();  // the screen came back
    ASSERT_TRUE(waitLoaded(loader));
    EXPECT_EQ(loader.historyItems().size(), 200);
}

TEST(SnipHistoryLoader, DeleteRemovesTheFileTheItemWasReadFrom)
{
    const QString folder = makeFolder(QStringLiteral("snips"));
    writeRecord(folder, QStringLiteral("screenshot_1000.json"), 1000, QStringLiteral("keep"));
    // The name does not follow from the timestamp, so a deletion that built the name from 2000
    // would miss this file.
    writeRecord(folder, QStringLiteral("renamed by hand.json"), 2000, QStringLiteral("delete me"));
    SnipHistoryLoader loader([folder] { return folder; });
    loader.loadHistory();
    ASSERT_TRUE(waitLoaded(loader));
    ASSERT_EQ(loader.historyItems().size(), 2);
    QSignalSpy changed(&loader, &SnipHistoryLoader::changed);

    // A copy whose path still points to a real record; only the id is unknown. This shows that the
    // id decides, and that a path alone does not get a file deleted.
    HistoryItem stranger = loader.historyItems().first();
    stranger.id = QStringLiteral("not-listed.json");
    loader.deleteItem(stranger);  // not in the list: nothing happens, not even on disk
    EXPECT_TRUE(QFile::exists(stranger.filePath));
    EXPECT_EQ(changed.size(), 0);

    loader.deleteItem(loader.historyItems().first());
    EXPECT_FALSE(QFile::exists(folder + QStringLiteral("/renamed by hand.json")));
    EXPECT_TRUE(QFile::exists(folder + QStringLiteral("/screenshot_1000.json")));
    EXPECT_EQ(ids(loader.historyItems()), (QStringList{"screenshot_1000.json"}));
    EXPECT_EQ(ids(SnipHistoryLoader::cachedHistoryItems()), (QStringList{"screenshot_1000.json"}));
    // The deletion brings the cached signature up to date along with the cached list, so the two
    // still describe the same folder.
    EXPECT_EQ(SnipHistoryLoader::cachedDirectorySignature(), SnipHistory::directorySignature(folder));
    EXPECT_EQ(changed.size(), 1);

    loader.deleteItem(loader.historyItems().first());
    EXPECT_TRUE(loader.historyItems().isEmpty());
    EXPECT_TRUE(loader.historySections().isEmpty());
    EXPECT_TRUE(SnipHistoryLoader::cachedHistoryItems().isEmpty());
    // After the last record is gone, the cache holds the signature of an empty folder, which is
    // not the same as having no signature.
    EXPECT_EQ(SnipHistoryLoader::cachedDirectorySignature(), (HistoryDirectorySignature{0, 0}));
}

TEST(SnipHistoryLoader, ADeletionDuringALoadStaysDeleted)
{
    const QString folder = makeFolder(QStringLiteral("snips"));
    // The number is padded to two digits, giving r00.json to r49.json with the timestamps 1000 to
    // 1049.
    for (int i = 0; i < 50; ++i)
        writeRecord(folder, QStringLiteral("r%1.json").arg(i, 2, 10, QLatin1Char('0')), 1000 + i, QStringLiteral("x"));
    SnipHistoryLoader first([folder] { return folder; });
    first.loadHistory();
    ASSERT_TRUE(waitLoaded(first));

    writeRecord(folder, QStringLiteral("new.json"), 5000, QStringLiteral("new"));  // forces a reload
    SnipHistoryLoader loader([folder] { return folder; });
    loader.loadHistory();  // shows the cached list and starts reading
    // The deletion below must fall into a running load; if the load had already ended, the test
    // would not cover that case.
    ASSERT_TRUE(loader.isLoadingHistory());
    // The first item of the cached list is r49.json with the timestamp 1049. The list does not
    // hold new.json yet, although that record is newer.
    const HistoryItem victim = loader.historyItems().first();
    loader.deleteItem(victim);
    ASSERT_TRUE(waitLoaded(loader));
    // The running read may have picked up the file before it was deleted, so its answer can still
    // contain the item. The loader has to leave it out when it takes over the answer.
    EXPECT_FALSE(ids(loader.historyItems()).contains(victim.id));
    EXPECT_TRUE(ids(loader.historyItems()).contains(QStringLiteral("new.json")));
    // 50 records, plus new.json, minus the deleted one.
    EXPECT_EQ(loader.historyItems().size(), 50);
}
