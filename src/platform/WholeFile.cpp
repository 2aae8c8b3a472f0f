/*
 * Writes files so that a reader sees either the old content or the complete new one, and reads
 * files only if they are regular and within a size limit. A writer goes through open, write and
 * commit in that order: the bytes go to a temporary file beside the target, which commit flushes
 * and renames over it. Any failure, or destruction before the commit, removes the temporary file.
 * The reading functions build on each other, from a checked descriptor to a QFile to the bytes.
 */
#include "platform/WholeFile.h"

#include <QFile>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString systemMessage(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

FileError makeError(int code, const QString& what, const QString& path)
{
    return {code, what + QLatin1Char(' ') + path + QStringLiteral(": ") + systemMessage(code)};
}

// The folder of `path`, made absolute so the temporary file lands on the same file system.
QString folderOf(const QString& path)
{
    return QFileInfo(path).absolutePath();
}

}  // namespace

WholeFileWriter::WholeFileWriter(const QString& path, mode_t mode) : path_(path), mode_(mode) {}

WholeFileWriter::~WholeFileWriter()
{
    discard();
}

// The error number arrives by value, so the close and unlink in discard() cannot overwrite it. The
// stored error makes later write and commit calls fail too, until open() is called again.
std::optional<FileError> WholeFileWriter::fail(int code, const QString& step)
{
    discard();
    error_ = makeError(code, step, path_);
    return error_;
}

std::optional<FileError> WholeFileWriter::open()
{
    discard();
    error_.reset();
    // Renaming onto a symlink would replace the link itself, so the file it points to is the one
    // written.
    targetPath_ = writeTargetOf(path_);
    // Hidden, and not ending in the target's extension, so that no reader of the folder takes
    // it for a record while it is being written.
    QByteArray pattern = QFile::encodeName(folderOf(targetPath_) + QLatin1Char('/') + temporaryFilePrefix()
                                           + QFileInfo(targetPath_).fileName() + QStringLiteral(".XXXXXX"));
    // mkostemp replaces the X characters inside `pattern`, which is why the real name can be read
    // back from it below. On failure temporaryPath_ is still empty, so discard() has nothing to
    // unlink.
    fd_ = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd_ < 0)
        return fail(errno, QStringLiteral("Cannot create a temporary file for"));
    temporaryPath_ = QFile::decodeName(pattern);
    // mkostemp creates the file with access for its owner only. fchmod then sets exactly `mode_`,
    // which the umask does not reduce.
    if (::fchmod(fd_, mode_) != 0)
        return fail(errno, QStringLiteral("Cannot set the permissions of the temporary file for"));
    return std::nullopt;
}

std::optional<FileError> WholeFileWriter::write(const QByteArray& bytes)
{
    // Once one write has failed, later ones are refused, so a file with a gap in it cannot be
    // committed.
    if (error_)
        return error_;
    if (fd_ < 0)
        return fail(EBADF, QStringLiteral("Cannot write"));
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        // A write may take only part of the data: if 4 of 10 bytes go out, the next round starts
        // at byte 4 with 6 left.
        const ssize_t written = ::write(fd_, data, size_t(left));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return fail(errno, QStringLiteral("Cannot write"));
        }
        // A write that takes nothing makes no progress: the disk has no room.
        if (written == 0)
            return fail(ENOSPC, QStringLiteral("Cannot write"));
        data += written;
        left -= written;
    }
    return std::nullopt;
}

std::optional<FileError> WholeFileWriter::commit()
{
    if (error_)
        return error_;
    if (fd_ < 0)
        return fail(EBADF, QStringLiteral("Cannot save"));
    // Some file systems only report a full disk when the data reaches it.
    if (::fsync(fd_) != 0)
        return fail(errno, QStringLiteral("Cannot flush"));
    // The member is cleared before closing because fail() calls discard(), which would otherwise
    // close the same number a second time.
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0)
        return fail(errno, QStringLiteral("Cannot close"));
    const QByteArray from = QFile::encodeName(temporaryPath_);
    // The rename swaps the file in as one step, and works only within one file system, hence the
    // temporary file in the target's own folder.
    if (::rename(from.constData(), QFile::encodeName(targetPath_).constData()) != 0)
        return fail(errno, QStringLiteral("Cannot replace"));
    temporaryPath_.clear();
    // Make the new name durable too; a failure here leaves a complete file either way.
    const int folder = ::open(QFile::encodeName(folderOf(targetPath_)).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
    return std::nullopt;
}

// Can be called repeatedly: each resource is marked as gone once released, so after a successful
// commit this does nothing.
void WholeFileWriter::discard()
{
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!temporaryPath_.isEmpty()) {
        ::unlink(QFile::encodeName(temporaryPath_).constData());
        temporaryPath_.clear();
    }
}

