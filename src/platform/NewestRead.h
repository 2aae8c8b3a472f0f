#pragma once

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QThreadPool>

#include <functional>
#include <utility>

// Reads that may take long (folders of records tens of megabytes large) run on the thread pool;
// when a read ends, its result reaches `deliver` on the main thread, but only if it is the newest
// read started and its owner still exists. A read started while another runs makes the older one's
// result be dropped.
template <typename Result>
class NewestRead {
public:
    explicit NewestRead(QObject* owner) : owner_(owner) {}

    void start(std::function<Result()> read, std::function<void(Result)> deliver)
    {
        const quint64 ticket = ++newest_;
        running_ = true;
        QThreadPool::globalInstance()->start([this, owner = owner_, ticket, read = std::move(read),
                                              deliver = std::move(deliver)]() mutable {
            Result result = read();
            QMetaObject::invokeMethod(
                qApp,
                [this, owner, ticket, result = std::move(result), deliver = std::move(deliver)]() mutable {
                    // The reader is its owner's member: alive while the owner is.
                    if (!owner || ticket != newest_)
                        return;
                    running_ = false;
                    deliver(std::move(result));
                },
                Qt::QueuedConnection);
        });
    }

    // A read has started whose result has not been delivered yet.
    bool running() const { return running_; }

private:
    QPointer<QObject> owner_;
    quint64 newest_ = 0;
    bool running_ = false;
};
