// Each writer of user data on a nearly full disk: the old file stays as it was, no cut file
// appears, and the caller learns that the write failed.
#include "app/ChatHistoryItem.h"
#include "app/Shortcuts.h"
#include "app/SnipRecord.h"

#include "FullDisk.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimeZone>

#include <functional>

#include <gtest/gtest.h>

namespace {

QByteArray contentOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QStringList entriesOf(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

ChatHistoryItem chatOf(const QString& content)
{
    ChatMessage question;
    question.id = QUuid::fromString(QStringLiteral("11111111-2222-4333-8444-555555555555"));
    question.content = QStringLiteral("Question");
    question.isUser = true;
    ChatMessage answer;
    answer.id = QUuid::fromString(QStringLiteral("aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee"));
    answer.content = content;
    return ChatHistoryItem::fromConversation(QUuid::fromString(QStringLiteral("0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d")),
                                             {question, answer},
                                             QDateTime(QDate(2025, 3, 14), QTime(9, 26, 53), QTimeZone::utc()));
}

struct Writer {
    const char* name;
    QString fileName;  // the file the writer (re)writes
    // Writes a small first version (true on success, `error` filled on failure) or, with
    // `large`, one that does not fit in the room left.
    std::function<bool(const QString& folder, bool large, QString* error)> write;
};

}  // namespace

TEST(FullDiskWriters, KeepTheOldFileAndReportTheFailure)
{
    const QString big(200 * 1024, QLatin1Char('x'));
    const QByteArray png(300 * 1024, '\x89');
    const Writer writers[] = {
        {"snip record", SnipRecord::fileName(1734439200.5),
         [&](const QString& folder, bool large, QString* error) {
             // A new snip never replaces the earlier one: it gets a file of its own.
             return large ? !SnipRecord::write(folder, 1734439300.5, png, QStringLiteral("x"), error).isEmpty()
                          : !SnipRecord::write(folder, 1734439200.5, "png", QStringLiteral("x"), error).isEmpty();
         }},
        {"stored chat", chatOf({}).fileName(),
         [&](const QString& folder, bool large, QString* error) {
             return chatOf(large ? big : QStringLiteral("Answer")).write(folder, error);
         }},
        {"shortcuts.json", QStringLiteral("shortcuts.json"),
         [&](const QString& folder, bool large, QString* error) {
             const Shortcuts shortcuts{large ? big : QStringLiteral("⌥S"), QStringLiteral("⌥A"), QStringLiteral("⌥W")};
             return shortcuts.save(folder + QStringLiteral("/shortcuts.json"), error);
         }},
    };
    for (const Writer& writer : writers) {
        SCOPED_TRACE(writer.name);
        QTemporaryDir dir;
        QString error;
        ASSERT_TRUE(writer.write(dir.path(), false, &error)) << error.toStdString();
        const QString path = dir.filePath(writer.fileName);
        const QByteArray old = contentOf(path);
        ASSERT_FALSE(old.isEmpty());

        bool written = true;
        {
            FullDisk full(4096);
            written = writer.write(dir.path(), true, &error);
        }
        EXPECT_FALSE(written);
        EXPECT_FALSE(error.isEmpty());
        EXPECT_EQ(contentOf(path), old);
        EXPECT_EQ(entriesOf(dir.path()), QStringList{writer.fileName});
    }
}
