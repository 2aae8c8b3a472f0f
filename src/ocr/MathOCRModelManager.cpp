#include "ocr/MathOCRModelManager.h"

#include "ocr/ByteLevelBPETokenizer.h"
#include "ocr/OnnxRuntime.h"

#include "platform/DebugLog.h"
#include "platform/Endpoints.h"
#include "platform/NotificationCenter.h"
#include "platform/Paths.h"
#include "platform/ReplyBodyDecoder.h"
#include "platform/WholeFile.h"

#include <QEventLoop>
#include <QTimer>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// A transfer that receives nothing for this long fails, as a stalled request would elsewhere.
constexpr int kTransferTimeoutMs = 60000;

struct DownloadEntry {
    const char* repository;
    const char* file;
    bool recognizer;  // goes to the recogniser's staging folder, else the detector's
};

constexpr DownloadEntry kDownloads[] = {
    {MathOCRModelFiles::recognizerFolder, MathOCRModelFiles::decoderFile, true},
    {MathOCRModelFiles::recognizerFolder, MathOCRModelFiles::encoderFile, true},
    {MathOCRModelFiles::recognizerFolder, MathOCRModelFiles::tokenizerFile, true},
    {MathOCRModelFiles::detectorFolder, MathOCRModelFiles::detectorFile, false},
};

fs::path fsPath(const QString& path) { return fs::path(QFile::encodeName(path).toStdString()); }

bool exists(const QString& path) { return QFileInfo::exists(path); }

// A path that exists as anything, without following a final link (a dangling link still needs
// to be moved or removed).
bool present(const QString& path)
{
    std::error_code ec;
    return fs::symlink_status(fsPath(path), ec).type() != fs::file_type::not_found && !ec;
}

OCRError fileError(const QString& what, const QString& path, const std::error_code& ec)
{
    return OCRError::file(QStringLiteral("%1 \u201c%2\u201d: %3")
                              .arg(what, QFileInfo(path).fileName(), QString::fromLocal8Bit(ec.message().c_str())),
                          ec.value());
}

OCRResult<void> makeDirectory(const QString& path)
{
    if (!Paths::ensureDir(path))
        return fileError(QStringLiteral("Could not create the folder"), path, std::make_error_code(std::errc(errno ? errno : EIO)));
    return {};
}

OCRResult<void> removeItem(const QString& path)
{
    std::error_code ec;
    fs::remove_all(fsPath(path), ec);
    if (ec)
        return fileError(QStringLiteral("Could not remove"), path, ec);
    return {};
}

OCRResult<void> moveItem(const QString& from, const QString& to)
{
    std::error_code ec;
    fs::rename(fsPath(from), fsPath(to), ec);
    if (ec)
        return fileError(QStringLiteral("Could not move"), from, ec);
    return {};
}

std::atomic<qint64> maxFileBytes{MathOCRModelFiles::maxFileBytes};

// Names an older version used inside the model root: a staging folder per model while
// downloading, and the installed model set aside while the new one moved in.
QString legacyStagingOf(const QString& folder) { return folder + QStringLiteral("-download"); }
QString legacyAsideOf(const QString& folder) { return folder + QStringLiteral("-previous"); }

void postAvailabilityChanged()
{
    NotificationCenter::shared().post(QString::fromLatin1(NotificationName::mathOCRModelAvailabilityDidChange));
}

void syncFolder(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// Swaps two folders in one step; false with errno when the file system cannot.
bool exchange(const QString& a, const QString& b)
{
    return ::renameat2(AT_FDCWD, QFile::encodeName(a).constData(), AT_FDCWD, QFile::encodeName(b).constData(),
                       RENAME_EXCHANGE) == 0;
}

}  // namespace

MathOCRModelManager& MathOCRModelManager::shared()
{
    static MathOCRModelManager* instance = new MathOCRModelManager;
    return *instance;
}

QString MathOCRModelManager::modelRoot() const { return Paths::mathOCRDir(); }

QString MathOCRModelManager::stagingRoot() const { return modelRoot() + QStringLiteral("-download"); }

// The set aside by an installation on a file system that cannot exchange two folders.
static QString asideRoot(const MathOCRModelManager& m) { return m.modelRoot() + QStringLiteral("-previous"); }

void MathOCRModelManager::setMaxFileBytesForTesting(qint64 bytes) { maxFileBytes = bytes; }

