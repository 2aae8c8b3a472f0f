#pragma once

#include <QHash>
#include <QString>

#include <functional>
#include <optional>

// Secrets of the signed-in session (the refresh token), kept in the desktop keyring through
// the Secret Service. Where no keyring answers, a secret lives in this process's memory only:
// the user then signs in again after a restart. Secrets are never written to a file or a log.
// Main thread only; callbacks run later on the main thread.
class Keyring {
public:
    using ReadCallback = std::function<void(std::optional<QString> secret)>;
    // `durable` is false when the secret could only be kept in memory.
    using WriteCallback = std::function<void(bool durable)>;

    static Keyring& shared();

    void read(const QString& key, ReadCallback callback);
    void write(const QString& key, const QString& secret, WriteCallback callback = {});
    void remove(const QString& key);

    // Skips the desktop keyring (tests that must never touch the user's keyring, or a
    // machine without one). Already held secrets stay.
    void setMemoryOnly(bool memoryOnly) { memoryOnly_ = memoryOnly; }

private:
    Keyring();

    QString service_;
    bool memoryOnly_ = false;
    QHash<QString, QString> memory_;
};
