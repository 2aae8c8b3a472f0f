/*
 * Follows the desktop's light or dark preference through the settings portal on D-Bus. The
 * constructor subscribes to changes and sends one asynchronous read; the reply and later signals
 * both pass through fromValue(), which yields a preference or nothing, and apply(), which stores
 * it and tells receivers.
 */
#include "platform/portal/DesktopColorScheme.h"

#include "platform/DebugLog.h"
#include "platform/portal/PortalRequest.h"

#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>

namespace {

const QString settingsInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString appearanceNamespace = QStringLiteral("org.freedesktop.appearance");
const QString colorSchemeKey = QStringLiteral("color-scheme");

}  // namespace

DesktopColorScheme::DesktopColorScheme(QDBusConnection bus, QObject* parent) : QObject(parent), bus_(std::move(bus))
{
    // Subscribed before the read is sent, so a change made in between is not missed.
    bus_.connect(Portal::service, Portal::path, settingsInterface, QStringLiteral("SettingChanged"), this,
                 SLOT(handleSettingChanged(QDBusMessage)));
    // Asked without waiting: the app starts with the palette it has and follows the answer.
    QDBusMessage read = QDBusMessage::createMethodCall(Portal::service, Portal::path, settingsInterface, QStringLiteral("Read"));
    read << appearanceNamespace << colorSchemeKey;
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(read), this);
    // This object is both the watcher's parent and the connection's context, so a reply after its
    // destruction runs nothing.
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher] {
        watcher->deleteLater();
        const QDBusPendingReply<QDBusVariant> reply = *watcher;
        // An error leaves preference_ as it was; the subscription stays, so a later signal can
        // still set it.
        if (reply.isError()) {
            debugLog(QStringLiteral("DesktopColorScheme: no appearance setting: ") + reply.error().name());
            return;
        }
        apply(fromValue(QVariant::fromValue(reply.value())));
    });
}

std::optional<DesktopColorScheme::Preference> DesktopColorScheme::fromValue(const QVariant& value)
{
    const QVariant plain = Portal::plainValue(value);
    // The exact type is required because toUInt() gives 0 for an invalid value or non-numeric
    // text, which would pass for Preference::none.
    if (plain.metaType() != QMetaType::fromType<uint>())
        return std::nullopt;
    switch (plain.toUInt()) {
    case 0: return Preference::none;
    case 1: return Preference::dark;
    case 2: return Preference::light;
    default: return std::nullopt;
    }
}

void DesktopColorScheme::handleSettingChanged(const QDBusMessage& signal)
{
    const QVariantList arguments = signal.arguments();
    // The signal reports other settings too, which are dropped here. value() returns an empty
    // QVariant past the end of a short list.
    if (signal.signature() != QLatin1String("ssv") || arguments.value(0).toString() != appearanceNamespace
        || arguments.value(1).toString() != colorSchemeKey)
        return;
    apply(fromValue(arguments.value(2)));
}

void DesktopColorScheme::apply(std::optional<Preference> preference)
{
    // An unrecognised value keeps the last preference, and a repeat is silent: a signal carrying 1
    // followed by a read reply of 1 emits dark once.
    if (!preference || preference == preference_)
        return;
    preference_ = preference;
    debugLog(QStringLiteral("DesktopColorScheme: the desktop prefers %1")
                 .arg(*preference == Preference::dark    ? QStringLiteral("dark")
                      : *preference == Preference::light ? QStringLiteral("light")
                                                         : QStringLiteral("nothing")));
    emit preferenceChanged(*preference);
}
