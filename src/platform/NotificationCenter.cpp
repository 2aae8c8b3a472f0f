/*
 * Holds the observers in one list guarded by `mutex_` and delivers each post from a copy of the
 * matching entries. Handlers run without the lock, either directly or queued to their context's
 * thread. Entries whose context has been destroyed are swept out at the next post, whatever its
 * name.
 */
#include "platform/NotificationCenter.h"

#include <QThread>

NotificationCenter& NotificationCenter::shared()
{
    // Never deleted, so code that runs during static destruction can still use it.
    static NotificationCenter* instance = new NotificationCenter;
    return *instance;
}

NotificationCenter::Token NotificationCenter::add(const QString& name, QObject* context, Handler handler,
                                                  bool queued)
{
    std::lock_guard lock(mutex_);
    const Token token = nextToken_++;
    // `hasContext` is stored separately because a `QPointer` turns null when its object dies,
    // which would look like an observer added without a context.
    entries_.push_back(Entry{token, name, QPointer<QObject>(context), context != nullptr, queued, std::move(handler)});
    return token;
}

NotificationCenter::Token NotificationCenter::addObserver(const QString& name, QObject* context, Handler handler)
{
    return add(name, context, std::move(handler), false);
}

NotificationCenter::Token NotificationCenter::addObserverOnMain(const QString& name, QObject* context,
                                                                Handler handler)
{
    Q_ASSERT(context);
    return add(name, context, std::move(handler), true);
}

void NotificationCenter::removeObserver(Token token)
{
    std::lock_guard lock(mutex_);
    std::erase_if(entries_, [token](const Entry& e) { return e.token == token; });
}

void NotificationCenter::removeObservers(QObject* context)
{
    std::lock_guard lock(mutex_);
    std::erase_if(entries_, [context](const Entry& e) { return e.hasContext && e.context == context; });
}

void NotificationCenter::post(const QString& name, const QVariant& object, const QVariantMap& userInfo)
{
    std::vector<Entry> targets;
    {
        // The lock covers only the copying: a handler may add or remove observers or post again,
        // which would deadlock on this non-recursive mutex. Hence an observer removed by an
        // earlier handler still gets this notification, and one added meanwhile does not.
        std::lock_guard lock(mutex_);
        std::erase_if(entries_, [](const Entry& e) { return e.hasContext && e.context.isNull(); });
        for (const Entry& e : entries_)
            if (e.name == name)
                targets.push_back(e);
    }
    const Notification note{name, object, userInfo};
    for (const Entry& e : targets) {
        // A handler earlier in this loop may have destroyed the context.
        if (e.hasContext && e.context.isNull())
            continue;
        if (e.queued && e.context && e.context->thread() != QThread::currentThread()) {
            QPointer<QObject> ctx = e.context;
            Handler handler = e.handler;
            QMetaObject::invokeMethod(
                e.context.data(),
                [ctx, handler, note] {
                    // Tested again on delivery, since the context may die while the call waits in
                    // its queue.
                    if (ctx)
                        handler(note);
                },
                Qt::QueuedConnection);
        } else {
            e.handler(note);
        }
    }
}
