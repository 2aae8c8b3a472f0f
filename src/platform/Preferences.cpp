#include "platform/Preferences.h"

#include "platform/DebugLog.h"
#include "platform/NotificationCenter.h"
#include "platform/Paths.h"
#include "platform/WholeFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Far above any real preferences file (the model catalogue cache is the largest value); what is
// read and what is read back are both held to it.
constexpr qint64 kMaxFileBytes = 64 * 1024 * 1024;

// Whether `stored`, as read back from the file, is `value`: the file gives most values back as
// text.
bool readsBackAs(const QVariant& stored, const QVariant& value)
{
    if (stored == value)
        return true;
    return stored.typeId() == QMetaType::QString && value.canConvert<QString>() && stored.toString() == value.toString();
}

bool validText(const QString& text) { return QStringView(text).isValidUtf16() && !text.contains(QChar(0)); }

// What the INI store can hold as it is: a key it would not rewrite into another (empty, with
// slashes at the ends or doubled, backslashes) and text without broken characters. Anything
// else would read back as something else and is dropped.
bool storable(const QString& key, const QVariant& value)
{
    if (key.isEmpty() || key.startsWith(QLatin1Char('/')) || key.endsWith(QLatin1Char('/'))
        || key.contains(QStringLiteral("//")) || key.contains(QLatin1Char('\\')) || !validText(key))
        return false;
    if (value.typeId() == QMetaType::QString)
        return validText(value.toString());
    if (value.typeId() == QMetaType::QStringList) {
        const QStringList list = value.toStringList();
        return std::all_of(list.cbegin(), list.cend(), validText);
    }
    return true;
}

// A private scratch file beside `target` whose name the start-up clean-up knows; empty when
// none can be made.
QString makeScratch(const QString& target, QString* error)
{
    const QFileInfo info(target);
    QByteArray pattern = QFile::encodeName(info.absolutePath() + QLatin1Char('/') + temporaryFilePrefix() + info.fileName()
                                           + QStringLiteral(".XXXXXX"));
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) {
        *error = QStringLiteral("cannot create a file beside ") + target + QStringLiteral(": ")
            + QString::fromLocal8Bit(std::strerror(errno));
        return {};
    }
    ::fchmod(fd, 0600);
    ::close(fd);
    return QFile::decodeName(pattern);
}

void removeFile(const QString& path) { ::unlink(QFile::encodeName(path).constData()); }

// Every key and value the INI store reads from `path`; lines it cannot parse are skipped.
std::optional<QVariantMap> readIni(const QString& path)
{
    const QSettings file(path, QSettings::IniFormat);
    if (file.status() == QSettings::AccessError)
        return std::nullopt;
    QVariantMap values;
    for (const QString& key : file.allKeys())
        values.insert(key, file.value(key));
    return values;
}

// Writes `values` to the scratch file `scratch` and reads it back; the keys that did not come
// back as they were (none when the file is whole), or none at all when it could not be written.
std::optional<QStringList> writeAndReadBack(const QString& scratch, const QVariantMap& values)
{
    {
        QSettings writer(scratch, QSettings::IniFormat);
        writer.clear();
        for (auto it = values.cbegin(); it != values.cend(); ++it)
            writer.setValue(it.key(), it.value());
        writer.sync();
        if (writer.status() != QSettings::NoError)
            return std::nullopt;
    }
    // Read back under a second name: under the first, Qt answers from what it meant to write.
    const QString check = scratch + QStringLiteral(".check");
    if (::link(QFile::encodeName(scratch).constData(), QFile::encodeName(check).constData()) != 0)
        return std::nullopt;
    const std::optional<QVariantMap> stored = readIni(check);
    removeFile(check);
    if (!stored)
        return std::nullopt;
    QStringList differing;
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        if (!readsBackAs(stored->value(it.key()), it.value()))
            differing.append(it.key());
    return differing;
}

// Whether one key and value read back as written from a file of their own beside `target`; none
// when no such file can be made.
std::optional<bool> readsBackAlone(const QString& target, const QString& key, const QVariant& value, QString* error)
{
    const QString probe = makeScratch(target, error);
    if (probe.isEmpty())
        return std::nullopt;
    const std::optional<QStringList> differing = writeAndReadBack(probe, QVariantMap{{key, value}});
    removeFile(probe);
    return differing && differing->isEmpty();
}

// Moves a preferences file that cannot be read out of the way, so the next write starts anew.
void setAside(const QString& path, const QString& why)
{
    const QString aside = path + QStringLiteral(".set-aside");
    const bool moved = ::rename(QFile::encodeName(path).constData(), QFile::encodeName(aside).constData()) == 0;
    debugLog(QStringLiteral("Preferences: ") + why + (moved ? QStringLiteral("; moved to ") + aside : QString())
             + QStringLiteral("; starting with the defaults"));
}

