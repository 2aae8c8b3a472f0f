// The preferences file on a disk that fills up: a change that cannot be written whole leaves the
// file as it was, and is written once there is room again.
#include "FullDisk.h"
#include "TestEnvironment.h"

#include "platform/Preferences.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <gtest/gtest.h>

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