void MathOCRModelManager::settleInterruptedInstall()
{
    const QString root = modelRoot();
    const QString aside = asideRoot(*this);
    bool changed = false;
    // Set aside, and the new set never renamed in: the set aside is the last complete one.
    if (present(aside)) {
        if (!present(root) && moveItem(aside, root).ok()) {
            debugLog(QStringLiteral("MathOCRModelManager: put back the models an installation had set aside"));
            changed = true;
        } else {
            removeItem(aside);
        }
    }
    // A partial download, or the old set an exchange left under the staging name.
    if (present(stagingRoot()))
        removeItem(stagingRoot());

    // An older version swapped the two models one by one, setting each aside as "-previous".
    // Both new models in place and nothing left to move in: that installation was complete.
    // Anything short of that goes back to the models set aside, so the two never mix.
    const QString models[] = {recognizerDirectory(), detectorDirectory()};
    bool anyAside = false;
    bool newSetWhole = true;
    for (const QString& folder : models) {
        anyAside |= present(legacyAsideOf(folder));
        newSetWhole &= present(folder) && !present(legacyStagingOf(folder));
    }
    if (anyAside) {
        for (const QString& folder : models) {
            const QString old = legacyAsideOf(folder);
            if (!present(old))
                continue;
            if (newSetWhole) {
                removeItem(old);
                continue;
            }
            if (present(folder) && !removeItem(folder))
                continue;
            if (moveItem(old, folder).ok())
                changed = true;
        }
        debugLog(QStringLiteral("MathOCRModelManager: settled an installation an older version left unfinished"));
    }
    for (const QString& folder : models)
        if (present(legacyStagingOf(folder)))
            removeItem(legacyStagingOf(folder));
    if (changed)
        postAvailabilityChanged();
}

QString MathOCRModelManager::recognizerDirectory() const
{
    return modelRoot() + QLatin1Char('/') + QLatin1String(MathOCRModelFiles::recognizerFolder);
}

QString MathOCRModelManager::detectorDirectory() const
{
    return modelRoot() + QLatin1Char('/') + QLatin1String(MathOCRModelFiles::detectorFolder);
}

LocalMathOCRModelAvailability MathOCRModelManager::modelAvailability() const
{
    const QString dir = recognizerDirectory();
    for (const char* name :
         {MathOCRModelFiles::decoderFile, MathOCRModelFiles::encoderFile, MathOCRModelFiles::tokenizerFile}) {
        if (!exists(dir + QLatin1Char('/') + QLatin1String(name)))
            return LocalMathOCRModelAvailability::missing();
    }
    return LocalMathOCRModelAvailability::downloaded(dir);
}

std::optional<QString> MathOCRModelManager::detectorModelURL() const
{
    const QString file = detectorDirectory() + QLatin1Char('/') + QLatin1String(MathOCRModelFiles::detectorFile);
    if (!exists(file))
        return std::nullopt;
    return file;
}

LocalOCRAssetsAvailability MathOCRModelManager::assetsAvailability() const
{
    return LocalOCRAssetsAvailability{modelAvailability(), detectorModelURL().has_value()};
}

namespace {

bool isCancelled(const std::atomic<bool>* cancel) { return cancel && cancel->load(); }

OCRError damagedDownload(const QString& file)
{
    return OCRError::file(QStringLiteral("The downloaded file \u201c%1\u201d is incomplete or damaged.").arg(file));
}

// Each downloaded model file loads as an onnxruntime session and the tokenizer reads, as the
// recognisers will load them.
OCRResult<void> checkDownloadedModels(const QString& recognizerStaging, const QString& detectorStaging)
{
    const QString models[] = {
        recognizerStaging + QLatin1Char('/') + QLatin1String(MathOCRModelFiles::decoderFile),
        recognizerStaging + QLatin1Char('/') + QLatin1String(MathOCRModelFiles::encoderFile),
        detectorStaging + QLatin1Char('/') + QLatin1String(MathOCRModelFiles::detectorFile),
    };
    for (const QString& model : models) {
        const OCRResult<void> loaded = OnnxRuntime::guarded([&]() -> OCRResult<void> {
            auto env = OnnxRuntime::makeEnvironment();
            OnnxRuntime::makeSession(*env, model, OnnxRuntime::makeSessionOptions());
            return {};
        });
        if (!loaded) {
            debugLog(QStringLiteral("MathOCRModelManager: %1 does not load: %2").arg(model, loaded.error().description));
            return damagedDownload(QFileInfo(model).fileName());
        }
    }
    if (const auto tokenizer = ByteLevelBPETokenizer::load(recognizerStaging); !tokenizer) {
        debugLog(QStringLiteral("MathOCRModelManager: the tokenizer does not read: %1").arg(tokenizer.error().description));
        return damagedDownload(QLatin1String(MathOCRModelFiles::tokenizerFile));
    }
    return {};
}

OCRError cancelledError()
{
    return OCRError{QStringLiteral("network"), int(QNetworkReply::OperationCanceledError),
                    QStringLiteral("The download was cancelled.")};
}

}  // namespace

