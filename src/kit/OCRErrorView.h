#pragma once

#include "kit/ErrorCard.h"

// The card of a failed snip, shown by the result popover in place of the result. Only the
// usage-limit card has a button; it opens the maker's web site in the default browser.
class OCRErrorView : public ErrorCard {
    Q_OBJECT
public:
    explicit OCRErrorView(ErrorType errorType, QWidget* parent = nullptr);

    // Opens the web API's base address in the browser; nothing when it is not a usable address.
    static void openWebSite();
};
