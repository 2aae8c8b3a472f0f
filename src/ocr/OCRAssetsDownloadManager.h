#pragma once

#include "ocr/OCRError.h"

#include <QFuture>
#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

// Runs the download of the local OCR models for the settings screen and publishes its progress.
// Lives on the main thread; every change of its state is announced by `changed()` there. One
// download at a time. The user cannot cancel one; quitting the program does: the transfer is
// aborted, nothing is installed, and the program ends only after the download work has ended
// (so the single-instance lock is held until then).
class OCRAssetsDownloadManager : public QObject {
    Q_OBJECT
public:
    // Sends a named usage metric (the app installs the usage tracker's here at start-up; this
    // library sits below it).
    using MetricSender = std::function<void(const QString& metric, int amount)>;
    static void setMetricSender(MetricSender sender);

    static OCRAssetsDownloadManager& shared();
    explicit OCRAssetsDownloadManager(QObject* parent = nullptr);

    bool isDownloading() const { return isDownloading_; }
    double fraction() const { return fraction_; }
    QString message() const { return message_; }
    std::optional<QString> lastStatus() const { return lastStatus_; }
    bool didSucceed() const { return didSucceed_; }
    // The running (or last) download work.
    QFuture<void> currentTask() const { return currentTask_; }

    // Main thread only; returns at once. Does nothing while a download runs.
    void startDownload();

    // Aborts a running download and waits until its work has ended (the installed models stay as
    // they were). Called when the application is about to quit; main thread.
    void stopForQuit();

signals:
    void changed();

private:
    void report(const QString& message, double fraction);
    void markSucceeded();
    void markFailed(const OCRError& error);

    bool isDownloading_ = false;
    double fraction_ = 0;
    QString message_;
    std::optional<QString> lastStatus_;
    bool didSucceed_ = false;
    QFuture<void> currentTask_;
    std::shared_ptr<std::atomic<bool>> cancel_;
};
