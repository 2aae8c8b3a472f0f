#pragma once

#include <QString>

#include <optional>

// What the app keeps on disk, counted and removed for the settings' "App Data" block. Sizes are
// the space allocated on disk. Nothing here follows a symbolic link: a link is neither counted
// nor entered, and a removal takes the link away, never what it points to. Removals only act
// inside `root` (the app's data folder), reached from it through real folders. Safe on any thread.
namespace AppDataStore {

struct FolderStats {
    qint64 bytes = 0;
    qint64 count = 0;
    bool operator==(const FolderStats&) const = default;
};

// The name's extension, lower-cased, is "json" ("a.JSON" is, "json" alone is not).
bool isJsonItem(const QString& name);

// Every ".json" file in the folder and all its subfolders; a missing folder gives (0, 0).
FolderStats folderStats(const QString& folder);
// Every file in the folder and all its subfolders, whatever its name.
qint64 allocatedSize(const QString& folder);

// Each return is the error text, none on success.

// Removes each ".json" item directly in `folder` (not in its subfolders), in name order,
// stopping at the first failure.
std::optional<QString> removeJsonItems(const QString& root, const QString& folder);
// Removes `path` with everything in it. A missing item is an error.
std::optional<QString> removeItem(const QString& root, const QString& path);
// Whether `path` lies inside `root` and every folder from `root` down to it (the item
// itself excluded) is a real folder, not a link.
bool isInside(const QString& root, const QString& path);

}  // namespace AppDataStore
