#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

#include <sys/stat.h>
#include <sys/types.h>

class QFile;

// Every file of user data is written whole and read only when it is a regular file of a size
// that fits it. A writer never leaves a cut file in place of a good one: the bytes go to a
// temporary file beside the target, every write and the flush to disk are checked, and only a
// complete file is renamed over the old one. Anything else removes the temporary file, keeps
// the old file and reports why. Files of the app's data are for the user alone (mode 0600);
// desktop files outside the app's folder keep the usual 0644. A target that is a symbolic
// link is replaced where the link points, so the link stays.

struct FileError {
    int code = 0;          // errno of the step that failed (0 when the file's kind or size is wrong)
    QString description;   // what failed, on which file, and why
};

// Writes a file in pieces (for data that arrives in chunks, such as a download); writeFileWhole
// is the one-call form. The temporary file is removed unless commit() succeeds.
class WholeFileWriter {
public:
    explicit WholeFileWriter(const QString& path, mode_t mode = 0600);
    ~WholeFileWriter();
    WholeFileWriter(const WholeFileWriter&) = delete;
    WholeFileWriter& operator=(const WholeFileWriter&) = delete;

    // Creates the temporary file; no value on success.
    std::optional<FileError> open();
    // Appends all of `bytes`; after the first failure every later write fails with the same error.
    std::optional<FileError> write(const QByteArray& bytes);
    // Flushes to disk and replaces the target; no value on success.
    std::optional<FileError> commit();
    // Drops what was written; the target stays as it was.
    void discard();

    const QString& path() const { return path_; }

private:
    std::optional<FileError> fail(int code, const QString& step);

    QString path_;
    QString targetPath_;  // path_, or where it links to
    mode_t mode_;
    QString temporaryPath_;
    int fd_ = -1;
    std::optional<FileError> error_;
};

// Every temporary file the program writes beside user data starts its name with this (hidden,
// and a start no one else uses): "<prefix><target>.XXXXXX", with whatever a writer working
// through it adds after that (a lock file, a temporary file of its own).
QString temporaryFilePrefix();

// The file a write of `path` replaces: `path`, or where it links to, so that the link stays.
QString writeTargetOf(const QString& path);

// Removes the temporary files (see temporaryFilePrefix) that writes left in `folder`, last
// changed more than `minimumAgeSeconds` ago: a program ended in the middle of a write leaves
// them behind (a younger one may be a write in progress). Nothing else in the folder is
// touched. Returns how many went.
int removeWriterLeftovers(const QString& folder, qint64 minimumAgeSeconds = 60);

// Replaces `path` with exactly `bytes`; no value on success.
std::optional<FileError> writeFileWhole(const QString& path, const QByteArray& bytes, mode_t mode = 0600);

// Opens `path` for reading only when it is a regular file of at most `maxBytes`. The kind is
// checked on the opened descriptor, and opening never waits (a FIFO or device is refused, not
// waited on). No value on success; `file` is then open.
std::optional<FileError> openRegularFile(QFile& file, const QString& path, qint64 maxBytes);

// The same check and open for the entry `name` of the open folder `folderFd` (AT_FDCWD: `name`
// is a path), for readers of many files in one folder; `known` is the entry's status when it was
// just taken (the first check is then made on it). `path` names the file in messages. No value
// on success; `fd` is then the open descriptor (the caller closes it) and `opened` its status.
std::optional<FileError> openRegularFileAt(int folderFd, const char* name, const QString& path, qint64 maxBytes,
                                           int* fd, struct stat* opened, const struct stat* known = nullptr);

// The whole content of a regular file of at most `maxBytes`; no value (and `error` set when
// given) for a missing, special, oversized or unreadable file.
std::optional<QByteArray> readRegularFile(const QString& path, qint64 maxBytes, FileError* error = nullptr);
