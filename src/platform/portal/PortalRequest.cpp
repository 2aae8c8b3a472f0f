/*
 * Carries a portal call from sending to one outcome, and unwraps the values that replies contain.
 * call() starts watching for the Response before it sends the message. The request then ends by
 * that signal, by an error reply or by the portal leaving the bus, and all three meet in finish(),
 * which lets the first one through. The request is a child of the caller's context, so destroying
 * the context drops it without running the callback.
 */
#include "platform/portal/PortalRequest.h"

#include "platform/DebugLog.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QRandomGenerator>

namespace Portal {

QString stringValue(const QVariant& value)
{
    const QVariant plain = plainValue(value);
    // The type is compared exactly, so a number is not turned into text but gives an empty string.
    if (plain.metaType() == QMetaType::fromType<QString>())
        return plain.toString();
    if (plain.metaType() == QMetaType::fromType<QDBusObjectPath>())
        return plain.value<QDBusObjectPath>().path();
    return {};
}

QVariant plainValue(QVariant value)
{
    // A reply nests at most a few variants; more is not a portal speaking.
    for (int depth = 0; depth < 4 && value.metaType() == QMetaType::fromType<QDBusVariant>(); ++depth)
        value = value.value<QDBusVariant>().variant();
    // A value wrapped more than four deep comes out still wrapped, and the callers' type checks
    // then turn it down.
    return value;
}

}  // namespace Portal

namespace {

// The part of a bus name that a request path holds: ":1.42" becomes "1_42".
QString senderPart(const QString& uniqueName)
{
    QString part = uniqueName;
    if (part.startsWith(QLatin1Char(':')))
        part.remove(0, 1);
    return part.replace(QLatin1Char('.'), QLatin1Char('_'));
}

}  // namespace

PortalRequest::PortalRequest(QDBusConnection bus, QObject* context, Done done)
    : QObject(context), bus_(std::move(bus)), done_(std::move(done))
{
}

void PortalRequest::call(QDBusConnection bus, const QString& interface, const QString& method, QVariantList arguments,
                         QVariantMap options, QObject* context, Done done)
{
    auto* request = new PortalRequest(bus, context, std::move(done));
    // A portal that quits (or crashes) before answering never will: the request ends then.
    auto* portalGone = new QDBusServiceWatcher(Portal::service, bus, QDBusServiceWatcher::WatchForUnregistration, request);
    QObject::connect(portalGone, &QDBusServiceWatcher::serviceUnregistered, request, [request] {
        debugLog(QStringLiteral("Portal: the portal left before answering"));
        request->finish(Portal::Outcome::failed, {});
    });
    // The random token gives each request a path of its own, so parallel requests do not receive
    // each other's answers. With the bus name ":1.42" and the token orbiquell7 the path ends in
    // request/1_42/orbiquell7.
    const QString token = QStringLiteral("orbiquell%1").arg(QRandomGenerator::global()->generate64());
    options.insert(QStringLiteral("handle_token"), token);
    request->watch(QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(senderPart(bus.baseService()), token));

    QDBusMessage message = QDBusMessage::createMethodCall(Portal::service, Portal::path, interface, method);
    // The options go last, and only after the handle token was put into them.
    arguments.append(options);
    message.setArguments(arguments);
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(message), request);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, request, [request, watcher, method] {
        watcher->deleteLater();
        const QDBusPendingReply<QDBusObjectPath> reply = *watcher;
        // After an error reply no Response is to be expected, so the request ends here. The error
        // text travels in the results under errorKey.
        if (reply.isError()) {
            debugLog(QStringLiteral("Portal: %1 failed: %2").arg(method, reply.error().name()));
            request->finish(Portal::Outcome::unavailable, {{Portal::errorKey, reply.error().message()}});
            return;
        }
        // Portals before the handle token existed answer on a path of their choosing.
        const QString path = reply.value().path();
        // The Response can overtake this reply. The request is then finished but not yet deleted,
        // and must not start watching again.
        if (!request->finished_ && path != request->watchedPath_)
            request->watch(path);
    });
}

void PortalRequest::watch(const QString& requestPath)
{
    // One path is watched at a time; a new one replaces the old.
    unwatch();
    watchedPath_ = requestPath;
    bus_.connect(Portal::service, watchedPath_, QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Response"),
                 this, SLOT(handleResponse(uint, QVariantMap)));
}

void PortalRequest::unwatch()
{
    if (watchedPath_.isEmpty())
        return;
    // These arguments must match those of the connect in watch(), or the signal stays connected.
    bus_.disconnect(Portal::service, watchedPath_, QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Response"),
                    this, SLOT(handleResponse(uint, QVariantMap)));
    watchedPath_.clear();
}

void PortalRequest::handleResponse(uint response, const QVariantMap& results)
{
    // 0: done, 1: the user cancelled, 2 (or anything else): the portal ended it otherwise.
    finish(response == 0 ? Portal::Outcome::success : response == 1 ? Portal::Outcome::cancelled : Portal::Outcome::failed,
           results);
}

void PortalRequest::finish(Portal::Outcome outcome, const QVariantMap& results)
{
    if (finished_)
        return;
    // Set before the callback runs, so that another ending arriving meanwhile cannot run it a
    // second time.
    finished_ = true;
    unwatch();
    if (done_)
        done_(outcome, results);
    // Deletion waits for the event loop, because finish() is called from this object's own slot
    // and from signals of its children.
    deleteLater();
}
