#include "filetotext/FileToTextConverter.h"

#include "filetotext/FileToTextError.h"
#include "filetotext/FileToTextPages.h"
#include "ocr/LocalMixedOCRService.h"
#include "platform/AppQuit.h"
#include "services/LocalUsageTracker.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QPointer>
#include <QThreadPool>

std::shared_ptr<FileToTextConverter> FileToTextConverter::create(Services services)
{
    if (!services.recognizePage)
        services.recognizePage = [](const QImage& page) { return LocalMixedOCRService::recognize(page); };
    if (!services.sendMetric)
        services.sendMetric = [](const QString& name, int amount) { LocalUsageTracker::shared().sendMetric(name, amount); };
    // Quitting waits for the conversions' work, which then gives up at once.
    static const bool stopsOnQuit = [] {
        if (QCoreApplication* app = QCoreApplication::instance())
            QObject::connect(app, &QCoreApplication::aboutToQuit, app, &FileToTextConverter::stopAllForQuit);
        return true;
    }();
    (void)stopsOnQuit;
    // Deleted through the event loop: the last reference may go inside one of its own calls.
    return std::shared_ptr<FileToTextConverter>(new FileToTextConverter(std::move(services)),
                                                [](FileToTextConverter* converter) { converter->deleteLater(); });
}

namespace {

// The conversions' own threads, so quitting can wait for exactly them. A cancelled run may still
// be reading its page while a new run starts, so there is room for several. Never destroyed: a
// thread's recogniser engines would end after the engine library's statics at exit.
QThreadPool& conversionThreads()
{
    static QThreadPool* const pool = [] {
        auto* threads = new QThreadPool;
        threads->setMaxThreadCount(16);
        return threads;
    }();
    return *pool;
}

}  // namespace

FileToTextConverter::FileToTextConverter(Services services) : services_(std::move(services)) {}

void FileToTextConverter::stopAllForQuit()
{
    AppQuit::announce();
    waitForRunsToEnd();
}

void FileToTextConverter::waitForRunsToEnd()
{
    conversionThreads().waitForDone();
}

FileToTextConverter::~FileToTextConverter()
{
    if (cancelFlag_)
        cancelFlag_->store(true);
}

void FileToTextConverter::setErrorMessage(const std::optional<QString>& message)
{
    errorMessage_ = message;
    emit changed();
}

void FileToTextConverter::start(const QString& path)
{
    if (isRunning_)
        return;
    errorMessage_.reset();
    const bool hadOutput = output_.has_value();
    output_.reset();
    progressFraction_ = 0;
    statusMessage_ = QStringLiteral("Preparing…");
    isRunning_ = true;

    const quint64 run = ++run_;
    cancelFlag_ = std::make_shared<std::atomic_bool>(false);
    keepAlive_ = shared_from_this();
    if (hadOutput)
        emit outputChanged(output_);
    emit changed();

    // Reports and the result go back to the main thread in the order they were made, queued on
    // the application object; the converter may be gone by then, which the guard checks there.
    QPointer<FileToTextConverter> self(this);
    QObject* mainThread = QCoreApplication::instance();
    conversionThreads().start([self, mainThread, run, path, cancelled = cancelFlag_,
                                        recognize = services_.recognizePage] {
        auto report = [self, mainThread, run](const ProgressUpdate& update) {
            QMetaObject::invokeMethod(mainThread, [self, run, update] {
                if (self)
                    self->applyProgress(run, update);
            }, Qt::QueuedConnection);
        };
        const OCRResult<QString> result = convertFile(
            path, recognize, [cancelled] { return cancelled->load() || AppQuit::isUnderway(); }, report);
        QMetaObject::invokeMethod(mainThread, [self, run, path, result] {
            if (self)
                self->complete(run, path, result);
        }, Qt::QueuedConnection);
    });
}

void FileToTextConverter::stopRun()
{
    if (cancelFlag_)
        cancelFlag_->store(true);
    cancelFlag_.reset();
    ++run_;
}

void FileToTextConverter::cancel()
{
    stopRun();
    isRunning_ = false;
    statusMessage_ = QStringLiteral("Cancelled.");
    emit changed();
    keepAlive_.reset();  // may delete this converter later, never now
}