QString temporaryFilePrefix() { return QStringLiteral(".orbiquell-tmp."); }

QString writeTargetOf(const QString& path)
{
    const QFileInfo info(path);
    return info.isSymLink() && !info.symLinkTarget().isEmpty() ? info.symLinkTarget() : path;
}

int removeWriterLeftovers(const QString& folder, qint64 minimumAgeSeconds)
{
    const QString prefix = temporaryFilePrefix();
    // Recent files are spared because another writer may still be filling them. With a minimum age
    // of 3600 seconds at 12:00, only files last changed before 11:00 go.
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-minimumAgeSeconds);
    int removed = 0;
    const QFileInfoList entries = QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::NoSymLinks | QDir::System);
    for (const QFileInfo& entry : entries) {
        if (!entry.isFile() || entry.isSymLink() || !entry.fileName().startsWith(prefix)
            || entry.lastModified() >= before)
            continue;
        if (::unlink(QFile::encodeName(entry.absoluteFilePath()).constData()) == 0)
            ++removed;
    }
    return removed;
}

std::optional<FileError> writeFileWhole(const QString& path, const QByteArray& bytes, mode_t mode)
{
    // On an early return the writer's destructor removes the temporary file, and the existing
    // target stays as it was.
    WholeFileWriter writer(path, mode);
    if (auto error = writer.open())
        return error;
    if (auto error = writer.write(bytes))
        return error;
    return writer.commit();
}

// On success `*fd` belongs to the caller, who has to close it; on failure it is left untouched.
// `known` saves the first stat for a caller that already has one. `path` is used only in messages,
// while `name` is looked up relative to `folderFd`. Error code 0 marks a refusal by these checks
// rather than a system error.
std::optional<FileError> openRegularFileAt(int folderFd, const char* name, const QString& path, qint64 maxBytes,
                                           int* fd, struct stat* opened, const struct stat* known)
{
    // Checked before opening, so that nothing with side effects on open (a device) is opened,
    // and again on the descriptor, which is what is read.
    auto check = [&](const struct stat& st) -> std::optional<FileError> {
        if (!S_ISREG(st.st_mode))
            return FileError{0, path + QStringLiteral(" is not a regular file")};
        if (st.st_size > maxBytes)
            return FileError{0, path + QStringLiteral(" is larger than %1 bytes").arg(maxBytes)};
        return std::nullopt;
    };
    struct stat info {};
    if (!known) {
        if (::fstatat(folderFd, name, &info, 0) != 0)
            return makeError(errno, QStringLiteral("Cannot open"), path);
        known = &info;
    }
    if (auto error = check(*known))
        return error;
    // O_NONBLOCK: a FIFO put in the file's place after the check opens at once instead of waiting.
    const int opening = ::openat(folderFd, name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (opening < 0)
        return makeError(errno, QStringLiteral("Cannot open"), path);
    if (::fstat(opening, opened) != 0) {
        // Saved first, since close() may change errno.
        const int code = errno;
        ::close(opening);
        return makeError(code, QStringLiteral("Cannot open"), path);
    }
    if (auto error = check(*opened)) {
        ::close(opening);
        return error;
    }
    *fd = opening;
    return std::nullopt;
}

std::optional<FileError> openRegularFile(QFile& file, const QString& path, qint64 maxBytes)
{
    int fd = -1;
    struct stat info {};
    if (auto error = openRegularFileAt(AT_FDCWD, QFile::encodeName(path).constData(), path, maxBytes, &fd, &info))
        return error;
    // With AutoCloseHandle the QFile closes the descriptor once it has opened it; if that fails,
    // it has to be closed here.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return FileError{EIO, QStringLiteral("Cannot open ") + path + QStringLiteral(": ") + file.errorString()};
    }
    return std::nullopt;
}

std::optional<QByteArray> readRegularFile(const QString& path, qint64 maxBytes, FileError* error)
{
    QFile file;
    if (auto failure = openRegularFile(file, path, maxBytes)) {
        if (error)
            *error = *failure;
        return std::nullopt;
    }
    // The file may grow after the check: read one byte past the bound to notice.
    const QByteArray bytes = file.read(std::min(file.size(), maxBytes) + 1);
    if (bytes.size() > maxBytes) {
        if (error)
            *error = FileError{0, path + QStringLiteral(" is larger than %1 bytes").arg(maxBytes)};
        return std::nullopt;
    }
    if (file.error() != QFileDevice::NoError) {
        if (error)
            *error = FileError{EIO, QStringLiteral("Cannot read ") + path + QStringLiteral(": ") + file.errorString()};
        return std::nullopt;
    }
    return bytes;
}
