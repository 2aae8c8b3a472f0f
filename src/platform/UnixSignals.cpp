/*
 * Turns a termination signal into an ordinary end of the event loop: the handler only writes a
 * byte to a socket pair, and a notifier reads it inside the loop and quits there, because quitting
 * is not async-signal-safe.
 */
#include "platform/UnixSignals.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace UnixSignals {

namespace {
int pipeFds[2] = {-1, -1};

void onSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] ssize_t n = ::write(pipeFds[1], &byte, 1);
}
}  // namespace

void installQuitHandler()
{
    if (pipeFds[0] >= 0)
        return;
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pipeFds) != 0)
        return;
    ::fcntl(pipeFds[1], F_SETFL, O_NONBLOCK);
    auto* notifier = new QSocketNotifier(pipeFds[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, QCoreApplication::instance(), [] {
        char buf[16];
        [[maybe_unused]] ssize_t n = ::read(pipeFds[0], buf, sizeof buf);
        QCoreApplication::quit();
    });
    // The handlers go in last, so a signal that reaches onSignal finds the write end open and
    // non-blocking.
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(sig, &sa, nullptr);
}

}  // namespace UnixSignals
