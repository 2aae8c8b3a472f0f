#pragma once

#include <QByteArray>

#include <mutex>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

// Collects what this process writes to stderr (e.g. its debug log) while an instance lives;
// the lines are still passed on to the real stderr, so test output keeps them.
class StderrCapture {
public:
    StderrCapture()
    {
        if (::pipe2(pipe_, O_CLOEXEC) != 0)
            return;
        saved_ = ::dup(STDERR_FILENO);
        ::dup2(pipe_[1], STDERR_FILENO);
        reader_ = std::thread([this] {
            char buffer[4096];
            ssize_t n;
            while ((n = ::read(pipe_[0], buffer, sizeof buffer)) > 0) {
                ssize_t ignored = ::write(saved_, buffer, size_t(n));
                (void)ignored;
                std::lock_guard lock(mutex_);
                text_.append(buffer, n);
            }
        });
    }
    ~StderrCapture()
    {
        if (saved_ < 0)
            return;
        ::dup2(saved_, STDERR_FILENO);
        ::close(pipe_[1]);
        reader_.join();
        ::close(pipe_[0]);
        ::close(saved_);
    }
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    QByteArray text() const
    {
        std::lock_guard lock(mutex_);
        return text_;
    }

private:
    int pipe_[2] = {-1, -1};
    int saved_ = -1;
    std::thread reader_;
    mutable std::mutex mutex_;
    QByteArray text_;
};
