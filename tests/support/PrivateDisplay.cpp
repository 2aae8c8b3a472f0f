/*
 * Starts an Xvfb child process, learns its display number through a pipe and stops it again. The
 * constructor forks, then blocks until the number arrives, the pipe closes or a minute passes. The
 * process id and the reaped flag are shared by the running check and the destructor, so that a
 * process already waited for is not signalled.
 */
#include "PrivateDisplay.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace {

// Monotonic, so setting the wall clock cannot stretch or cut the deadlines; 12 s and 345678901 ns
// give 12345.
long long millisecondsNow()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return (long long)now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

}  // namespace

PrivateDisplay::PrivateDisplay(const std::vector<std::string>& screens)
{
    // Built before the fork: the child only calls what is safe between fork and exec.
    const std::vector<std::string> fixed{"Xvfb", "-displayfd", "", "-nolisten", "tcp",
                                         // A reset when the last client leaves would drop a
                                         // client connecting at that moment and forget the
                                         // keyboard layout a test set.
                                         "-noreset"};
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0)
        return;
    std::vector<std::string> args = fixed;
    args[2] = std::to_string(ready[1]);
    args.insert(args.end(), screens.begin(), screens.end());
    // These pointers reach into the strings of `args`, which must therefore stay unchanged until
    // the exec.
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(ready[0]);
        ::close(ready[1]);
        return;
    }
    if (child == 0) {
        // Ends with the test process, whatever ends it.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent died before prctl took effect, no death signal would come; a changed
        // parent id reveals that.
        if (::getppid() != parent)
            ::_exit(1);
        ::fcntl(ready[1], F_SETFD, 0);
        const int quiet = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (quiet >= 0) {
            ::dup2(quiet, STDOUT_FILENO);
            ::dup2(quiet, STDERR_FILENO);
        }
        ::execvp("Xvfb", argv.data());
        ::_exit(127);
    }
    ::close(ready[1]);
    // Set before the wait, so the destructor also reaps a server that never reported a display.
    server_ = child;
    // Xvfb writes its display number once it takes connections; the pipe closes without one
    // when it fails.
    std::string number;
    const long long deadline = millisecondsNow() + 60000;
    for (;;) {
        // Recomputed each round, so interruptions and partial reads do not extend the minute.
        const long long left = deadline - millisecondsNow();
        if (left <= 0)
            break;
        pollfd wait{ready[0], POLLIN, 0};
        const int polled = ::poll(&wait, 1, int(left));
        if (polled < 0 && errno == EINTR)
            continue;
        if (polled <= 0)
            break;
        char buffer[16];
        const ssize_t got = ::read(ready[0], buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        // The number may come in pieces, so only the newline marks it complete: "9" then "9\n"
        // becomes ":99".
        number.append(buffer, size_t(got));
        if (number.find('\n') != std::string::npos)
            break;
    }
    ::close(ready[0]);
    const size_t end = number.find('\n');
    if (end == std::string::npos || end == 0) {
        std::fprintf(stderr, "Xvfb did not start\n");
        return;
    }
    display_ = ":" + number.substr(0, end);
}

PrivateDisplay::~PrivateDisplay()
{
    if (server_ <= 0 || ended_)
        return;
    ::kill(server_, SIGTERM);
    int status = 0;
    const long long deadline = millisecondsNow() + 5000;
    while (::waitpid(server_, &status, WNOHANG) == 0) {
        if (millisecondsNow() > deadline) {
            ::kill(server_, SIGKILL);
            ::waitpid(server_, &status, 0);
            break;
        }
        ::usleep(10000);
    }
}

bool PrivateDisplay::isRunning() const
{
    if (server_ <= 0 || display_.empty() || ended_)
        return false;
    int status = 0;
    // Zero means still running; a reaped child or an error sets the flag for good.
    ended_ = ::waitpid(server_, &status, WNOHANG) != 0;
    return !ended_;
}
