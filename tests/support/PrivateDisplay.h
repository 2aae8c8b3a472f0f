#pragma once

#include <sys/types.h>

#include <string>

// An X server of the test process's own (Xvfb, one 1920x1080x24 screen), started before the
// application object: tests that grab keys, own the clipboard, change the keyboard layout or
// photograph their windows never meet another test's. Xvfb picks a free display itself
// (-displayfd) and ends with the test process, even when that is killed.
class PrivateDisplay {
public:
    PrivateDisplay();
    ~PrivateDisplay();
    PrivateDisplay(const PrivateDisplay&) = delete;
    PrivateDisplay& operator=(const PrivateDisplay&) = delete;

    // ":N", or empty when no server could be started.
    const std::string& display() const { return display_; }

private:
    pid_t server_ = -1;
    std::string display_;
};
