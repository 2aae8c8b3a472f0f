#pragma once

#include <QObject>
#include <QString>

// Announces that the computer woke from sleep: logind's PrepareForSleep(false) on the system
// D-Bus. In a build without Qt D-Bus, or where no system bus answers, it never fires.
class WakeNotifier : public QObject {
    Q_OBJECT
public:
    // Listens on the system bus.
    explicit WakeNotifier(QObject* parent = nullptr);
    // Listens on the bus at `busAddress` (a private bus in tests).
    WakeNotifier(const QString& busAddress, QObject* parent);
    ~WakeNotifier() override;

    // Whether the wake signal can arrive at all.
    bool isListening() const { return listening_; }

signals:
    void didWake();

private slots:
    void onPrepareForSleep(bool start);

private:
    void listen(const QString& busAddress);

    QString connectionName_;
    bool listening_ = false;
};