void FileToTextConverter::reset()
{
    stopRun();
    const bool hadOutput = output_.has_value();
    isRunning_ = false;
    progressFraction_ = 0;
    statusMessage_.reset();
    errorMessage_.reset();
    output_.reset();
    if (hadOutput)
        emit outputChanged(output_);
    emit changed();
    keepAlive_.reset();
}

void FileToTextConverter::applyProgress(quint64 run, const ProgressUpdate& update)
{
    if (run != run_ || !isRunning_)
        return;
    progressFraction_ = update.fraction;
    statusMessage_ = update.message;
    emit changed();
}

void FileToTextConverter::complete(quint64 run, const QString& path, const OCRResult<QString>& result)
{
    if (run != run_ || !isRunning_)
        return;  // cancelled or reset: they have set the state already
    cancelFlag_.reset();
    if (!result.ok()) {
        errorMessage_ = result.error().description;
        statusMessage_ = QStringLiteral("Failed.");
        isRunning_ = false;
        emit changed();
        keepAlive_.reset();
        return;
    }
    output_ = result.value();
    progressFraction_ = 1;
    statusMessage_ = QStringLiteral("Done.");
    if (services_.sendMetric)
        services_.sendMetric(QStringLiteral("doc_to_text"), 1);
    isRunning_ = false;
    emit outputChanged(output_);
    emit changed();
    if (resultHandler_)
        resultHandler_(path, result.value());
    keepAlive_.reset();
}

QString FileToTextConverter::readingStatus(int index, int count)
{
    return QStringLiteral("Reading page %1 of %2…").arg(index + 1).arg(count);
}

OCRResult<QString> FileToTextConverter::joinPageTexts(const QStringList& pageTexts)
{
    QStringList parts;
    if (pageTexts.size() == 1) {
        parts = pageTexts;
    } else {
        for (qsizetype i = 0; i < pageTexts.size(); ++i) {
            const QString& text = pageTexts[i];
            parts << QStringLiteral("--- Page %1 ---\n").arg(i + 1) +
                         (text.isEmpty() ? QStringLiteral("[No text detected]") : text);
        }
    }
    const QString joined = parts.join(QStringLiteral("\n\n")).trimmed();
    if (joined.isEmpty())
        return FileToTextError::noTextDetected();
    return joined;
}

OCRResult<QString> FileToTextConverter::convertFile(const QString& path, const PageRecognizer& recognizePage,
                                                    const std::function<bool()>& isCancelled,
                                                    const std::function<void(const ProgressUpdate&)>& report)
{
    // Runs on a worker thread: nothing may leave it as an exception (that would end the
    // process). Memory that cannot be had fails the page in hand like a page that cannot be
    // drawn, or the file like one that cannot be opened.
    int pageInHand = 0;  // its number in the document, from 1
    try {
        const OCRResult<FileToTextPages> opened = FileToTextPages::open(path);
        if (!opened.ok())
            return opened.error();
        const FileToTextPages& pages = opened.value();
        const int count = pages.count();
        if (count == 0)
            return FileToTextError::noReadablePages();

        QStringList pageTexts;
        for (int index = 0; index < count; ++index) {
            if (isCancelled())
                return FileToTextError::cancelled();
            report({double(index) / count, readingStatus(index, count)});
            pageInHand = pages.documentPageNumber(index);
            // One page image at a time: it is let go before the next one is drawn.
            const OCRResult<QImage> image = pages.pageImage(index);
            if (!image.ok())
                return image.error();
            const OCRResult<QString> text = recognizePage(image.value());
            if (text.ok())
                pageTexts << text.value();
            else if (isCancelled())
                return FileToTextError::cancelled();  // given up because the application quits
            else if (text.error().is(LocalTextOCRError::emptyRecognition))
                pageTexts << QString();
            else
                return text.error();
        }
        pageInHand = 0;
        report({1.0, QStringLiteral("Finalizing…")});
        return joinPageTexts(pageTexts);
    } catch (const std::exception&) {
        if (pageInHand > 0)
            return FileToTextError::pagePreparation(pageInHand);
        return QFileInfo(path).suffix().toLower() == QLatin1String("pdf") ? FileToTextError::pdfUnreadable()
                                                                         : FileToTextError::imageUnreadable();
    }
}
