#include "platform/Preferences.h"

#include <QDir>

Preferences& Preferences::shared()
{
    static Preferences* instance = new Preferences;
    return *instance;
}

Preferences::Preferences() = default;

QSettings& Preferences::store() const
{
    if (!settings_) {
        QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
        if (config.isEmpty() || !QDir::isAbsolutePath(config))
            config = QDir::homePath() + QStringLiteral("/.config");
        settings_ = std::make_unique<QSettings>(config + QStringLiteral("/Orbiquell/Orbiquell.conf"),
                                                QSettings::IniFormat);
    }
    return *settings_;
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
        store().setValue(key, value);
    }
    emit changed(key);
}

void Preferences::remove(const QString& key)
{
    {
        std::lock_guard lock(mutex_);
        store().remove(key);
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

void Preferences::sync()
{
    std::lock_guard lock(mutex_);
    store().sync();
}

void Preferences::reloadForTesting()
{
    std::lock_guard lock(mutex_);
    settings_.reset();
}
