#pragma once

#include <QString>

// Where the app keeps its files; they hold the user's screen images and chats, so they are
// the user's alone. Everything lives under one app-owned data root,
// $XDG_DATA_HOME/Orbiquell (default ~/.local/share/Orbiquell): the folders "app_data", "snips",
// "chatHistory", "fileToTextHistory" and the model folder "MathOCR". The app deletes whole
// folders and every *.json in them, so it never uses a folder the user owns, such as ~/Documents.
namespace Paths {

QString dataRoot();              // created on demand
QString appDataDir();            // dataRoot/app_data
QString snipsDir();              // dataRoot/snips
QString chatHistoryDir();        // dataRoot/chatHistory
QString fileToTextHistoryDir();  // dataRoot/fileToTextHistory
QString mathOCRDir();            // dataRoot/MathOCR

// The user's private folder (mode 0700) for what only runs while the program does, such as the
// single instance's socket: $XDG_RUNTIME_DIR/orbiquell when the runtime folder is the user's
// alone, else <$XDG_CACHE_HOME or ~/.cache>/orbiquell in the user's home; never in the shared
// temporary folder. Empty when no private folder can be had (e.g. a foreign owner).
QString privateRuntimeDir();

// A per-user private folder in the system's temporary folder, <tmp>/orbiquell-<uid> (mode 0700,
// ours, not a link), for temporary files that may be large, such as snips sent to a chat: the
// system's clean-up of temporary files applies there, and the runtime folder (a small RAM disk
// shared with other programs) is spared. Empty when no private folder can be had.
QString temporaryFilesDir();

// Creates the folder (and parents) when missing, each for the user alone (mode 0700); returns
// whether it exists afterwards. Existing folders keep their mode.
bool ensureDir(const QString& path);

// The data root and everything in it are the user's alone: folders 0700, files 0600 (group
// and other bits removed; links are not followed). Run at start-up, it tightens what earlier
// versions created readable by others.
void tightenDataPermissions();

// Removes what writes cut short by the program's end left in the app's folders (see
// removeWriterLeftovers). Run at start-up.
void removeWriterLeftovers();

}  // namespace Paths
