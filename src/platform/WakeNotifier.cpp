/*
 * Subscribes to logind's sleep signal when constructed and turns its waking half into didWake.
 * With no address it uses the shared system bus; with one it opens a private connection, which the
 * destructor closes. If the bus cannot be reached, the object stays valid but silent.
 */
#include "platform/WakeNotifier.h"

#include "platform/DebugLog.h"

#ifdef ORBIQUELL_HAVE_DBUS
#include <QDBusConnection>
#include <QUuid>
#endif

namespace {
constexpr auto kService = "org.freedesktop.login1";
constexpr auto kPath = "/org/freedesktop/login1";
constexpr auto kInterface = "org.freedesktop.login1.Manager";
constexpr auto kSignal = "PrepareForSleep";
}  // namespace

WakeNotifier::WakeNotifier(QObject* parent) : QObject(parent)
{
    listen({});
}

WakeNotifier::WakeNotifier(const QString& busAddress, QObject* parent) : QObject(parent)
{
    listen(busAddress);
}

WakeNotifier::~WakeNotifier()
{
#ifdef ORBIQUELL_HAVE_DBUS
    // The name is set only for a private connection, so the system bus, shared by the whole
    // process, stays connected.
    if (!connectionName_.isEmpty())
        QDBusConnection::disconnectFromBus(connectionName_);
#endif
}

void WakeNotifier::listen(const QString& busAddress)
{
#ifdef ORBIQUELL_HAVE_DBUS
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!busAddress.isEmpty()) {
        // Qt keeps connections by name and would hand back an existing one, so each notifier needs
        // a unique name.
        connectionName_ = QStringLiteral("orbiquell-wake-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
        bus = QDBusConnection::connectToBus(busAddress, connectionName_);
    }
    if (!bus.isConnected())
        return;
    listening_ = bus.connect(QString::fromLatin1(kService), QString::fromLatin1(kPath), QString::fromLatin1(kInterface),
                             QString::fromLatin1(kSignal), this, SLOT(onPrepareForSleep(bool)));
#else
    Q_UNUSED(busAddress);
#endif
}

void WakeNotifier::onPrepareForSleep(bool start)
{
    // The same signal announces going to sleep (true) and waking (false).
    if (start)
        return;
    debugLog(QStringLiteral("WakeNotifier: the computer woke from sleep"));
    emit didWake();
}
