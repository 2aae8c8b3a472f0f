#pragma once

#include "FakePortal.h"
#include "PrivateSessionBus.h"

#include <QDBusVariant>
#include <QVariant>

// The desktop's settings portal on a private bus: it answers the colour scheme with what the test
// set, and announces changes as the desktop does.
struct DesktopSettingsPortal {
    enum Scheme : uint { noPreference = 0, dark = 1, light = 2 };

    PrivateSessionBus bus;
    FakePortal portal{bus.connect(QStringLiteral("desktop"))};
    QVariant scheme = uint(dark);

    static QString interface() { return QStringLiteral("org.freedesktop.portal.Settings"); }

    DesktopSettingsPortal()
    {
        portal.on(interface(), QStringLiteral("Read"), [this](const QDBusMessage& call) {
            if (call.arguments().value(0) != QStringLiteral("org.freedesktop.appearance")
                || call.arguments().value(1) != QStringLiteral("color-scheme"))
                return call.createErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotFound"), QStringLiteral("no such key"));
            // The settings portal wraps the value in a second variant.
            return call.createReply(QVariant::fromValue(QDBusVariant(QVariant::fromValue(QDBusVariant(scheme)))));
        });
    }
    bool change(const QString& group, const QString& key, const QVariant& value)
    {
        return portal.emitSignal(QStringLiteral("/org/freedesktop/portal/desktop"), interface(),
                                 QStringLiteral("SettingChanged"), {group, key, QVariant::fromValue(QDBusVariant(value))});
    }
    // The desktop switches its colour scheme: read from now on, and announced.
    bool switchTo(Scheme value)
    {
        scheme = uint(value);
        return change(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"), uint(value));
    }
};
