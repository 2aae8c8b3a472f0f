#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// Opening the app when the user logs in: an XDG autostart entry of the app's own,
// $XDG_CONFIG_HOME/autostart/orbiquell.desktop. The app counts as registered while that entry
// exists and the desktop has not switched it off (Hidden=true, X-GNOME-Autostart-enabled=false).
namespace LoginItem {

inline constexpr auto desktopFileName = "orbiquell.desktop";

QString entryPath();
// The autostart entry that runs `programPath`.
QByteArray desktopEntry(const QString& programPath);

// The entry exists and is switched on.
bool isEnabled();
// The entry is switched on and starts `programPath` (an older install's path does not count).
bool isEnabledFor(const QString& programPath);
// Writes the entry for `programPath`; the error text on failure.
std::optional<QString> enable(const QString& programPath);
// Removes the entry (nothing to remove is no error); the error text on failure.
std::optional<QString> disable();

}  // namespace LoginItem
