#pragma once

#include <functional>
#include <memory>

class AppViewModel;
class StatusBarControl;

// The full-screen selection overlay as the application state starts it.
class SnipOverlay {
public:
    virtual ~SnipOverlay() = default;
    // Shows the overlay on every screen; the capture's hand-off then acts on the view model.
    virtual void show() = 0;
    // Makes ready, ahead of the key, what the next show needs and can have without holding
    // memory of note.
    virtual void prepare() {}
    // Whether the overlay is on screen now (a snip waits for its selection).
    virtual bool isShown() const = 0;
};

// Makes the overlay on the first capture, for the status bar and the view model.
using SnipOverlayFactory = std::function<std::unique_ptr<SnipOverlay>(StatusBarControl*, AppViewModel*)>;
