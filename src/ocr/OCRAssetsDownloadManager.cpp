#include "ocr/OCRAssetsDownloadManager.h"

#include "ocr/MathOCRModelManager.h"
#include "platform/DebugLog.h"
#include "platform/Preferences.h"

#include <QCoreApplication>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <cmath>
#include <mutex>

namespace {

std::mutex& senderMutex()
{
    static std::mutex m;
    return m;
}

OCRAssetsDownloadManager::MetricSender& metricSender()
{
    static OCRAssetsDownloadManager::MetricSender sender;
    return sender;
}

// Runs `f` on the main thread. The application object is the context because it outlives the
// manager; `f` checks on the main thread whether the manager still exists.
template <typename F>
void toMainThread(F&& f)
{
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::forward<F>(f), Qt::QueuedConnection);
}

}  // namespace

void OCRAssetsDownloadManager::setMetricSender(MetricSender sender)
{
    std::lock_guard guard(senderMutex());
    metricSender() = std::move(sender);
}

OCRAssetsDownloadManager& OCRAssetsDownloadManager::shared()
{
    static OCRAssetsDownloadManager* instance = new OCRAssetsDownloadManager;
    return *instance;
}

OCRAssetsDownloadManager::OCRAssetsDownloadManager(QObject* parent) : QObject(parent)
{
    if (QCoreApplication* app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &OCRAssetsDownloadManager::stopForQuit);
}

void OCRAssetsDownloadManager::stopForQuit()
{
    if (!cancel_ || currentTask_.isFinished())
        return;
    debugLog(QStringLiteral("OCRAssetsDownloadManager: quitting: the model download is cancelled"));
    cancel_->store(true);
    currentTask_.waitForFinished();
}

void OCRAssetsDownloadManager::startDownload()
{
    if (isDownloading_)
        return;
    isDownloading_ = true;
    fraction_ = 0;
    message_ = QStringLiteral("Preparing download...");
    lastStatus_.reset();
    didSucceed_ = false;
    // Snips go to the cloud until the user turns local OCR on again, whatever the outcome.
    Preferences::shared().setValue(QString::fromLatin1(PrefKey::useLocalOCR), false);
    emit changed();

    QPointer<OCRAssetsDownloadManager> self(this);
    cancel_ = std::make_shared<std::atomic<bool>>(false);
    currentTask_ = QtConcurrent::run([self, cancel = cancel_] {
        // Byte-level progress arrives far more often than anything can show; pass on a report
        // when the text changes or the fraction moves by a tenth of a percent.
        QString lastMessage;
        double lastFraction = -1;
        const auto progress = [&](const QString& message, double fraction) {
            if (message == lastMessage && std::abs(fraction - lastFraction) < 0.001 && fraction < 1.0)
                return;
            lastMessage = message;
            lastFraction = fraction;
            toMainThread([self, message, fraction] {
                if (self)
                    self->report(message, fraction);
            });
        };
        const OCRResult<QString> result = MathOCRModelManager::shared().downloadModels(progress, cancel.get());
        // Queued after every report, so it lands after them.
        toMainThread([self, result] {
            if (!self)
                return;
            if (result)
                self->markSucceeded();
            else
                self->markFailed(result.error());
        });
    });
}

void OCRAssetsDownloadManager::report(const QString& message, double fraction)
{
    message_ = message;
    fraction_ = fraction;
    emit changed();
}

void OCRAssetsDownloadManager::markSucceeded()
{
    isDownloading_ = false;
    fraction_ = 0;
    message_.clear();
    lastStatus_.reset();
    didSucceed_ = true;
    emit changed();
    MetricSender sender;
    {
        std::lock_guard guard(senderMutex());
        sender = metricSender();
    }
    if (sender)
        sender(QStringLiteral("local_ocr_downloads"), 1);
    else
        debugLog(QStringLiteral("OCRAssetsDownloadManager: no metric sender installed"));
}

void OCRAssetsDownloadManager::markFailed(const OCRError& error)
{
    isDownloading_ = false;
    fraction_ = 0;
    message_.clear();
    lastStatus_ = QStringLiteral("Download failed: ") + error.description;
    didSucceed_ = false;
    emit changed();
}
