#pragma once

#include <cstddef>
#include <functional>
#include <memory>

// Worker threads for the independent recognitions of one image. The text recogniser keeps one
// engine per thread, and starting an engine costs more than reading a line, so the threads
// outlive a page and serve the next one; a thread left idle for half a minute ends and frees its
// engines. Every wait also does the work it waits for when no worker has taken it yet, so a page
// makes progress even while the workers are busy with other pages.
namespace RecognitionThreads {

// Calls work(i) for every i in [0, count), on the calling thread and on up to one worker less
// than there are processors; returns when every call has ended. The calls run in no fixed order
// and several at once. An exception of a call is raised again here, once all have ended.
void forEachIndex(std::size_t count, const std::function<void(std::size_t)>& work);

// Work handed to a worker thread at construction. wait() returns once it has ended and raises
// again an exception the work threw; the destructor waits too (without raising), so the work
// may use what its owner's scope holds.
class Task {
public:
    explicit Task(std::function<void()> work);
    ~Task();
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;

    void wait();

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace RecognitionThreads
