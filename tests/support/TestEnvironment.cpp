/*
 * Holds one temporary folder for the process and points HOME, the XDG variables and TMPDIR at
 * subfolders made inside it. Apart from root(), the getters read the environment back at each
 * call, so they follow the variables rather than the folder.
 */
#include "TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <memory>

namespace TestEnvironment {

namespace {
std::unique_ptr<QTemporaryDir> dir;

QString make(const QString& name)
{
    const QString path = dir->path() + QLatin1Char('/') + name;
    QDir().mkpath(path);
    // mkpath leaves the mode to the umask, so 0700 is set explicitly.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}
}  // namespace

void setUp()
{
    // tempPath() reads TMPDIR, which is still the inherited one here because it is replaced last.
    dir = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/orbiquell-test-XXXXXX"));
    qputenv("HOME", make(QStringLiteral("home")).toUtf8());
    qputenv("XDG_DATA_HOME", make(QStringLiteral("home/.local/share")).toUtf8());
    qputenv("XDG_CONFIG_HOME", make(QStringLiteral("home/.config")).toUtf8());
    qputenv("XDG_CACHE_HOME", make(QStringLiteral("home/.cache")).toUtf8());
    qputenv("XDG_STATE_HOME", make(QStringLiteral("home/.local/state")).toUtf8());
    qputenv("XDG_RUNTIME_DIR", make(QStringLiteral("runtime")).toUtf8());
    qputenv("TMPDIR", make(QStringLiteral("tmp")).toUtf8());
}

// Deleting the QTemporaryDir removes the folder with its contents; root() is empty from then on.
void tearDown() { dir.reset(); }

QString root() { return dir ? dir->path() : QString(); }
QString home() { return qEnvironmentVariable("HOME"); }
QString dataHome() { return qEnvironmentVariable("XDG_DATA_HOME"); }
QString configHome() { return qEnvironmentVariable("XDG_CONFIG_HOME"); }
QString runtimeDir() { return qEnvironmentVariable("XDG_RUNTIME_DIR"); }
QString tempDir() { return qEnvironmentVariable("TMPDIR"); }

}  // namespace TestEnvironment
