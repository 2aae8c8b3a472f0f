#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// Opening the app when the user logs in: an XDG autostart entry of the app's own,
// $XDG_CONFIG_HOME/autostart/orbiquell.desktop. The app counts as registered while that entry
// exists and is not hidden.
namespace LoginItem {

inline constexpr auto desktopFileName = "orbiquell.desktop";

QString entryPath();
// The autostart entry that runs `programPath`.
QByteArray desktopEntry(const QString& programPath);

bool isEnabled();
// Writes the entry for `programPath`; the error text on failure.
std::optional<QString> enable(const QString& programPath);
// Removes the entry (nothing to remove is no error); the error text on failure.
std::optional<QString> disable();

}  // namespace LoginItem