// The stored preferences: opened once, only as a regular file, and read to the bound.
QVariantMap readPreferencesFile(const QString& path)
{
    QFile file;
    if (const std::optional<FileError> failure = openRegularFile(file, path, kMaxFileBytes)) {
        if (failure->code != ENOENT)
            setAside(path, failure->description);
        return {};
    }
    const QByteArray bytes = file.read(kMaxFileBytes + 1);
    file.close();
    if (bytes.size() > kMaxFileBytes) {
        setAside(path, path + QStringLiteral(" is larger than %1 bytes").arg(kMaxFileBytes));
        return {};
    }
    if (bytes.isEmpty())
        return {};
    // The INI reader takes a file name: it reads a private copy of what was read here.
    QString error;
    const QString copy = makeScratch(writeTargetOf(path), &error);
    if (copy.isEmpty()) {
        debugLog(QStringLiteral("Preferences: ") + error);
        return {};
    }
    std::optional<QVariantMap> values;
    {
        QFile out(copy);
        if (out.open(QIODevice::WriteOnly) && out.write(bytes) == bytes.size() && out.flush())
            values = readIni(copy);
    }
    removeFile(copy);
    if (!values) {
        debugLog(QStringLiteral("Preferences: cannot read ") + path);
        return {};
    }
    for (auto it = values->begin(); it != values->end();) {
        if (storable(it.key(), it.value())) {
            ++it;
            continue;
        }
        debugLog(QStringLiteral("Preferences: dropped a key that cannot be stored: ") + it.key().toHtmlEscaped());
        it = values->erase(it);
    }
    return *values;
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
    if (!values_)
        values_ = readPreferencesFile(filePath());
    return *values_;
}

std::optional<QString> Preferences::save()
{
    // Qt's INI writer keeps a file cut short by a full disk. So it writes a scratch copy beside
    // the file, which must read back complete; that copy is then renamed over the file.
    const QString target = writeTargetOf(filePath());
    const QString folder = QFileInfo(target).absolutePath();
    if (!Paths::ensureDir(folder))
        return QStringLiteral("cannot create ") + folder;
    QVariantMap& values = *values_;
    QString error;
    for (;;) {
        const QString scratch = makeScratch(target, &error);
        if (scratch.isEmpty())
            return error;
        const std::optional<QStringList> differing = writeAndReadBack(scratch, values);
        if (differing && differing->isEmpty()) {
            if (::rename(QFile::encodeName(scratch).constData(), QFile::encodeName(target).constData()) != 0) {
                error = QStringLiteral("cannot replace ") + target + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
                removeFile(scratch);
                return error;
            }
            // The new name lasts too; the file's data was flushed by its writer.
            const int dir = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (dir >= 0) {
                ::fsync(dir);
                ::close(dir);
            }
            return std::nullopt;
        }
        removeFile(scratch);
        if (!differing)
            return QStringLiteral("cannot write ") + target + QStringLiteral(" (the disk may be full)");
        // Some values did not come back: the file was cut (a full disk, which the INI writer
        // does not always report), or they cannot be stored at all. A value is dropped only when
        // it does not come back on its own while plain text of twice its size does.
        QStringList unstorable;
        for (const QString& key : *differing) {
            const QVariant value = values.value(key);
            const qsizetype size = 2 * (key.size() + std::max<qsizetype>(value.toString().toUtf8().size(), value.toByteArray().size()) + 16);
            const std::optional<bool> roomy = readsBackAlone(target, QStringLiteral("room"), QString(size, QLatin1Char('x')), &error);
            if (!roomy)
                return error;
            if (!*roomy)
                return QStringLiteral("cannot write ") + target + QStringLiteral(" (the disk may be full)");
            const std::optional<bool> alone = readsBackAlone(target, key, value, &error);
            if (!alone)
                return error;
            if (!*alone)
                unstorable.append(key);
        }
        if (unstorable.isEmpty())
            return QStringLiteral("cannot write ") + target + QStringLiteral(" (the disk may be full)");
        for (const QString& key : std::as_const(unstorable)) {
            debugLog(QStringLiteral("Preferences: dropped a key that cannot be stored: ") + key.toHtmlEscaped());
            values.remove(key);
        }
    }
}

std::optional<QString> Preferences::saveChange()
{
    const std::optional<QString> failure = save();
    const bool failedBefore = unsaved_;
    unsaved_ = failure.has_value();
    if (!failure)
        return std::nullopt;
    debugLog(QStringLiteral("Preferences: ") + *failure);
    // One failure may pass (a disk filled for a moment); a second in a row is shown, once a run.
    if (!failedBefore || failureShown_)
        return std::nullopt;
    failureShown_ = true;
    return QStringLiteral("Orbiquell cannot save its settings: %1. Changes made now may be lost when Orbiquell quits.")
        .arg(*failure);
}

namespace {

void announceNotSaved(const std::optional<QString>& message)
{
    if (message)
        NotificationCenter::shared().post(QString::fromLatin1(PreferencesNotification::notSaved), {},
                                          QVariantMap{{QStringLiteral("message"), *message}});
}

}  // namespace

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
    if (!storable(key, value)) {
        debugLog(QStringLiteral("Preferences: dropped a key that cannot be stored: ") + key.toHtmlEscaped());
        return;
    }
    std::optional<QString> message;
    {
        std::lock_guard lock(mutex_);
        store().insert(key, value);
        message = saveChange();
    }
    announceNotSaved(message);
    emit changed(key);
}

void Preferences::remove(const QString& key)
{
    std::optional<QString> message;
    {
        std::lock_guard lock(mutex_);
        // A key and the keys under it ("group/key"), as the INI store removes them.
        QVariantMap& values = store();
        const QString prefix = key + QLatin1Char('/');
        for (auto it = values.begin(); it != values.end();)
            it = it.key() == key || it.key().startsWith(prefix) ? values.erase(it) : std::next(it);
        message = saveChange();
    }
    announceNotSaved(message);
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
    std::optional<QString> message;
    bool saved = true;
    {
        std::lock_guard lock(mutex_);
        if (values_ && unsaved_)
            message = saveChange();
        saved = !unsaved_;
    }
    announceNotSaved(message);
    return saved;
}

void Preferences::reloadForTesting()
{
    std::lock_guard lock(mutex_);
    values_.reset();
    unsaved_ = false;
    failureShown_ = false;
}
