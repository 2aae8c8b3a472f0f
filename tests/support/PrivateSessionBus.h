#pragma once

#include "TestEnvironment.h"

#include <QDBusConnection>
#include <QFile>
#include <QProcess>
#include <QString>

// A private message bus with its own daemon, standing in for the desktop's session bus. It
// starts no services on demand: a name that no test serves is simply not there, as on a desktop
// without that service.
class PrivateSessionBus {
public:
    explicit PrivateSessionBus(const QString& name = QStringLiteral("test-bus"))
    {
        const QString dir = TestEnvironment::runtimeDir();
        const QString config = dir + QLatin1Char('/') + name + QStringLiteral(".conf");
        QFile file(config);
        if (file.open(QIODevice::WriteOnly))
            file.write("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                       " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                       "<busconfig><type>session</type><listen>unix:path=" + (dir + QLatin1Char('/') + name).toUtf8()
                       + "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                         "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
        file.close();
        daemon_.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                                                      QStringLiteral("--nopidfile"), QStringLiteral("--print-address")});
        if (daemon_.waitForStarted(10000) && daemon_.waitForReadyRead(20000))
            address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
    }
    ~PrivateSessionBus()
    {
        for (const QString& connection : std::as_const(connections_))
            QDBusConnection::disconnectFromBus(connection);
        daemon_.terminate();
        if (!daemon_.waitForFinished(5000))
            daemon_.kill();
    }
    const QString& address() const { return address_; }

    // A connection of this process to the bus, under a name of its own (one per peer played).
    QDBusConnection connect(const QString& connectionName)
    {
        connections_.append(connectionName);
        return QDBusConnection::connectToBus(address_, connectionName);
    }

private:
    QProcess daemon_;
    QString address_;
    QStringList connections_;
};
