/*
 * Keeps two desktop files in step with the running program: an entry that launches it with the
 * URL, and the line in mimeapps.list that makes this entry the default. Registration first checks
 * the path, then looks for an installed menu entry that already starts the same program. If there
 * is one, the earlier registration is withdrawn; otherwise the entry is written before the
 * default, so that a failed entry leaves no default naming it. The remaining functions build or
 * parse the text of these files.
 */
#include "platform/UrlSchemeRegistration.h"

#include "platform/DebugLog.h"
#include "platform/Paths.h"
#include "platform/WholeFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace UrlSchemeRegistration {

QString desktopFilePath()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
        .filePath(QStringLiteral("applications/") + QString::fromLatin1(desktopFileName));
}

QString mimeAppsPath()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation))
        .filePath(QStringLiteral("mimeapps.list"));
}

// Escapes in three layers whose order matters: shell-like quoting, then "%" doubled because Exec
// uses it for field codes, then every backslash doubled for the string value, including those the
// quoting added. The path /opt/my $app/50% becomes "/opt/my \$app/50%", then "/opt/my \$app/50%%",
// and ends as "/opt/my \\$app/50%%", quotes included.
QString execQuoted(const QString& programPath)
{
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    bool needsQuotes = false;
    for (QChar c : programPath)
        needsQuotes = needsQuotes || reserved.contains(c);
    QString arg;
    if (needsQuotes) {
        arg = QStringLiteral("\"");
        for (QChar c : programPath) {
            if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
                arg += QLatin1Char('\\');
            arg += c;
        }
        arg += QLatin1Char('"');
    } else {
        arg = programPath;
    }
    arg.replace(QLatin1Char('%'), QStringLiteral("%%"));
    // The value itself is a desktop-entry string, whose own escape character is the backslash.
    arg.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    return arg;
}

bool isUsableProgramPath(const QString& programPath)
{
    if (programPath.isEmpty())
        return false;
    for (const QChar c : programPath) {
        if (c.category() == QChar::Other_Control)
            return false;
    }
    return true;
}

QByteArray desktopEntry(const QString& programPath)
{
    // Both arguments go into one arg() call, which fills the markers in a single pass. With
    // chained calls, a path holding "%2" would have the MIME type put into it.
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Application\n"
                          "Name=Orbiquell\n"
                          "Comment=Opens orbiquell: links (sign-in) in the running Orbiquell\n"
                          "Exec=%1 %u\n"
                          "MimeType=%2;\n"
                          "NoDisplay=true\n"
                          "Terminal=false\n")
        .arg(execQuoted(programPath), QString::fromLatin1(mimeType))
        .toUtf8();
}

QByteArray withDefaultHandler(const QByteArray& mimeApps, const QString& type, const QString& desktopId)
{
    const QByteArray entry = (type + QLatin1Char('=') + desktopId + QLatin1Char(';')).toUtf8();
    QList<QByteArray> lines = mimeApps.split('\n');
    // A final line feed makes split() return an empty last element. It is dropped here because the
    // return adds one line feed back; otherwise each run would grow the file by a blank line and
    // writeIfChanged would always see a change.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    qsizetype section = -1;
    for (qsizetype i = 0; i < lines.size(); ++i)
        if (lines[i].trimmed() == "[Default Applications]")
            section = i;
    // Without the section, it is appended after a blank separator line; empty input gets just the
    // header and the entry.
    if (section < 0) {
        if (!lines.isEmpty())
            lines.append(QByteArray());
        lines.append("[Default Applications]");
        lines.append(entry);
    } else {
        qsizetype end = section + 1;
        bool replaced = false;
        // The search stops at the next group header, so the same key under [Added Associations],
        // for example, is left alone. A matching line is replaced whole, along with any other
        // handlers it listed.
        for (; end < lines.size() && !lines[end].trimmed().startsWith('['); ++end) {
            if (lines[end].trimmed().startsWith(type.toUtf8() + '=')) {
                lines[end] = entry;
                replaced = true;
            }
        }
        if (!replaced)
            lines.insert(section + 1, entry);
    }
    return lines.join('\n') + '\n';
}

// Returns true when the file already holds `content` or was replaced with it. A missing file fails
// to open and is therefore written, its folder being created first.
static bool writeIfChanged(const QString& path, const QByteArray& content)
{
    QFile current(path);
    if (current.open(QIODevice::ReadOnly) && current.readAll() == content)
        return true;
    current.close();
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))  // a desktop folder, not the app's own
        return false;
    // Shared with the desktop's other programs, so not private like the app's data.
    if (const auto failure = writeFileWhole(path, content, 0644)) {
        debugLog(QStringLiteral("UrlSchemeRegistration: ") + failure->description);
        return false;
    }
    return true;
}

