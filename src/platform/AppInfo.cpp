/*
 * Reports version strings fixed at compile time and finds the web resource folder. The environment
 * variable wins, then the folder beside the program, and the build folder comes last.
 */
#include "platform/AppInfo.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace AppInfo {

QString version() { return QStringLiteral(ORBIQUELL_VERSION); }

QString buildNumber() { return QStringLiteral(ORBIQUELL_BUILD_NUMBER); }

QString resourceDir()
{
    const QString env = qEnvironmentVariable("ORBIQUELL_RESOURCE_DIR");
    if (!env.isEmpty())
        return env;
    // Installed layout: <prefix>/bin/orbiquell with <prefix>/share/orbiquell/web; the build tree
    // keeps the same shape (<build>/bin, <build>/share/orbiquell/web).
    const QString appDir = QCoreApplication::applicationDirPath();
    const QString beside = QDir::cleanPath(appDir + QStringLiteral("/../share/orbiquell/web"));
    // Outside the build tree the path beside the program is returned even when no such folder
    // exists.
    if (QFileInfo(beside).isDir() || !runsFromBuildTree())
        return beside;
    return QStringLiteral(ORBIQUELL_BUILD_WEB_DIR);
}

bool runsFromBuildTree()
{
    // The closing slash on both paths keeps /src/build from matching a program in /src/build2/bin.
    const QString buildDir = QDir::cleanPath(QStringLiteral(ORBIQUELL_BUILD_DIR)) + QLatin1Char('/');
    return QDir::cleanPath(QCoreApplication::applicationDirPath()).append(QLatin1Char('/')).startsWith(buildDir);
}

}  // namespace AppInfo
