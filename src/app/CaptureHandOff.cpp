/*
 * Turns a selected screen rectangle into PNG bytes and sends them one of two ways: into a
 * temporary file attached to a new chat while isOrbiquellActive is set, otherwise to the local or
 * the cloud recogniser. The recogniser's answer is queued to the main thread together with the PNG
 * and the number of its snip. There a text is cleaned, copied, stored and shown, and a failure
 * becomes the view model's OCR error. The counter latestRecognition_ ties the two halves together:
 * it rises with each recognition started, and a result with an older number no longer changes what
 * the view model shows.
 */
#include "app/CaptureHandOff.h"

#include "app/AppViewModel.h"
#include "app/SnipRecognizer.h"
#include "app/SnipRecord.h"
#include "app/StatusBarControl.h"
#include "platform/Clipboard.h"
#include "platform/DebugLog.h"
#include "platform/WallClock.h"
#include "platform/Paths.h"
#include "platform/PngEncoder.h"
#include "platform/Preferences.h"
#include "platform/ScreenGrab.h"
#include "platform/WholeFile.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QTimer>
#include <QUuid>

#include <chrono>

CaptureHandOff::CaptureHandOff(StatusBarControl* statusBarManager, AppViewModel* appViewModel)
    : statusBarManager_(statusBarManager), appViewModel_(appViewModel)
{
}

bool CaptureHandOff::captureSelection(const QRectF& rect, const ScreenGrab& frozen)
{
    // X11 has no screen-recording permission to ask for: the frozen images are ours already.
    const QImage image = frozen.crop(rect);
    if (image.isNull() || image.width() == 0 || image.height() == 0) {
        debugLog(QStringLiteral("CaptureHandOff: the selection lies on no screen"));
        if (statusBarManager_)
            statusBarManager_->closePopover();
        return false;
    }
    const QByteArray png = encodePNG(image);
    if (png.isEmpty()) {
        if (statusBarManager_)
            statusBarManager_->closePopover();
        return false;
    }

    // The chat path returns before the counter rises, so a recognition still running stays the
    // newest one and may still show its result.
    if (appViewModel_ && appViewModel_->isOrbiquellActive) {
        attachToNewChat(png);
        return true;
    }
    // Numbers start at 1. If snip 2 starts before snip 1 has answered, result 1 arrives with a
    // number that differs from the counter, 2, and is treated as old.
    const quint64 snip = ++latestRecognition_;
    // The answer may come after this object is gone. The QPointer then reads null, and the queued
    // step on the main thread drops the result.
    QPointer<CaptureHandOff> self(this);
    RecognitionCompletion completion = [self, snip, png](std::optional<QString> text, std::optional<ErrorType> kind) {
        // Recognisers may answer on any thread; everything below touches main-thread state.
        QMetaObject::invokeMethod(
            qApp,
            [self, snip, png, text = std::move(text), kind] {
                if (self)
                    self->handleOCRResult(text, kind, snip, png);
            },
            Qt::QueuedConnection);
    };
    const SnipRecognizers& recognizers = SnipRecognizers::shared();
    if (Preferences::shared().boolValue(QString::fromLatin1(PrefKey::useLocalOCR)))
        recognizers.local(png, std::move(completion));
    else
        recognizers.cloud(png, std::move(completion));
    return true;
}

void CaptureHandOff::attachToNewChat(const QByteArray& png)
{
    // Several MB each: the system's temporary folder, not the small shared runtime folder.
    const QString folder = Paths::temporaryFilesDir();
    const QString name = QStringLiteral("screenshot_") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper()
        + QStringLiteral(".png");
    const QString path = folder + QLatin1Char('/') + name;
    // Only the user may read the snip: mode 0600 in a private folder, and a planted link is
    // replaced, never followed.
    const std::optional<FileError> failure = folder.isEmpty()
        ? std::optional<FileError>(FileError{0, QStringLiteral("no private temporary folder")})
        : writeFileWhole(path, png);
    if (failure) {
        debugLog(QStringLiteral("Failed to save image to temporary directory: ") + failure->description);
        return;
    }

    QPointer<AppViewModel> viewModel = appViewModel_;
    StatusBarControl* statusBar = statusBarManager_;
    // Runs from the event loop, after the current call has returned; the view model may be
    // destroyed in between, hence the QPointer and the test.
    QTimer::singleShot(0, qApp, [viewModel, statusBar, name, path] {
        if (!viewModel)
            return;
        viewModel->newChat();
        viewModel->setSelectedFiles({SelectedFile{name, path, fileSize(path)}});
        viewModel->setCurrentView(ViewType::chat);
        if (statusBar && statusBar->hasStatusItem()) {
            statusBar->showPopover();
            statusBar->activateApplication();
        }
        // From here on the next snip is recognised again instead of being attached to a chat.
        viewModel->isOrbiquellActive = false;
    });
}

void CaptureHandOff::handleOCRResult(std::optional<QString> text, std::optional<ErrorType> kind, quint64 snip,
                                     const QByteArray& png)
{
    // Only the newest recognition speaks to the popover; an older one that arrives later is
    // still copied and stored, so a second snip never loses the first.
    const bool newest = snip == latestRecognition_;
    // The callback is optional; while it is unset, no overlay counts as shown.
    const bool overlayUp = isOverlayShown && isOverlayShown();
    // A text counts only when no error came with it. An answer with neither takes the failure
    // branch and is reported as ErrorType::unknown.
    if (!kind && text) {
        const QString result = cleanedRecognitionText(*text);
        copyToClipboard(result);
        saveSnipHistory(png, result);
        if (newest && appViewModel_) {
            // With the overlay up, or without a status bar, the text goes straight into the view
            // model and the popover is left alone.
            if (overlayUp || !statusBarManager_)
                appViewModel_->setLatexContent(result);
            else
                statusBarManager_->showResult(result);
        }
    } else if (newest && appViewModel_) {
        appViewModel_->setIsLoading(false);
        appViewModel_->setOcrError(kind.value_or(ErrorType::unknown));
        if (!overlayUp && statusBarManager_ && statusBarManager_->hasStatusItem()) {
            statusBarManager_->showPopover();
            statusBarManager_->activateApplication();
        }
    }
    // Emitted for old and failed results too, so whoever waits for a snip's number is not left
    // hanging by a failure.
    emit resultHandled(snip);
}

void CaptureHandOff::saveSnipHistory(const QByteArray& png, const QString& text)
{
    // Dividing by 1000.0 keeps the milliseconds as a fraction: 1500 ms becomes 1.5 s. The one
    // value serves both the logged name and the record.
    const double seconds = double(WallClock::now().toMSecsSinceEpoch()) / 1000.0;
    const QString folder = appViewModel_ ? appViewModel_->snipsURL() : Paths::snipsDir();
    debugLog(QStringLiteral("Saving screenshot history to: ") + folder + QLatin1Char('/') + SnipRecord::fileName(seconds));
    QString error;
    // An empty return means the record was not written. That is only logged, since handleOCRResult
    // has already put the text on the clipboard.
    if (SnipRecord::write(folder, seconds, png, text, &error).isEmpty())
        debugLog(QStringLiteral("Error saving screenshot history: ") + error);
}

qint64 CaptureHandOff::fileSize(const QString& path)
{
    const QFileInfo info(path);
    return info.exists() ? info.size() : 0;
}
