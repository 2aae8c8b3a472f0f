#pragma once

#include <QByteArray>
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

// False, writing nothing, for a path that cannot stand in an entry or a file that cannot be written.
bool registerHandler(const QString& programPath);

}  // namespace UrlSchemeRegistration
