#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QHash>
#include <QList>
#include <QString>
#include <QVariantMap>

#include <functional>

// The XDG desktop portal's service on a private bus, played by the test: it owns the portal's
// name and object, records every call, and answers each method as the test tells it. Methods it
// was told nothing about fail as an unknown method does, as on a desktop without that portal.
class FakePortal : public QDBusVirtualObject {
    Q_OBJECT
public:
    // Returns the reply to a call; an invalid message means the test replies itself (later).
    using Handler = std::function<QDBusMessage(const QDBusMessage& call)>;

    explicit FakePortal(QDBusConnection bus);
    ~FakePortal() override;

    bool isServing() const { return serving_; }
    QDBusConnection& bus() { return bus_; }

    void on(const QString& interface, const QString& method, Handler handler);
    // A portal interface present with the given version (its "version" property answers).
    void offer(const QString& interface, uint version);
    // A method that answers through a Request object: the call returns the request's path, then
    // the Response signal follows with `response` and whatever `results` makes of the call.
    void answerWithRequest(const QString& interface, const QString& method, uint response,
                           std::function<QVariantMap(const QDBusMessage& call)> results);

    QList<QDBusMessage> calls(const QString& interface, const QString& method) const;
    // The request path a call's handle token names.
    static QString requestPath(const QDBusMessage& call);
    // Emits a signal of the portal's object, or of another object of its service.
    bool emitSignal(const QString& path, const QString& interface, const QString& name, const QVariantList& arguments);

    QString introspect(const QString& path) const override;
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;

private:
    QDBusConnection bus_;
    bool serving_ = false;
    QHash<QString, Handler> handlers_;
    QHash<QString, uint> versions_;
    QList<QDBusMessage> calls_;
};
