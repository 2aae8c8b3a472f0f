#pragma once

#include "ocr/OCRError.h"

#include <QByteArray>
#include <QImage>
#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

// Turns one PDF or image file into one plain text: page by page, in order, through the local
// mixed OCR on a worker thread, with progress, cancel and the joined result. State lives on the
// main thread; every change is announced by `changed()`. A running conversion keeps its
// converter alive after its window has let go of it, so the result still reaches the result
// handler (which writes the history record).
class FileToTextConverter : public QObject, public std::enable_shared_from_this<FileToTextConverter> {
    Q_OBJECT
public:
    // Reads one page image; blocks, and is called on the worker thread.
    using PageRecognizer = std::function<OCRResult<QString>(const QImage& page)>;
    // Called on the main thread with the converted file's path and the text of every successful run.
    using ResultHandler = std::function<void(const QString& sourcePath, const QString& text)>;

    struct Services {
        PageRecognizer recognizePage;                                   // default: mixed OCR
        std::function<void(const QString& name, int amount)> sendMetric;  // default: usage tracker
    };

    static std::shared_ptr<FileToTextConverter> create(Services services = {});
    ~FileToTextConverter() override;

    bool isRunning() const { return isRunning_; }
    double progressFraction() const { return progressFraction_; }
    const std::optional<QString>& statusMessage() const { return statusMessage_; }
    const std::optional<QString>& errorMessage() const { return errorMessage_; }
    const std::optional<QString>& output() const { return output_; }
    // The window shows a failed save here.
    void setErrorMessage(const std::optional<QString>& message);

    void setResultHandler(ResultHandler handler) { resultHandler_ = std::move(handler); }

    // Starts converting the file at `path` unless a run is under way.
    void start(const QString& path);
    // Stops the run: the page being read finishes unseen, no later page starts.
    void cancel();
    // Stops any run and clears everything.
    void reset();

    // Ends every conversion of the process for good, before the application quits: no page
    // starts any more, the page being read is given up, and the call returns once the work of
    // every run has ended (so nothing outlives the single-instance lock). Main thread.
    static void stopAllForQuit();
    // Returns once the work of every run started so far has ended, cancelled runs included: a
    // run's last report goes to the application object, which must outlive it. Main thread.
    static void waitForRunsToEnd();

    struct ProgressUpdate {
        double fraction = 0;
        QString message;
    };
    // The whole conversion of one file, on the calling (worker) thread. `isCancelled` is asked
    // before each page; `report` gets each progress step.
    static OCRResult<QString> convertFile(const QString& path, const PageRecognizer& recognizePage,
                                          const std::function<bool()>& isCancelled,
                                          const std::function<void(const ProgressUpdate&)>& report);
    // "Reading page 3 of 12…"
    static QString readingStatus(int index, int count);
    // The page texts joined into the result: one page as it is, several under page headers.
    static OCRResult<QString> joinPageTexts(const QStringList& pageTexts);

signals:
    void changed();
    void outputChanged(const std::optional<QString>& output);

private:
    explicit FileToTextConverter(Services services);
    void applyProgress(quint64 run, const ProgressUpdate& update);
    void complete(quint64 run, const QString& path, const OCRResult<QString>& result);
    void stopRun();

    Services services_;
    ResultHandler resultHandler_;
    bool isRunning_ = false;
    double progressFraction_ = 0;
    std::optional<QString> statusMessage_;
    std::optional<QString> errorMessage_;
    std::optional<QString> output_;

    // The current run: its number (reports of any other run are dropped), its cancel flag, and
    // the reference that keeps this converter alive until it ends.
    quint64 run_ = 0;
    std::shared_ptr<std::atomic_bool> cancelFlag_;
    std::shared_ptr<FileToTextConverter> keepAlive_;
};
