#include "platform/LoginItem.h"

#include "platform/Paths.h"
#include "platform/UrlSchemeRegistration.h"
#include "platform/WholeFile.h"

#include <QDir>
#include <QFileInfo>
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

bool isEnabled()
{
    const std::optional<QByteArray> entry = readRegularFile(entryPath(), 64 * 1024);
    if (!entry)
        return false;
    for (const QByteArray& line : entry->split('\n')) {
        const QByteArray trimmed = line.trimmed();
        if (trimmed.startsWith("Hidden="))
            return trimmed.mid(7).trimmed() != "true";
    }
    return true;
}

std::optional<QString> enable(const QString& programPath)
{
    const QString path = entryPath();
    if (!Paths::ensureDir(QFileInfo(path).absolutePath()))
        return QStringLiteral("cannot create ") + QFileInfo(path).absolutePath();
    if (const std::optional<FileError> error = writeFileWhole(path, desktopEntry(programPath)))
        return error->description;
    return std::nullopt;
}

std::optional<QString> disable()
{
    const QByteArray path = QFile::encodeName(entryPath());
    if (::unlink(path.constData()) != 0 && errno != ENOENT)
        return QString::fromLocal8Bit(std::strerror(errno)) + QStringLiteral(": ") + entryPath();
    return std::nullopt;
}

}  // namespace LoginItem