QHash<QByteArray, QByteArray> desktopEntryKeys(const QByteArray& entry)
{
    QHash<QByteArray, QByteArray> keys;
    bool inMainGroup = false;
    for (const QByteArray& line : entry.split('\n')) {
        const QByteArray trimmed = line.trimmed();
        if (trimmed.isEmpty() || trimmed.startsWith('#'))
            continue;
        if (trimmed.startsWith('[')) {
            inMainGroup = trimmed == "[Desktop Entry]";
            continue;
        }
        const qsizetype equals = trimmed.indexOf('=');
        // Splits at the first "=", so a value may hold more of them: "Exec=env A=1" gives the key
        // Exec and the value "env A=1". Lines with no "=" or nothing before it are skipped.
        if (inMainGroup && equals > 0)
            keys.insert(trimmed.left(equals).trimmed(), trimmed.mid(equals + 1).trimmed());
    }
    return keys;
}

bool menuEntryHandles(const QString& programPath)
{
    // Both sides are compared as canonical paths, so a symlink in a bin folder matches the program
    // it leads to. The canonical path is empty for a file that does not exist, which could then
    // match nothing.
    const QString self = QFileInfo(programPath).canonicalFilePath();
    if (self.isEmpty())
        return false;
    const QStringList entries =
        QStandardPaths::locateAll(QStandardPaths::GenericDataLocation, QStringLiteral("applications/orbiquell.desktop"));
    for (const QString& path : entries) {
        const std::optional<QByteArray> entry = readRegularFile(path, 64 * 1024);
        if (!entry)
            continue;
        const QHash<QByteArray, QByteArray> keys = desktopEntryKeys(*entry);
        // MimeType is a list separated by semicolons, so the type has to equal a whole element; a
        // longer type that merely contains it does not count.
        if (keys.value("Hidden") == "true" || !keys.value("MimeType").split(';').contains(mimeType))
            continue;
        // The menu entry's program is a plain name or path (the package's "orbiquell %u").
        const QString program = QString::fromUtf8(keys.value("Exec").split(' ').value(0));
        const QString found = program.contains(QLatin1Char('/')) ? program : QStandardPaths::findExecutable(program);
        if (!found.isEmpty() && QFileInfo(found).canonicalFilePath() == self)
            return true;
    }
    return false;
}

// Takes back what an earlier start wrote: its entry, and the default that names it.
static bool withdrawHandler()
{
    // The entry file is the mark of an earlier registration: without it, mimeapps.list is not even
    // read.
    if (!QFileInfo::exists(desktopFilePath()))
        return true;
    if (!QFile::remove(desktopFilePath())) {
        debugLog(QStringLiteral("UrlSchemeRegistration: cannot remove ") + desktopFilePath());
        return false;
    }
    const std::optional<QByteArray> mimeApps = readRegularFile(mimeAppsPath(), 1024 * 1024);
    if (!mimeApps)
        return true;
    // This has to stay the exact line that withDefaultHandler writes. A line that also names
    // another program, such as one ending in "orbiquell-url-handler.desktop;other.desktop;",
    // differs from it and is kept.
    const QByteArray ours = QByteArray(mimeType) + '=' + desktopFileName + ';';
    QList<QByteArray> lines = mimeApps->split('\n');
    const qsizetype before = lines.size();
    lines.removeIf([&](const QByteArray& line) { return line.trimmed() == ours; });
    // The empty element after the final line feed is still in the list here, so join() restores
    // that line feed by itself.
    return lines.size() == before || writeIfChanged(mimeAppsPath(), lines.join('\n'));
}

bool registerHandler(const QString& programPath)
{
    if (!isUsableProgramPath(programPath)) {
        debugLog(QStringLiteral("UrlSchemeRegistration: the program path holds a control character"));
        return false;
    }
    if (menuEntryHandles(programPath))
        return withdrawHandler();
    if (!writeIfChanged(desktopFilePath(), desktopEntry(programPath))) {
        debugLog(QStringLiteral("UrlSchemeRegistration: cannot write ") + desktopFilePath());
        return false;
    }
    // Stays empty when there is no mimeapps.list yet, and the file is then created with only the
    // one section.
    QByteArray mimeApps;
    QFile existing(mimeAppsPath());
    if (existing.open(QIODevice::ReadOnly))
        mimeApps = existing.readAll();
    const QByteArray updated =
        withDefaultHandler(mimeApps, QString::fromLatin1(mimeType), QString::fromLatin1(desktopFileName));
    if (!writeIfChanged(mimeAppsPath(), updated)) {
        debugLog(QStringLiteral("UrlSchemeRegistration: cannot write ") + mimeAppsPath());
        return false;
    }
    return true;
}

}  // namespace UrlSchemeRegistration
