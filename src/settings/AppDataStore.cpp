/*
 * Measures and removes files through std::filesystem, with paths converted from and to QString by
 * Qt's file name encoding. Both measuring functions share one walk, forEachFile, which skips what
 * it cannot read and so yields totals without an error. Both removals first ask isInside, then
 * act, and hand back the first error as text.
 */
#include "settings/AppDataStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

#include <sys/stat.h>

namespace fs = std::filesystem;

namespace AppDataStore {

namespace {

fs::path fsPath(const QString& path) { return fs::path(QFile::encodeName(path).toStdString()); }

QString errorText(const std::error_code& ec, const fs::path& path)
{
    return QString::fromLocal8Bit(ec.message().c_str()) + QStringLiteral(": ") +
        QFile::decodeName(QByteArray::fromStdString(path.string()));
}

bool isRealDirectory(const fs::path& path)
{
    // The error code is dropped on purpose: a missing or unreadable path has another type than
    // directory and gives false, as does a link to a directory.
    std::error_code ec;
    return fs::symlink_status(path, ec).type() == fs::file_type::directory;
}

// Calls `visit(name, allocated bytes)` for each regular file below `folder`, never entering a link.
template <typename Visit>
void forEachFile(const QString& folder, Visit visit)
{
    const fs::path start = fsPath(folder);
    if (!isRealDirectory(start))
        return;
    std::error_code ec;
    fs::recursive_directory_iterator it(start, fs::directory_options::skip_permission_denied, ec);
    // An error ends the walk silently, and what was visited until then still counts.
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        struct stat st {};
        if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        // st_blocks counts units of 512 bytes: a 10-byte file that occupies 8 of them is reported
        // as 4096.
        visit(QFile::decodeName(QByteArray::fromStdString(it->path().filename().string())), qint64(st.st_blocks) * 512);
    }
}

// Resolves ".." in the text alone, so "/data/../etc" becomes "/etc" before isInside compares
// prefixes.
QString cleanAbsolute(const QString& path) { return QDir::cleanPath(QFileInfo(path).absoluteFilePath()); }

}  // namespace

bool isJsonItem(const QString& name)
{
    // Only the last dot matters: ".json" qualifies, "a.json.bak" does not.
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot >= 0 && name.mid(dot + 1).toLower() == QLatin1String("json");
}

FolderStats folderStats(const QString& folder)
{
    FolderStats stats;
    forEachFile(folder, [&stats](const QString& name, qint64 bytes) {
        if (!isJsonItem(name))
            return;
        stats.bytes += bytes;
        ++stats.count;
    });
    return stats;
}

qint64 allocatedSize(const QString& folder)
{
    qint64 total = 0;
    forEachFile(folder, [&total](const QString&, qint64 bytes) { total += bytes; });
    return total;
}

bool isInside(const QString& root, const QString& path)
{
    const QString base = cleanAbsolute(root);
    const QString target = cleanAbsolute(path);
    // The added slash keeps "/data2/x" out of "/data" and also refuses the root itself.
    if (!target.startsWith(base + QLatin1Char('/')))
        return false;
    std::error_code ec;
    if (!fs::is_directory(fsPath(base), ec))  // the data root itself may be a link the user made
        return false;
    // Every folder between the root and the item must be a real one.
    const QStringList steps = target.mid(base.size() + 1).split(QLatin1Char('/'));
    QString walked = base;
    // Stops before the last step: for "/data/a/b" under "/data" only "/data/a" is tested. Callers
    // must judge the item themselves.
    for (qsizetype i = 0; i + 1 < steps.size(); ++i) {
        walked += QLatin1Char('/') + steps[i];
        if (!isRealDirectory(fsPath(walked)))
            return false;
    }
    return true;
}

std::optional<QString> removeJsonItems(const QString& root, const QString& folder)
{
    const fs::path dir = fsPath(folder);
    // isInside leaves the folder itself untested, so a link in its place is caught by the second
    // check.
    if (!isInside(root, folder) || !isRealDirectory(dir))
        return QStringLiteral("not a folder of the app's data: ") + folder;
    std::error_code ec;
    std::vector<fs::path> items;
    // The listing is completed before the first removal, so deleting cannot disturb the iteration,
    // and a failed listing removes nothing.
    for (fs::directory_iterator it(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
        items.push_back(it->path());
    if (ec)
        return errorText(ec, dir);
    std::sort(items.begin(), items.end());
    for (const fs::path& item : items) {
        if (!isJsonItem(QFile::decodeName(QByteArray::fromStdString(item.filename().string()))))
            continue;
        // A directory whose name ends in ".json" goes too, with all its contents.
        fs::remove_all(item, ec);
        if (ec)
            return errorText(ec, item);
    }
    return std::nullopt;
}

std::optional<QString> removeItem(const QString& root, const QString& path)
{
    const fs::path item = fsPath(path);
    if (!isInside(root, path))
        return QStringLiteral("not inside the app's data: ") + path;
    std::error_code ec;
    // remove_all does not treat a missing path as an error, so it is tested here. The link itself
    // is examined, so a dangling one still counts as present and is removed.
    if (fs::symlink_status(item, ec).type() == fs::file_type::not_found)
        return errorText(std::make_error_code(std::errc::no_such_file_or_directory), item);
    // remove_all takes a link itself away and never descends through one.
    fs::remove_all(item, ec);
    if (ec)
        return errorText(ec, item);
    return std::nullopt;
}

}  // namespace AppDataStore
