/*
 * Keeps the desktop's shortcuts in step with registered_ by opening a new portal session for each
 * changed set. A hot key must be described before it is registered. Registering copies the
 * description into registered_ and schedules bind(), which creates a session, and bindInSession()
 * then sends the whole set into it. The answer fills boundTriggers_, and later Activated signals
 * are matched by session and name back to the id. The calls are asynchronous, so generation_
 * numbers each bind and an answer carrying an older number is dropped.
 */
#include "platform/portal/PortalGlobalHotKeys.h"

#include "platform/DebugLog.h"
#include "platform/portal/PortalRequest.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QPointer>
#include <QRandomGenerator>
#include <QTimer>

namespace {

const QString shortcutsInterface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");

// One shortcut as the portal passes it: (sa{sv}).
struct PortalShortcut {
    QString id;
    QVariantMap properties;
};
using PortalShortcuts = QList<PortalShortcut>;

}  // namespace

// These macros specialise a Qt template and must stand at global scope, so the unnamed namespace
// is closed before them and opened again after.
Q_DECLARE_METATYPE(PortalShortcut)
Q_DECLARE_METATYPE(PortalShortcuts)

namespace {

// The fields must go out in the order of the signature (sa{sv}): first the id, then the
// properties. The reading operator below keeps the same order.
QDBusArgument& operator<<(QDBusArgument& argument, const PortalShortcut& shortcut)
{
    argument.beginStructure();
    argument << shortcut.id << shortcut.properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, PortalShortcut& shortcut)
{
    argument.beginStructure();
    argument >> shortcut.id >> shortcut.properties;
    argument.endStructure();
    return argument;
}

void registerTypes()
{
    // The static's initialiser runs once per process, however many objects are made. Both types
    // are needed, because the list's signature a(sa{sv}) is built from the element's.
    static const bool done = [] {
        qDBusRegisterMetaType<PortalShortcut>();
        qDBusRegisterMetaType<PortalShortcuts>();
        return true;
    }();
    Q_UNUSED(done);
}

// The shortcuts of a BindShortcuts answer, read only when they have the documented form.
PortalShortcuts shortcutsOf(const QVariant& value)
{
    const QVariant plain = Portal::plainValue(value);
    // Qt hands over a compound D-Bus value still packed as a QDBusArgument. A missing result is an
    // invalid variant, so it ends here as an empty list.
    if (plain.metaType() != QMetaType::fromType<QDBusArgument>())
        return {};
    const QDBusArgument argument = plain.value<QDBusArgument>();
    // The extraction below takes the shape for granted, so the signature is compared before
    // anything is read.
    if (argument.currentSignature() != QLatin1String("a(sa{sv})"))
        return {};
    PortalShortcuts shortcuts;
    argument >> shortcuts;
    return shortcuts;
}

}  // namespace

PortalGlobalHotKeys::PortalGlobalHotKeys(QDBusConnection bus) : bus_(std::move(bus))
{
    registerTypes();
    // The signal is watched on the portal's own object, not on a session, so handleActivated() has
    // to sort out the session. Taking the whole message lets it check the signature as well.
    bus_.connect(Portal::service, Portal::path, shortcutsInterface, QStringLiteral("Activated"), this,
                 SLOT(handleActivated(QDBusMessage)));
    // Whether the desktop offers the portal at all: its interface answers for its version.
    QDBusMessage probe = QDBusMessage::createMethodCall(Portal::service, Portal::path,
                                                        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    probe << shortcutsInterface << QStringLiteral("version");
    // The constructor does not wait for the answer. Until it comes availability_ is unknown, and
    // registrations are accepted but not yet bound.
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(probe), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher] {
        watcher->deleteLater();
        const QDBusPendingReply<QDBusVariant> reply = *watcher;
        const QVariant version = reply.isError() ? QVariant() : Portal::plainValue(QVariant::fromValue(reply.value()));
        // An error reply leaves the version invalid and so counts as missing, as does a value of
        // another type. The number itself is not compared with anything.
        availability_ = version.metaType() == QMetaType::fromType<uint>() ? Availability::available : Availability::missing;
        debugLog(QStringLiteral("PortalGlobalHotKeys: the desktop %1 global shortcuts")
                     .arg(availability_ == Availability::available ? QStringLiteral("offers") : QStringLiteral("offers no")));
        emit serviceChanged();
        // Hot keys registered while the answer was pending met a bind() that returned early, so
        // they are bound now.
        if (availability_ == Availability::available && !registered_.isEmpty())
            scheduleBind();
    });
}

PortalGlobalHotKeys::~PortalGlobalHotKeys()
{
    closeSession();
}

GlobalHotKeys::Service PortalGlobalHotKeys::service() const
{
    // While the probe is unanswered this is none too; serviceChanged() tells listeners when to ask
    // again.
    return availability_ == Availability::available ? Service::desktopShortcuts : Service::none;
}

void PortalGlobalHotKeys::describeHotKey(quint32 id, const QString& name, const QString& description, const QString& trigger)
{
    // This changes the stored description alone. A hot key already registered keeps its earlier
    // copy until it is registered again.
    described_.insert(id, HotKey{name, description, trigger});
}

int PortalGlobalHotKeys::registerHotKey(quint32 id, quint16, unsigned)
{
    // Only a known absence is refused, while an unknown availability passes. A return of 0
    // therefore means accepted, not confirmed by the desktop; bound() reports the confirmation.
    // Key code and modifiers are unused, since the portal gets the described trigger.
    if (availability_ == Availability::missing || !described_.contains(id))
        return -1;
    registered_.insert(id, described_.value(id));
    scheduleBind();
    return 0;
}

