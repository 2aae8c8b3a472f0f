/*
 * Keeps the login setting entirely in the autostart entry on disk: no state is cached, so each
 * query parses the file again and sees changes made by the desktop. `enable` writes what
 * `desktopEntry` builds, and `isEnabledFor` compares against the same quoted form of the path.
 * `disable` deletes the file instead of marking it as off.
 */
#include "platform/LoginItem.h"

#include "platform/Paths.h"
#include "platform/UrlSchemeRegistration.h"
#include "platform/WholeFile.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>

#include <unistd.h>

namespace LoginItem {

QString entryPath()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation))
        .filePath(QStringLiteral("autostart/") + QString::fromLatin1(desktopFileName));
}

QByteArray desktopEntry(const QString& programPath)
{
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Application\n"
                          "Name=Orbiquell\n"
                          "Exec=%1\n"
                          "Terminal=false\n"
                          "X-GNOME-Autostart-enabled=true\n")
        .arg(UrlSchemeRegistration::execQuoted(programPath))
        .toUtf8();
}

namespace {

// The keys of the entry's [Desktop Entry] group; none when there is no readable entry.
std::optional<QHash<QByteArray, QByteArray>> entryKeys()
{
    const std::optional<QByteArray> entry = readRegularFile(entryPath(), 64 * 1024);
    if (!entry)
        return std::nullopt;
    return UrlSchemeRegistration::desktopEntryKeys(*entry);
}

}  // namespace

bool isEnabled()
{
    const auto keys = entryKeys();
    // A missing key reads as an empty value, so an entry with neither key counts as on;
    // `Hidden=true` alone turns it off.
    return keys && keys->value("Hidden") != "true" && keys->value("X-GNOME-Autostart-enabled") != "false";
}

bool isEnabledFor(const QString& programPath)
{
    const auto keys = entryKeys();
    // `Exec` must match the quoted path exactly, so the same program with an added argument does
    // not count.
    return isEnabled() && UrlSchemeRegistration::isUsableProgramPath(programPath)
        && keys->value("Exec") == UrlSchemeRegistration::execQuoted(programPath).toUtf8();
}

std::optional<QString> enable(const QString& programPath)
{
    // Checked before anything is written: a line break in the path would start a new line in the
    // entry.
    if (!UrlSchemeRegistration::isUsableProgramPath(programPath))
        return QStringLiteral("the program path holds a control character");
    const QString path = entryPath();
    if (!Paths::ensureDir(QFileInfo(path).absolutePath()))
        return QStringLiteral("cannot create ") + QFileInfo(path).absolutePath();
    // Replaces the entry as a whole, so a `Hidden=true` set earlier is gone afterwards.
    if (const std::optional<FileError> error = writeFileWhole(path, desktopEntry(programPath)))
        return error->description;
    return std::nullopt;
}

std::optional<QString> disable()
{
    const QByteArray path = QFile::encodeName(entryPath());
    // `ENOENT` counts as success, so calling this twice is harmless.
    if (::unlink(path.constData()) != 0 && errno != ENOENT)
        return QString::fromLocal8Bit(std::strerror(errno)) + QStringLiteral(": ") + entryPath();
    return std::nullopt;
}

}  // namespace LoginItem
