/*
 * Checks how a recognised snip becomes a JSON file on disk: the number that names and stamps it,
 * the record written and read back, and the clean-up of the recognition reply. The seconds value
 * links the first two, since its text appears both in the file name and in the timestamp member.
 * The clean-up is tested on plain strings, apart from any file.
 */
#include "app/SnipRecord.h"

#include "TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

TEST(SnipRecord, NameAndTimestampAreTheSameShortestNumber)
{
    const struct {
        double seconds;
        const char* text;
    } cases[] = {
        {1734439200.0, "1734439200.0"},
        {1734439200.125, "1734439200.125"},
        {1734439200.1234567, "1734439200.1234567"},
        {0.5, "0.5"},
    };
    // Parsing the text must return the identical double, so a form with too few digits fails even
    // if it looks right.
    for (const auto& c : cases) {
        EXPECT_EQ(SnipRecord::timestampText(c.seconds), QString::fromLatin1(c.text));
        EXPECT_EQ(SnipRecord::timestampText(c.seconds).toDouble(), c.seconds);
        EXPECT_EQ(SnipRecord::fileName(c.seconds), QStringLiteral("screenshot_%1.json").arg(QLatin1String(c.text)));
    }
}

TEST(SnipRecord, WritesPrettyJsonWithBase64ImageAndTheCleanedText)
{
    const QString folder = TestEnvironment::home() + QStringLiteral("/snips");
    QDir().mkpath(folder);
    QByteArray png(5000, '\0');
    // Because 7 is odd, i * 7 modulo 256 runs through all byte values, zero included, every 256
    // steps.
    for (int i = 0; i < png.size(); ++i)
        png[i] = char(i * 7);
    const QString latex = QStringLiteral("\"timestamp\": 1 \\frac{a}{b}\n\u00e9");
    const double seconds = 1734439200.0625;
    const QString path = SnipRecord::write(folder, seconds, png, latex);
    ASSERT_EQ(path, folder + QStringLiteral("/screenshot_1734439200.0625.json"));

    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    EXPECT_TRUE(bytes.contains("\n    \""));  // pretty printed
    // The line feed directly after the number, with no comma, also pins timestamp as the last
    // member.
    EXPECT_TRUE(bytes.contains("\"timestamp\": 1734439200.0625\n"));
    const QJsonObject o = QJsonDocument::fromJson(bytes).object();
    EXPECT_EQ(o.value(QStringLiteral("timestamp")).toDouble(), seconds);
    EXPECT_EQ(o.value(QStringLiteral("latex")).toString(), latex);
    const QString image = o.value(QStringLiteral("image")).toString();
    EXPECT_FALSE(image.contains(QLatin1Char('\n')));
    // The strict option rejects stray characters that decoding would otherwise skip silently.
    EXPECT_EQ(QByteArray::fromBase64(image.toLatin1(), QByteArray::AbortOnBase64DecodingErrors), png);

    // The same instant replaces the earlier record.
    ASSERT_EQ(SnipRecord::write(folder, seconds, png, QStringLiteral("x")), path);
    EXPECT_EQ(QDir(folder).entryList(QDir::Files).size(), 1);
    // A folder that does not exist is reported by an empty path.
    EXPECT_TRUE(SnipRecord::write(folder + QStringLiteral("/missing"), seconds, png, latex).isEmpty());
}

// Four backticks lose three and keep one, as the "a ``` b ```` c" case shows.
TEST(SnipRecord, CleaningTrimsThenStripsCodeFences)
{
    const struct {
        const char* reply;
        const char* cleaned;
    } cases[] = {
        {"  x^2 \n", "x^2"},
        {"```latex\n\\frac{a}{b}\n```", "\\frac{a}{b}"},
        {"\n ```latex\nE=mc^2\n```  \n", "E=mc^2"},
        {"```\nx\n```", "\nx"},             // without "latex" the line feed after the fence stays
        {"a ``` b ```` c", "a  b ` c"},
        {" \t\n ", ""},                      // only white space: an empty result
        {"```latex\n  y  \n```", "  y  "},   // not trimmed again
    };
    for (const auto& c : cases)
        EXPECT_EQ(cleanedRecognitionText(QString::fromUtf8(c.reply)), QString::fromUtf8(c.cleaned)) << c.reply;
}
