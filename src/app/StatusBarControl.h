#pragma once

#include <QString>

// The status item and its popover as the application state and the capture use them.
// The tray implementation lives in the shell; tests give a recorder.
class StatusBarControl {
public:
    virtual ~StatusBarControl() = default;

    // Whether there is a status item to show the popover under (false when none was made).
    virtual bool hasStatusItem() const = 0;
    virtual bool isPopoverShown() const = 0;
    // Sizes the popover for the current screen and shows it under the status item.
    virtual void showPopover() = 0;
    // Closes the popover and any dialog it shows.
    virtual void closePopover() = 0;
    // Switches to the snip history, shows the popover and brings it to the front.
    virtual void showHistory() = 0;
    // Loading state of a capture bound for recognition; shows nothing by itself.
    virtual void showLoading() = 0;
    // Hands the text to the view model and shows the popover.
    virtual void showResult(const QString& text) = 0;
    // The screen could not be captured for a snip: shows the popover with `reason` on an error
    // card and brings it to the front.
    virtual void showCaptureFailure(const QString& reason) = 0;
    // Raises and focuses the popover when it is shown.
    virtual void activateApplication() = 0;
};
