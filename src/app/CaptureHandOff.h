#pragma once

#include "services/ErrorType.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QString>

#include <functional>
#include <optional>

class AppViewModel;
class ScreenGrab;
class StatusBarControl;

// What happens to a selected rectangle: it is cut from the frozen screens and encoded as PNG,
// then attached to a new chat or recognised; a recognised text is cleaned, copied to the
// clipboard, stored as a snip record and shown. Main thread, except that recognisers may
// answer on any thread.
class CaptureHandOff : public QObject {
    Q_OBJECT
public:
    CaptureHandOff(StatusBarControl* statusBarManager, AppViewModel* appViewModel);

    // Returns whether a capture was taken and handed on.
    bool captureSelection(const QRectF& rect, const ScreenGrab& frozen);
    void attachToNewChat(const QByteArray& png);
    // `snip` numbers the recognition the result belongs to.
    void handleOCRResult(std::optional<QString> text, std::optional<ErrorType> kind, quint64 snip, const QByteArray& png);
    void saveSnipHistory(const QByteArray& png, const QString& text);
    // Size in bytes, 0 when it cannot be read.
    static qint64 fileSize(const QString& path);

    // Whether a newer snip's overlay is up: a result arriving then does not open the popover.
    std::function<bool()> isOverlayShown;

signals:
    // A recognition result has been fully handled (tests and benchmarks wait for it).
    void resultHandled(quint64 snip);

private:
    StatusBarControl* statusBarManager_;
    QPointer<AppViewModel> appViewModel_;
    quint64 latestRecognition_ = 0;
};
