/*
 * Lists the files an installation lacks by checking for the page program, then reading each
 * template and testing that it and the local files it names exist. References are collected first
 * and tested together at the end.
 */
#include "rendering/PageFiles.h"

#include "platform/AppInfo.h"
#include "rendering/PageProcessConnection.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace PageFiles {

QStringList templates()
{
    return {QStringLiteral("result.html"), QStringLiteral("thumbnail.html"), QStringLiteral("assistant.html")};
}

QStringList missing()
{
    QStringList absent;
    if (PageProcessConnection::programPath().isEmpty())
        absent.append(QDir::cleanPath(QCoreApplication::applicationDirPath() +
                                      QStringLiteral("/../lib/orbiquell/" ORBIQUELL_PAGES_PROGRAM)));
    const QDir resources(AppInfo::resourceDir());
    // Local files a template names in src= or href= (not addresses with a scheme, not anchors).
    static const QRegularExpression reference(QStringLiteral("\\b(?:src|href)\\s*=\\s*\"([^\":#?]+)\""));
    QStringList needed;
    for (const QString& name : templates()) {
        needed.append(name);
        QFile page(resources.filePath(name));
        // A template that cannot be opened adds no references, but its own name is already in the
        // list and is tested below.
        if (!page.open(QIODevice::ReadOnly))
            continue;
        const QString html = QString::fromUtf8(page.readAll());
        for (auto it = reference.globalMatch(html); it.hasNext();)
            needed.append(it.next().captured(1));
    }
    // Templates may name the same script; without this it would be reported once for each of them.
    needed.removeDuplicates();
    for (const QString& name : needed)
        if (!QFileInfo(resources.filePath(name)).isFile())
            absent.append(resources.filePath(name));
    return absent;
}

}  // namespace PageFiles
