#include "platform/Preferences.h"

#include "platform/DebugLog.h"
#include "platform/WholeFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryFile>

#include <cstdio>

namespace {

// Far above any real preferences file (the model catalogue cache is the largest value).
constexpr qint64 kMaxScratchBytes = 64 * 1024 * 1024;

// Whether `stored`, as read back from the file, is `value`: the file gives most values back as
// text.
bool readsBackAs(const QVariant& stored, const QVariant& value)
{
    if (stored == value)
        return true;
    return stored.typeId() == QMetaType::QString && value.canConvert<QString>() && stored.toString() == value.toString();
}

}  // namespace

Preferences& Preferences::shared()
{
    static Preferences* instance = new Preferences;
    return *instance;
}

Preferences::Preferences() = default;

QString Preferences::filePath()
{
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (config.isEmpty() || !QDir::isAbsolutePath(config))
        config = QDir::homePath() + QStringLiteral("/.config");
    return config + QStringLiteral("/Orbiquell/Orbiquell.conf");
}

QVariantMap& Preferences::store() const
{
    if (!values_) {
        values_.emplace();
        const QSettings file(filePath(), QSettings::IniFormat);
        for (const QString& key : file.allKeys())
            values_->insert(key, file.value(key));
    }
    return *values_;
}

bool Preferences::save()
{
    // Qt's INI writer keeps a file cut short by a full disk. So it writes a scratch copy beside
    // the file, which must read back complete; that copy then replaces the file whole.
    const QString path = filePath();
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder)) {
        debugLog(QStringLiteral("Preferences: cannot create ") + folder);
        return false;
    }
    // Hidden, with the random end of the writer's temporary files, so that a copy left by a
    // program ended meanwhile is removed at the next start.
    const QString pattern = folder + QStringLiteral("/.") + QFileInfo(path).fileName() + QStringLiteral(".XXXXXX");
    QTemporaryFile scratch(pattern);
    QTemporaryFile written(pattern);
    if (!scratch.open() || !written.open()) {
        debugLog(QStringLiteral("Preferences: cannot write beside ") + path + QStringLiteral(": ") + scratch.errorString());
        return false;
    }
    scratch.close();
    written.close();
    const QVariantMap& values = *values_;
    {
        QSettings writer(scratch.fileName(), QSettings::IniFormat);
        writer.clear();
        for (auto it = values.cbegin(); it != values.cend(); ++it)
            writer.setValue(it.key(), it.value());
        writer.sync();
        if (writer.status() != QSettings::NoError) {
            debugLog(QStringLiteral("Preferences: cannot write ") + path);
            return false;
        }
    }
    // Read back under another name: Qt would answer from what it meant to write to the first.
    if (::rename(QFile::encodeName(scratch.fileName()).constData(), QFile::encodeName(written.fileName()).constData()) != 0) {
        debugLog(QStringLiteral("Preferences: cannot write ") + path);
        return false;
    }
    const QSettings check(written.fileName(), QSettings::IniFormat);
    bool complete = check.status() == QSettings::NoError && check.allKeys().size() == values.size();
    for (auto it = values.cbegin(); complete && it != values.cend(); ++it)
        complete = readsBackAs(check.value(it.key()), it.value());
    if (!complete) {
        debugLog(QStringLiteral("Preferences: cannot write ") + path + QStringLiteral(": the disk may be full"));
        return false;
    }
    FileError error;
    const std::optional<QByteArray> bytes = readRegularFile(written.fileName(), kMaxScratchBytes, &error);
    if (!bytes) {
        debugLog(QStringLiteral("Preferences: ") + error.description);
        return false;
    }
    if (const std::optional<FileError> failed = writeFileWhole(path, *bytes)) {
        debugLog(QStringLiteral("Preferences: ") + failed->description);
        return false;
    }
    return true;
}

bool Preferences::contains(const QString& key) const
{
    std::lock_guard lock(mutex_);
    return store().contains(key);
}

QVariant Preferences::value(const QString& key, const QVariant& fallback) const
{
    std::lock_guard lock(mutex_);
    return store().value(key, fallback);
}

void Preferences::setValue(const QString& key, const QVariant& value)
{
    {
        std::lock_guard lock(mutex_);
        store().insert(key, value);
        unsaved_ = !save();
    }
    emit changed(key);
}

void Preferences::remove(const QString& key)
{
    {
        std::lock_guard lock(mutex_);
        // A key and the keys under it ("group/key"), as the INI store removes them.
        QVariantMap& values = store();
        const QString prefix = key + QLatin1Char('/');
        for (auto it = values.begin(); it != values.end();)
            it = it.key() == key || it.key().startsWith(prefix) ? values.erase(it) : std::next(it);
        unsaved_ = !save();
    }
    emit changed(key);
}

bool Preferences::boolValue(const QString& key, bool fallback) const
{
    const QVariant v = value(key);
    if (!v.isValid())
        return fallback;
    // The INI store gives text back: accept the spellings it writes.
    if (v.typeId() == QMetaType::QString) {
        const QString s = v.toString().toLower();
        if (s == QLatin1String("true") || s == QLatin1String("1"))
            return true;
        if (s == QLatin1String("false") || s == QLatin1String("0"))
            return false;
        return fallback;
    }
    return v.canConvert<bool>() ? v.toBool() : fallback;
}

qint64 Preferences::intValue(const QString& key, qint64 fallback) const
{
    const QVariant v = value(key);
    bool ok = false;
    const qint64 n = v.toLongLong(&ok);
    return ok ? n : fallback;
}

double Preferences::doubleValue(const QString& key, double fallback) const
{
    const QVariant v = value(key);
    bool ok = false;
    const double d = v.toDouble(&ok);
    return ok ? d : fallback;
}

QString Preferences::stringValue(const QString& key, const QString& fallback) const
{
    const QVariant v = value(key);
    return v.isValid() ? v.toString() : fallback;
}

QByteArray Preferences::dataValue(const QString& key) const
{
    return value(key).toByteArray();
}

bool Preferences::sync()
{
    std::lock_guard lock(mutex_);
    if (values_ && unsaved_)
        unsaved_ = !save();
    return !unsaved_;
}

void Preferences::reloadForTesting()
{
    std::lock_guard lock(mutex_);
    values_.reset();
    unsaved_ = false;
}
