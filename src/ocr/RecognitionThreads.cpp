#include "ocr/RecognitionThreads.h"

#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <utility>

namespace RecognitionThreads {

namespace {

int processorCount() { return std::max(1, QThread::idealThreadCount()); }

// Apart from the application's shared pool, whose threads run the callers: a caller waiting for
// its helpers never holds back the threads they need. Never destroyed: its threads' engines
// would end at exit after the engine library's own statics, which they use.
QThreadPool& workers()
{
    static QThreadPool* const pool = [] {
        auto* threads = new QThreadPool;
        threads->setMaxThreadCount(processorCount());
        threads->setExpiryTimeout(30000);
        return threads;
    }();
    return *pool;
}

// Counts ended calls and wakes the waiter when all have ended.
struct Completion {
    std::mutex mutex;
    std::condition_variable allEnded;
    std::size_t ended = 0;

    void add(std::size_t count)
    {
        if (count == 0)
            return;
        std::lock_guard guard(mutex);
        ended += count;
        allEnded.notify_all();
    }

    void waitFor(std::size_t count)
    {
        std::unique_lock lock(mutex);
        allEnded.wait(lock, [&] { return ended >= count; });
    }
};

}  // namespace

void forEachIndex(std::size_t count, const std::function<void(std::size_t)>& work)
{
    if (count == 0)
        return;
    struct Shared {
        std::atomic<std::size_t> next{0};
        Completion completion;
        std::mutex errorMutex;
        std::exception_ptr error;  // the first call's exception, raised again on the caller
    };
    // A helper that starts after every index was taken touches only the shared counters, which
    // it keeps alive; `work` is only called for taken indices, all of which end before return.
    auto shared = std::make_shared<Shared>();
    const auto drain = [shared, &work, count] {
        std::size_t done = 0;
        for (std::size_t i = shared->next++; i < count; i = shared->next++) {
            try {
                work(i);
            } catch (...) {
                std::lock_guard guard(shared->errorMutex);
                if (!shared->error)
                    shared->error = std::current_exception();
            }
            ++done;
        }
        shared->completion.add(done);
    };
    const std::size_t helpers = std::min<std::size_t>(count - 1, std::size_t(processorCount() - 1));
    for (std::size_t i = 0; i < helpers; ++i)
        workers().start(drain);
    drain();
    shared->completion.waitFor(count);
    if (shared->error)
        std::rethrow_exception(shared->error);
}

struct Task::State {
    std::function<void()> work;
    std::atomic<bool> taken{false};
    Completion completion;
    std::exception_ptr error;  // raised again by wait(), on the waiting thread

    void runUnlessTaken()
    {
        if (taken.exchange(true))
            return;
        try {
            work();
        } catch (...) {
            error = std::current_exception();
        }
        work = nullptr;
        completion.add(1);
    }
};

Task::Task(std::function<void()> work)
    : state_(std::make_shared<State>())
{
    state_->work = std::move(work);
    workers().start([state = state_] { state->runUnlessTaken(); });
}

Task::~Task()
{
    state_->runUnlessTaken();
    state_->completion.waitFor(1);
}

void Task::wait()
{
    state_->runUnlessTaken();
    state_->completion.waitFor(1);
    if (std::exception_ptr error = std::exchange(state_->error, nullptr))
        std::rethrow_exception(error);
}

}  // namespace RecognitionThreads