OCRResult<QString> MathOCRModelManager::downloadModels(const ProgressHandler& progress, const std::atomic<bool>* cancel)
{
    const QString root = modelRoot();
    const QString staging = stagingRoot();
    const QString recognizerStaging = staging + QLatin1Char('/') + QLatin1String(MathOCRModelFiles::recognizerFolder);
    const QString detectorStaging = staging + QLatin1Char('/') + QLatin1String(MathOCRModelFiles::detectorFolder);

    settleInterruptedInstall();
    for (const QString& folder : {recognizerStaging, detectorStaging})
        if (auto r = makeDirectory(folder); !r)
            return r.error();
    const auto removeStaging = [&] { removeItem(staging); };

    const int n = int(std::size(kDownloads));
    for (int i = 0; i < n; ++i) {
        const DownloadEntry& entry = kDownloads[i];
        const QString file = QString::fromLatin1(entry.file);
        const QString message = QStringLiteral("Downloading %1...").arg(file);
        if (progress)
            progress(message, double(i) / n);
        const QString folder = entry.recognizer ? recognizerStaging : detectorStaging;
        auto r = downloadFile(QString::fromLatin1(entry.repository), file, folder + QLatin1Char('/') + file,
                              [&](double p) {
                                  if (progress)
                                      progress(message, std::clamp(double(i) / n + p / n, 0.0, 1.0));
                              },
                              cancel);
        if (!r) {
            removeStaging();
            return r.error();
        }
    }
    // Only whole, working models replace the installed ones: a file cut where the transfer
    // could not tell, or a web page served in place of a file, is found here.
    if (auto r = checkDownloadedModels(recognizerStaging, detectorStaging); !r) {
        removeStaging();
        return r.error();
    }
    // The last point where a cancellation keeps the installed models as they are.
    if (isCancelled(cancel)) {
        removeStaging();
        return cancelledError();
    }
    if (progress)
        progress(QStringLiteral("Finalizing..."), 1.0);

    // Install in one step: the new set takes the installed set's name, and the old set the
    // staging name, from where it goes. A crash either side of that step leaves one complete set.
    syncFolder(staging);
    const QString parent = QFileInfo(root).absolutePath();
    if (!present(root)) {
        if (auto r = moveItem(staging, root); !r) {
            removeStaging();
            return r.error();
        }
    } else if (!exchange(staging, root)) {
        const int code = errno;
        if (code != EINVAL && code != ENOSYS && code != ENOTSUP) {
            removeStaging();
            return fileError(QStringLiteral("Could not install"), root, std::error_code(code, std::generic_category()));
        }
        // This file system cannot exchange: set the old set aside, then rename the new one in.
        // settleInterruptedInstall() puts the old one back if the program ends in between.
        const QString aside = asideRoot(*this);
        removeItem(aside);
        if (auto r = moveItem(root, aside); !r) {
            removeStaging();
            return r.error();
        }
        if (auto r = moveItem(staging, root); !r) {
            if (!moveItem(aside, root))
                debugLog(QStringLiteral("MathOCRModelManager: could not put the installed models back"));
            removeStaging();
            return r.error();
        }
        removeItem(aside);
    }
    syncFolder(parent);
    removeStaging();
    postAvailabilityChanged();
    return recognizerDirectory();
}