void PortalGlobalHotKeys::unregisterHotKey(quint32 id)
{
    // An id that was not registered causes no new session. The description stays, so the id can be
    // registered again without describing it.
    if (registered_.remove(id) > 0)
        scheduleBind();
}

// Registrations come one by one; the desktop gets them as one set, once the caller is done.
void PortalGlobalHotKeys::scheduleBind()
{
    if (bindScheduled_)
        return;
    bindScheduled_ = true;
    // A zero timer fires once control is back in the event loop: three registrations in a row give
    // one bind() with three shortcuts. The flag is cleared before bind(), so a change made from
    // then on schedules another.
    QTimer::singleShot(0, this, [this] {
        bindScheduled_ = false;
        bind();
    });
}

void PortalGlobalHotKeys::bind()
{
    // The number goes up before any early return, so that even an emptied set outdates requests in
    // flight. For example, if bind 1 still waits for its session when bind 2 starts, the answer to
    // 1 finds generation_ at 2 and closes the session it brought.
    const quint64 generation = ++generation_;
    closeSession();
    boundTriggers_.clear();
    if (registered_.isEmpty() || availability_ != Availability::available)
        return;
    QVariantMap options;
    options.insert(QStringLiteral("session_handle_token"),
                   QStringLiteral("orbiquell%1").arg(QRandomGenerator::global()->generate64()));
    PortalRequest::call(bus_, shortcutsInterface, QStringLiteral("CreateSession"), {}, options, this,
                        [this, generation](Portal::Outcome outcome, const QVariantMap& results) {
                            // stringValue() accepts both a string and an object path. The leading
                            // slash is checked because the handle is used as an object path from
                            // here on.
                            const QString session = Portal::stringValue(results.value(QStringLiteral("session_handle")));
                            if (outcome != Portal::Outcome::success || !session.startsWith(QLatin1Char('/'))) {
                                debugLog(QStringLiteral("PortalGlobalHotKeys: no shortcut session"));
                                return;
                            }
                            if (generation != generation_) {
                                // A newer set is on its way; this session is not needed.
                                QDBusMessage close = QDBusMessage::createMethodCall(
                                    Portal::service, session, QStringLiteral("org.freedesktop.portal.Session"), QStringLiteral("Close"));
                                bus_.asyncCall(close);
                                return;
                            }
                            // Stored before the shortcuts are bound, so that closeSession() can
                            // end this session even while BindShortcuts is unanswered.
                            session_ = session;
                            bindInSession(generation, session);
                        });
}

void PortalGlobalHotKeys::bindInSession(quint64 generation, const QString& session)
{
    PortalShortcuts shortcuts;
    for (const HotKey& key : std::as_const(registered_)) {
        QVariantMap properties{{QStringLiteral("description"), key.description}};
        // Without a trigger the property is left out, so the desktop is told of no preference. The
        // name serves as the portal's shortcut id, by which handleActivated() finds the hot key
        // again.
        if (!key.trigger.isEmpty())
            properties.insert(QStringLiteral("preferred_trigger"), key.trigger);
        shortcuts.append(PortalShortcut{key.name, properties});
    }
    // The session must be wrapped as an object path, or it would travel as a plain string.
    // PortalRequest::call() appends the options as the last argument.
    PortalRequest::call(bus_, shortcutsInterface, QStringLiteral("BindShortcuts"),
                        {QVariant::fromValue(QDBusObjectPath(session)), QVariant::fromValue(shortcuts), QString()}, {}, this,
                        [this, generation](Portal::Outcome outcome, const QVariantMap& results) {
                            if (generation != generation_)
                                return;
                            if (outcome != Portal::Outcome::success) {
                                debugLog(QStringLiteral("PortalGlobalHotKeys: the desktop bound no shortcuts"));
                                return;
                            }
                            // A shortcut without a trigger description is still entered, with an
                            // empty text, and counts as bound.
                            for (const PortalShortcut& shortcut : shortcutsOf(results.value(QStringLiteral("shortcuts"))))
                                boundTriggers_.insert(shortcut.id,
                                                      Portal::stringValue(shortcut.properties.value(QStringLiteral("trigger_description"))));
                            debugLog(QStringLiteral("PortalGlobalHotKeys: bound %1 shortcut(s)").arg(boundTriggers_.size()));
                            // Both signals follow the filling of boundTriggers_, so a listener
                            // that reads it sees the new set.
                            emit bound();
                            emit serviceChanged();
                        });
}

void PortalGlobalHotKeys::closeSession()
{
    // With no session there is nothing to close, so repeated calls do no harm. The reply to Close
    // is not awaited, and once session_ is empty handleActivated() ignores further signals.
    if (session_.isEmpty())
        return;
    QDBusMessage close = QDBusMessage::createMethodCall(Portal::service, session_, QStringLiteral("org.freedesktop.portal.Session"),
                                                        QStringLiteral("Close"));
    bus_.asyncCall(close);
    session_.clear();
}

void PortalGlobalHotKeys::handleActivated(const QDBusMessage& signal)
{
    // (session_handle o, shortcut_id s, timestamp t, options a{sv}); any other form is not the portal's.
    const QVariantList arguments = signal.arguments();
    if (session_.isEmpty() || signal.signature() != QLatin1String("osta{sv}"))
        return;
    if (arguments.value(0).value<QDBusObjectPath>().path() != session_)
        return;
    const QString shortcut = arguments.value(1).toString();
    // The map runs in ascending id order, so of two hot keys with the same name the lower id is
    // reported. A name no longer registered is dropped.
    for (auto it = registered_.constBegin(); it != registered_.constEnd(); ++it)
        if (it->name == shortcut) {
            emit activated(it.key());
            return;
        }
}
