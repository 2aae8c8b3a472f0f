#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

// Makes the program the user's handler of "orbiquell:" URLs: a desktop entry of its own in
// $XDG_DATA_HOME/applications and the default for x-scheme-handler/orbiquell in
// $XDG_CONFIG_HOME/mimeapps.list. Both files are written whole and only when they change.
namespace UrlSchemeRegistration {

inline constexpr auto desktopFileName = "orbiquell-url-handler.desktop";
inline constexpr auto mimeType = "x-scheme-handler/orbiquell";

QString desktopFilePath();
QString mimeAppsPath();

// The desktop entry that runs `programPath` with the URL.
QByteArray desktopEntry(const QString& programPath);
// `mimeApps` with `mimeType` set to `desktopId` under [Default Applications]; other lines kept.
QByteArray withDefaultHandler(const QByteArray& mimeApps, const QString& mimeType, const QString& desktopId);
// The Exec= program argument, quoted and escaped as desktop entries require.
QString execQuoted(const QString& programPath);
// Whether a program path can stand in an entry: control characters (line feed, tab...) cannot,
// as a desktop entry value holds one line and launchers read them differently.
bool isUsableProgramPath(const QString& programPath);

// The keys of an entry's [Desktop Entry] group, spaces around "=" ignored and later keys winning,
// as desktop entry readers take them.
QHash<QByteArray, QByteArray> desktopEntryKeys(const QByteArray& entry);

// Whether a menu entry in the desktop's data folders (the package's orbiquell.desktop) already
// hands "orbiquell:" links to `programPath`.
bool menuEntryHandles(const QString& programPath);

// False, writing nothing, for a path that cannot stand in an entry or a file that cannot be written.
// Where the menu entry already hands the links to this program, it writes no entry of its own and
// takes back one that an earlier start wrote (an uninstalled package then leaves nothing behind).
bool registerHandler(const QString& programPath);

}  // namespace UrlSchemeRegistration
