#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <functional>

// The desktop portal's service, object and the names its calls share.
namespace Portal {
inline const QString service = QStringLiteral("org.freedesktop.portal.Desktop");
inline const QString path = QStringLiteral("/org/freedesktop/portal/desktop");

// How a portal request ended: the user's answer, the portal's failure, or no portal taking the
// call at all (no service, no such interface, an error reply).
enum class Outcome { success, cancelled, failed, unavailable };
// Where the results of an unavailable portal hold the text of the error reply, if there was one.
inline const QString errorKey = QStringLiteral("orbiquell-error");

// A text value of a portal's reply, or empty when it is missing or of another type.
QString stringValue(const QVariant& value);
// A portal value unwrapped from the variants around it (the Settings portal nests one in another).
QVariant plainValue(QVariant value);
}  // namespace Portal

// One call of a portal method that answers through a Request object: the answer comes later as
// that object's Response signal. The object's path is derived from our own name and a fresh
// token before the call, and the signal is watched from then on, so a fast answer is never
// missed; a Response from any other sender, path or of another form is ignored.
class PortalRequest : public QObject {
    Q_OBJECT
public:
    using Done = std::function<void(Portal::Outcome, const QVariantMap& results)>;

    // Calls `interface`.`method` with `arguments` followed by `options` (which gets the handle
    // token). `done` runs once, on this thread, unless `context` is gone by then.
    static void call(QDBusConnection bus, const QString& interface, const QString& method, QVariantList arguments,
                     QVariantMap options, QObject* context, Done done);

private slots:
    void handleResponse(uint response, const QVariantMap& results);

private:
    PortalRequest(QDBusConnection bus, QObject* context, Done done);
    void watch(const QString& requestPath);
    void unwatch();
    void finish(Portal::Outcome outcome, const QVariantMap& results);

    QDBusConnection bus_;
    QString watchedPath_;
    Done done_;
    bool finished_ = false;
};
