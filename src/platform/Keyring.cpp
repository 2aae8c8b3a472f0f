/*
 * Routes each secret to the desktop keyring or to `memory_`, as `memoryOnly_` and the outcome of
 * the keyring jobs decide. A write the keyring refuses falls back to `memory_`, and a read looks
 * there first, so a secret can be read back either way. Keyring jobs run asynchronously and delete
 * themselves when finished, while `memory_` has no lock.
 */
#include "platform/Keyring.h"

#include "platform/DebugLog.h"

#ifdef ORBIQUELL_HAVE_KEYCHAIN
#include <qt6keychain/keychain.h>
#endif

Keyring& Keyring::shared()
{
    static Keyring keyring;
    return keyring;
}

Keyring::Keyring()
    : service_(QStringLiteral("Orbiquell"))
{
#ifndef ORBIQUELL_HAVE_KEYCHAIN
    memoryOnly_ = true;
#endif
    // The variable can only switch the keyring off; any other value leaves the build's setting as
    // it is.
    if (qEnvironmentVariable("ORBIQUELL_KEYRING") == QLatin1String("memory"))
        memoryOnly_ = true;
}

void Keyring::read(const QString& key, ReadCallback callback)
{
    // Memory wins because a secret is there after a failed write, when the keyring may still hold
    // an older one. This branch calls back before `read` returns.
    if (memory_.contains(key) || memoryOnly_) {
        std::optional<QString> secret;
        if (memory_.contains(key))
            secret = memory_.value(key);
        callback(secret);
        return;
    }
#ifdef ORBIQUELL_HAVE_KEYCHAIN
    auto* job = new QKeychain::ReadPasswordJob(service_);
    job->setAutoDelete(true);
    job->setKey(key);
    QObject::connect(job, &QKeychain::Job::finished, job, [callback](QKeychain::Job* j) {
        auto* readJob = static_cast<QKeychain::ReadPasswordJob*>(j);
        if (readJob->error() == QKeychain::NoError) {
            callback(readJob->textData());
            return;
        }
        // A missing entry is an ordinary answer and is not logged, though the caller gets
        // `nullopt` for both.
        if (readJob->error() != QKeychain::EntryNotFound)
            debugLog(QStringLiteral("Keyring: cannot read from the desktop keyring: ") + readJob->errorString());
        callback(std::nullopt);
    });
    job->start();
#endif
}

void Keyring::write(const QString& key, const QString& secret, WriteCallback callback)
{
    auto keepInMemory = [this, key, secret, callback](const QString& why) {
        memory_.insert(key, secret);
        debugLog(QStringLiteral("Keyring: no desktop keyring (") + why +
                 QStringLiteral("); the sign-in is kept in memory until the app quits"));
        if (callback)
            callback(false);
    };
    if (memoryOnly_) {
        keepInMemory(QStringLiteral("disabled"));
        return;
    }
#ifdef ORBIQUELL_HAVE_KEYCHAIN
    auto* job = new QKeychain::WritePasswordJob(service_);
    job->setAutoDelete(true);
    job->setKey(key);
    job->setTextData(secret);
    QObject::connect(job, &QKeychain::Job::finished, job, [this, key, callback, keepInMemory](QKeychain::Job* j) {
        if (j->error() != QKeychain::NoError) {
            keepInMemory(j->errorString());
            return;
        }
        // Once the keyring has the new secret, a copy left by an earlier failed write must go, or
        // `read` would keep returning it.
        memory_.remove(key);
        if (callback)
            callback(true);
    });
    job->start();
#endif
}

void Keyring::remove(const QString& key)
{
    memory_.remove(key);
    if (memoryOnly_)
        return;
#ifdef ORBIQUELL_HAVE_KEYCHAIN
    auto* job = new QKeychain::DeletePasswordJob(service_);
    job->setAutoDelete(true);
    job->setKey(key);
    job->start();
#endif
}
