#include "platform/Paths.h"

#include "platform/Preferences.h"
#include "platform/WholeFile.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>

#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Paths {

namespace {

QString xdgDataHome()
{
    const QString env = qEnvironmentVariable("XDG_DATA_HOME");
    if (!env.isEmpty() && QDir::isAbsolutePath(env))
        return env;
    return QDir::homePath() + QStringLiteral("/.local/share");
}

// The data root's path, without making the folder.
QString rootPath() { return xdgDataHome() + QStringLiteral("/Orbiquell"); }

// $XDG_RUNTIME_DIR when it names a folder of the user's alone (ours, no access for others, as
// the runtime folder must be), else empty: a shared folder such as /tmp does not count.
QString xdgRuntimeDir()
{
    const QString env = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (env.isEmpty() || !QDir::isAbsolutePath(env))
        return QString();
    struct stat st {};
    if (::stat(QFile::encodeName(env).constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()
        || (st.st_mode & 077) != 0)
        return QString();
    return env;
}

QString xdgCacheHome()
{
    const QString env = qEnvironmentVariable("XDG_CACHE_HOME");
    if (!env.isEmpty() && QDir::isAbsolutePath(env))
        return env;
    return QDir::homePath() + QStringLiteral("/.cache");
}

QString child(const QString& name)
{
    return dataRoot() + QLatin1Char('/') + name;
}

// A folder that only we can read: ours, a directory, not a link, mode 0700.
bool ensurePrivateDir(const QString& path)
{
    const QByteArray p = QFile::encodeName(path);
    if (::mkdir(p.constData(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat st {};
    if (::lstat(p.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
        return false;
    if ((st.st_mode & 0777) != 0700 && ::chmod(p.constData(), 0700) != 0)
        return false;
    return true;
}

}  // namespace

bool ensureDir(const QString& path)
{
    const QString absolute = QDir::cleanPath(QDir(path).absolutePath());
    if (QFileInfo(absolute).isDir())
        return true;
    const QString parent = QFileInfo(absolute).path();
    if (parent == absolute || !ensureDir(parent))
        return false;
    if (::mkdir(QFile::encodeName(absolute).constData(), 0700) != 0 && errno != EEXIST)
        return false;
    return QFileInfo(absolute).isDir();
}

void tightenDataPermissions()
{
    const auto tighten = [](const char* path, const struct stat* st, int kind, struct FTW*) {
        const bool ours = st->st_uid == ::getuid();
        if (ours && (kind == FTW_D || kind == FTW_F) && (st->st_mode & 077) != 0
            && (S_ISDIR(st->st_mode) || S_ISREG(st->st_mode)))
            ::chmod(path, st->st_mode & 0700);
        return 0;  // a file that cannot be changed does not stop the others
    };
    // FTW_PHYS: a link is never followed out of the data root.
    ::nftw(QFile::encodeName(rootPath()).constData(), tighten, 16, FTW_PHYS);
}

void removeWriterLeftovers()
{
    for (const QString& folder : {appDataDir(), snipsDir(), chatHistoryDir(), fileToTextHistoryDir()})
        ::removeWriterLeftovers(folder);
    ::removeWriterLeftovers(QFileInfo(writeTargetOf(Preferences::filePath())).absolutePath());
}

QString dataRoot()
{
    const QString root = rootPath();
    ensureDir(root);
    return root;
}

QString appDataDir() { return child(QStringLiteral("app_data")); }
QString snipsDir() { return child(QStringLiteral("snips")); }
QString chatHistoryDir() { return child(QStringLiteral("chatHistory")); }
QString fileToTextHistoryDir() { return child(QStringLiteral("fileToTextHistory")); }
QString mathOCRDir() { return child(QStringLiteral("MathOCR")); }

QString privateRuntimeDir()
{
    const QString runtime = xdgRuntimeDir();
    if (!runtime.isEmpty()) {
        const QString path = runtime + QStringLiteral("/orbiquell");
        return ensurePrivateDir(path) ? path : QString();
    }
    // Never a folder in the shared temporary folder: another user could make it first.
    const QString cache = xdgCacheHome();
    const QString path = cache + QStringLiteral("/orbiquell");
    return ensureDir(cache) && ensurePrivateDir(path) ? path : QString();
}

QString temporaryFilesDir()
{
    const QString path = QDir::tempPath() + QStringLiteral("/orbiquell-") + QString::number(::getuid());
    return ensurePrivateDir(path) ? path : QString();
}

}  // namespace Paths
