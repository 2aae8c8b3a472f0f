#pragma once

#include "platform/GlobalHotKeys.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QMap>
#include <QString>
#include <QVariantMap>

// Hot keys through the XDG GlobalShortcuts portal, where the desktop offers it (KDE Plasma,
// newer GNOME): the keys are offered to the desktop as preferred triggers, by name, in one
// session; the desktop confirms or changes them and reports each activation. Registrations made
// in one pass are bound together; a change binds them again in a new session.
class PortalGlobalHotKeys : public GlobalHotKeys {
    Q_OBJECT
public:
    explicit PortalGlobalHotKeys(QDBusConnection bus);
    ~PortalGlobalHotKeys() override;

    Service service() const override;
    void describeHotKey(quint32 id, const QString& name, const QString& description, const QString& trigger) override;
    int registerHotKey(quint32 id, quint16 ansiKeyCode, unsigned modifiers) override;
    void unregisterHotKey(quint32 id) override;

    QMap<QString, QString> boundTriggers() const override { return boundTriggers_; }

signals:
    void bound();

private slots:
    void handleActivated(const QDBusMessage& signal);

private:
    struct HotKey {
        QString name;
        QString description;
        QString trigger;
    };
    enum class Availability { unknown, available, missing };

    void scheduleBind();
    void bind();
    void bindInSession(quint64 generation, const QString& session);
    void closeSession();

    QDBusConnection bus_;
    Availability availability_ = Availability::unknown;
    QMap<quint32, HotKey> described_;
    QMap<quint32, HotKey> registered_;
    QString session_;
    quint64 generation_ = 0;
    bool bindScheduled_ = false;
    QMap<QString, QString> boundTriggers_;
};
