#pragma once

#include "platform/ScreenGrab.h"

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

// How a snip gets the frozen image of every screen. On X11 the pixels are read at once; in a
// Wayland session the desktop's screenshot portal takes them, after its own permission dialog
// the first time, and answers later.
class ScreenCapture : public QObject {
    Q_OBJECT
public:
    enum class Failure { cancelled, failed };
    struct Result {
        std::optional<ScreenGrab> grab;  // none on failure
        Failure failure = Failure::failed;
        // On failure, why, in words for the user ("The desktop refused the screenshot.").
        QString reason;
    };
    using Done = std::function<void(Result)>;

    // Takes the images and calls `done` once, unless `context` goes first. The X11 kind calls it
    // before returning.
    virtual void grabAllScreens(QObject* context, Done done) = 0;
};
