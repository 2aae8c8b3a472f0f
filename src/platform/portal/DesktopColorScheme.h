#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>

#include <optional>

// The desktop's light or dark preference, from the XDG settings portal's
// "org.freedesktop.appearance" "color-scheme": read once at start and watched for changes. GNOME
// and KDE both publish it; without the portal the preference stays unknown.
class DesktopColorScheme : public QObject {
    Q_OBJECT
public:
    enum class Preference { none, dark, light };

    explicit DesktopColorScheme(QDBusConnection bus, QObject* parent = nullptr);

    // Unknown until the portal answered with a value of the documented form.
    std::optional<Preference> preference() const { return preference_; }
    // The preference a portal value means: 1 dark, 2 light, 0 none; nothing for any other value or type.
    static std::optional<Preference> fromValue(const QVariant& value);

signals:
    void preferenceChanged(DesktopColorScheme::Preference preference);

private slots:
    void handleSettingChanged(const QDBusMessage& signal);

private:
    void apply(std::optional<Preference> preference);

    QDBusConnection bus_;
    std::optional<Preference> preference_;
};
