#pragma once

#include <QString>

// Puts `text` on the clipboard, replacing what was there.
//
// On X11 the selection is claimed with the time of the last event this process received; when
// another client took the clipboard after that (a clipboard manager, a copy in another program),
// the server silently ignores the claim. So the server's current time is fetched first, which
// may briefly run the event loop (user input excluded, bounded). A claim that still fails is
// written to the debug log.
void copyToClipboard(const QString& text);
