#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// An X server (Xvfb) of the test process's own. The test main starts one before the application
// object, so tests that grab keys, own the clipboard, change the keyboard layout or photograph
// their windows never meet another test's; XServer starts further ones. Xvfb picks a free display
// itself (-displayfd) and says when it takes connections; it ends with the test process, even
// when that is killed.
class PrivateDisplay {
public:
    // `screens` are Xvfb's arguments that lay out the screens; by default one 1920x1080x24 screen.
    explicit PrivateDisplay(const std::vector<std::string>& screens = {"-screen", "0", "1920x1080x24"});
    ~PrivateDisplay();
    PrivateDisplay(const PrivateDisplay&) = delete;
    PrivateDisplay& operator=(const PrivateDisplay&) = delete;

    // ":N", or empty when no server could be started.
    const std::string& display() const { return display_; }
    // Whether the server still runs.
    bool isRunning() const;

private:
    pid_t server_ = -1;
    mutable bool ended_ = false;  // reaped: its process id may now be another's
    std::string display_;
};
