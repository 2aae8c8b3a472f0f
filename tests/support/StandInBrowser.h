#pragma once

#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QString>

// A browser for the program under test that only writes down the address it was asked to open.
// The program opens links through xdg-open, which asks the desktop's default handler first (a
// real browser, where one is installed) and reads BROWSER only after that: the stand-in therefore
// takes xdg-open's own name, first on the program's PATH, and is reached whatever the machine has.
inline void installStandInBrowser(QProcessEnvironment& env, const QString& folder, const QString& openedFile)
{
    const QString bin = QDir(folder).filePath(QStringLiteral("stand-in-bin"));
    QDir().mkpath(bin);
    const QString script = QDir(bin).filePath(QStringLiteral("xdg-open"));
    QFile f(script);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write("#!/bin/sh\nprintf '%s' \"$1\" > '" + openedFile.toUtf8() + "'\n");
    f.close();
    QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QString path = env.value(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));
    env.insert(QStringLiteral("PATH"), bin + QLatin1Char(':') + path);
    env.insert(QStringLiteral("BROWSER"), script);
}