OCRResult<void> MathOCRModelManager::downloadFile(const QString& repository, const QString& file,
                                                  const QString& destination, const FractionHandler& progress,
                                                  const std::atomic<bool>* cancel)
{
    if (isCancelled(cancel))
        return cancelledError();
    const QUrl url(Endpoints::modelRepositoryBaseURL() + repository + QStringLiteral("/resolve/main/") + file);

    // Written beside the destination and renamed over it only when complete.
    WholeFileWriter out(destination);
    if (const auto failure = out.open())
        return OCRError::file(failure->description);

    QNetworkAccessManager network;
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setTransferTimeout(kTransferTimeoutMs);
    // The body is decoded here, so a compressed file cut short is told from a whole one.
    ReplyBodyDecoder body(maxFileBytes.load());
    ReplyBodyDecoder::takeOverDecoding(request);
    QNetworkReply* reply = network.get(request);

    QEventLoop loop;
    std::optional<OCRError> writeError;
    bool undecodable = false;
    const auto statusOk = [reply] {
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        return status.isValid() && status.toInt() >= 200 && status.toInt() <= 299;
    };
    QObject::connect(reply, &QNetworkReply::readyRead, &loop, [&] {
        const QByteArray chunk = reply->readAll();
        if (!statusOk() || writeError || undecodable)
            return;  // an error page, not the file
        const bool decoded = body.decode(reply, chunk, [&](const char* data, qsizetype size) {
            if (const auto failure = out.write(QByteArray::fromRawData(data, size))) {
                writeError = OCRError::file(failure->description);
                return false;
            }
            return true;
        });
        if (!decoded) {
            undecodable = !writeError;
            reply->abort();
        }
    });
    QObject::connect(reply, &QNetworkReply::metaDataChanged, &loop, [&] {
        if (statusOk() && !undecodable && !body.readHeaders(reply)) {
            undecodable = true;
            reply->abort();
        }
    });
    QObject::connect(reply, &QNetworkReply::downloadProgress, &loop, [&](qint64 received, qint64 total) {
        // Without an announced size the total only becomes known at the end: no fraction then.
        const bool announced = reply->header(QNetworkRequest::ContentLengthHeader).isValid();
        if (total > 0 && announced && progress && statusOk())
            progress(std::clamp(double(received) / double(total), 0.0, 1.0));
    });
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // The flag is set from another thread; looked at a few times a second.
    QTimer cancelCheck;
    bool cancelled = false;
    if (cancel) {
        QObject::connect(&cancelCheck, &QTimer::timeout, &loop, [&] {
            if (!cancel->load() || cancelled)
                return;
            cancelled = true;
            reply->abort();
        });
        cancelCheck.start(100);
    }
    if (!reply->isFinished())
        loop.exec();
    cancelCheck.stop();

    std::unique_ptr<QNetworkReply> owner(reply);
    if (cancelled) {
        out.discard();
        return cancelledError();
    }
    if (writeError) {
        out.discard();
        return *writeError;
    }
    if (undecodable) {
        out.discard();
        debugLog(QStringLiteral("MathOCRModelManager: %1: %2").arg(file, body.error()));
        if (body.exceededBound())
            return OCRError{QStringLiteral("network"), int(QNetworkReply::ProtocolFailure),
                            QStringLiteral("The file %1 is larger than any model file can be (%2 MB).")
                                .arg(file)
                                .arg(maxFileBytes.load() / 1000000)};
        return OCRError{QStringLiteral("network"), int(QNetworkReply::ProtocolFailure),
                        QStringLiteral("The file %1 arrived damaged.").arg(file)};
    }
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid() && !statusOk()) {
        out.discard();
        debugLog(QStringLiteral("MathOCRModelManager: %1 answered %2").arg(file).arg(status.toInt()));
        return LocalMathOCRError::modelNotAvailable;
    }
    if (reply->error() != QNetworkReply::NoError) {
        out.discard();
        return OCRError{QStringLiteral("network"), int(reply->error()), reply->errorString()};
    }
    if (!status.isValid()) {
        out.discard();
        return LocalMathOCRError::modelNotAvailable;
    }
    if (!body.isComplete(reply)) {
        out.discard();
        return OCRError{QStringLiteral("network"), int(QNetworkReply::RemoteHostClosedError),
                        QStringLiteral("The connection was closed before the whole file arrived.")};
    }
    if (progress)
        progress(1.0);
    if (const auto failure = out.commit())
        return OCRError::file(failure->description);
    return {};
}

OCRResult<void> MathOCRModelManager::removeModels()
{
    bool removedAny = false;
    for (const QString& folder : {recognizerDirectory(), detectorDirectory()}) {
        if (!present(folder))
            continue;
        if (auto r = removeItem(folder); !r) {
            if (removedAny)
                postAvailabilityChanged();
            return r;
        }
        removedAny = true;
    }
    // What downloads and interrupted installations left holds model files too.
    for (const QString& leftover : {stagingRoot(), asideRoot(*this)})
        if (present(leftover))
            removeItem(leftover);
    for (const QString& folder : {recognizerDirectory(), detectorDirectory()})
        for (const QString& leftover : {legacyStagingOf(folder), legacyAsideOf(folder)})
            if (present(leftover))
                removeItem(leftover);
    if (removedAny)
        postAvailabilityChanged();
    return {};
}
