/*
 * Takes D-Bus calls to the portal path and everything below it through one virtual object.
 * `handleMessage` records each method call, answers version queries from `versions_`, and passes
 * the others to the handler stored under interface and method. `answerWithRequest` builds on `on`
 * and sends its Response signal through `emitSignal`. Register the answers before the client
 * calls, since a call without one gets an error straight away.
 */
#include "FakePortal.h"

#include <QDBusArgument>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QTimer>

namespace {

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");

// Gives, for example, "org.freedesktop.portal.Settings.Read".
QString key(const QString& interface, const QString& method) { return interface + QLatin1Char('.') + method; }

}  // namespace

FakePortal::FakePortal(QDBusConnection bus) : bus_(std::move(bus))
{
    // The object is registered before the name is claimed, so a client that sees the name finds
    // the object there. The first failing step skips the rest and leaves `serving_` false.
    serving_ = bus_.isConnected() && bus_.registerVirtualObject(portalPath, this, QDBusConnection::SubPath)
               && bus_.registerService(portalService);
}

FakePortal::~FakePortal()
{
    if (bus_.isConnected()) {
        bus_.unregisterService(portalService);
        bus_.unregisterObject(portalPath, QDBusConnection::UnregisterTree);
    }
}

void FakePortal::on(const QString& interface, const QString& method, Handler handler)
{
    handlers_.insert(key(interface, method), std::move(handler));
}

void FakePortal::offer(const QString& interface, uint version)
{
    versions_.insert(interface, version);
}

void FakePortal::answerWithRequest(const QString& interface, const QString& method, uint response,
                                   std::function<QVariantMap(const QDBusMessage& call)> results)
{
    on(interface, method, [this, response, results](const QDBusMessage& call) {
        // Path and results are worked out while the call is at hand; the signal needs only these
        // copies.
        const QString path = requestPath(call);
        const QVariantMap answer = results ? results(call) : QVariantMap();
        // The answer comes after the call's reply, as a portal's does once the user has acted.
        QTimer::singleShot(0, this, [this, path, response, answer] {
            emitSignal(path, QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Response"),
                       {response, answer});
        });
        return call.createReply(QVariant::fromValue(QDBusObjectPath(path)));
    });
}

QList<QDBusMessage> FakePortal::calls(const QString& interface, const QString& method) const
{
    QList<QDBusMessage> found;
    for (const QDBusMessage& call : calls_)
        if (call.interface() == interface && call.member() == method)
            found.append(call);
    return found;
}

QString FakePortal::requestPath(const QDBusMessage& call)
{
    QString token;
    const QVariantList arguments = call.arguments();
    // The options map is expected as the last argument. For sender ":1.42" and token "t7" the path
    // becomes "/org/freedesktop/portal/desktop/request/1_42/t7".
    if (!arguments.isEmpty())
        token = qdbus_cast<QVariantMap>(arguments.last()).value(QStringLiteral("handle_token")).toString();
    QString sender = call.service().mid(1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    return portalPath + QStringLiteral("/request/") + sender + QLatin1Char('/') + token;
}

bool FakePortal::emitSignal(const QString& path, const QString& interface, const QString& name, const QVariantList& arguments)
{
    QDBusMessage signal = QDBusMessage::createSignal(path, interface, name);
    signal.setArguments(arguments);
    return bus_.send(signal);
}

QString FakePortal::introspect(const QString&) const
{
    return {};
}

bool FakePortal::handleMessage(const QDBusMessage& message, const QDBusConnection& connection)
{
    if (message.type() != QDBusMessage::MethodCallMessage)
        return false;
    // Recorded before it is answered, so `calls()` also finds calls that ended in an error.
    calls_.append(message);
    QDBusConnection bus = connection;
    if (message.interface() == QLatin1String("org.freedesktop.DBus.Properties") && message.member() == QLatin1String("Get")) {
        const QString interface = message.arguments().value(0).toString();
        // Only the version of an offered interface can be read; other properties get the error
        // below. The value goes in a variant because Properties.Get returns one.
        if (versions_.contains(interface) && message.arguments().value(1).toString() == QLatin1String("version"))
            bus.send(message.createReply(QVariant::fromValue(QDBusVariant(versions_.value(interface)))));
        else
            bus.send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownInterface"),
                                              QStringLiteral("no such interface")));
        return true;
    }
    const auto handler = handlers_.constFind(key(message.interface(), message.member()));
    if (handler == handlers_.constEnd()) {
        bus.send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"), QStringLiteral("no such method")));
        return true;
    }
    const QDBusMessage reply = (*handler)(message);
    // An invalid reply means the handler answers later. Returning true still marks the call as
    // handled, so Qt sends no error of its own.
    if (reply.type() != QDBusMessage::InvalidMessage)
        bus.send(reply);
    return true;
}
