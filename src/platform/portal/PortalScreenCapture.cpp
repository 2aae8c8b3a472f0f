/*
 * Gets one picture of the whole desktop from the portal and cuts it into one image per screen.
 * grabAllScreens() first waits for the compositor, then requestScreenshot() asks the portal, whose
 * answer names a file. readScreenshot() loads that file and fromDesktopImage() checks it against
 * the screens and cuts it. The portal's answer leads to a single call of done, with the grab or
 * with a failure and a reason for the user.
 */
#include "platform/portal/PortalScreenCapture.h"

#include "platform/CompositorSync.h"
#include "platform/DebugLog.h"
#include "platform/WholeFile.h"
#include "platform/portal/PortalRequest.h"

#include <QFile>
#include <QGuiApplication>
#include <QImageReader>
#include <QPointer>
#include <QScreen>
#include <QUrl>

#include <cmath>

PortalScreenCapture::PortalScreenCapture(QDBusConnection bus) : bus_(std::move(bus)) {}

void PortalScreenCapture::grabAllScreens(QObject* context, Done done)
{
    // The portal photographs what the compositor shows next: not before it has taken down the
    // windows this program just hid (the popover above all), or they are in the picture.
    QPointer<QObject> guard(context);
    CompositorSync::afterPendingRequests(context, CompositorSync::defaultBoundMs, [this, guard, done = std::move(done)] {
        // The context may be destroyed during the wait, which leaves the guard null; no screenshot
        // is asked for then.
        if (guard)
            requestScreenshot(guard, done);
    });
}

QString PortalScreenCapture::failureReason(Portal::Outcome outcome, const QVariantMap& results)
{
    switch (outcome) {
    case Portal::Outcome::cancelled:
        return QStringLiteral("The desktop refused the screenshot.");
    case Portal::Outcome::failed:
        return QStringLiteral("The desktop's screenshot service failed to take it.");
    case Portal::Outcome::unavailable: {
        // The text is present when the portal call got an error reply that carried one; it is
        // shown to the user after a fixed introduction.
        const QString error = Portal::stringValue(results.value(Portal::errorKey));
        return error.isEmpty() ? QStringLiteral("The desktop offers no screenshot service.")
                               : QStringLiteral("The desktop's screenshot service answered: ") + error;
    }
    // Success gets here when the portal delivered but the file gave no image, so it shares the
    // last text below.
    case Portal::Outcome::success:
        break;
    }
    return QStringLiteral("The desktop's screenshot could not be read.");
}

void PortalScreenCapture::requestScreenshot(QObject* context, const Done& done)
{
    const QVariantMap options{{QStringLiteral("interactive"), false}, {QStringLiteral("modal"), true}};
    PortalRequest::call(bus_, QStringLiteral("org.freedesktop.portal.Screenshot"), QStringLiteral("Screenshot"), {QString()},
                        options, context, [done](Portal::Outcome outcome, const QVariantMap& results) {
                            // A refusal is reported as its own kind of failure, so that the caller
                            // can tell it from a screenshot that went wrong.
                            if (outcome == Portal::Outcome::cancelled) {
                                debugLog(QStringLiteral("PortalScreenCapture: the screenshot was refused"));
                                done(Result{std::nullopt, Failure::cancelled, failureReason(outcome, results)});
                                return;
                            }
                            // A null image stands for both a request that failed and a file that
                            // could not be read; failureReason() tells them apart by the outcome.
                            const QImage desktop = outcome == Portal::Outcome::success
                                ? readScreenshot(Portal::stringValue(results.value(QStringLiteral("uri"))))
                                : QImage();
                            if (desktop.isNull()) {
                                const QString reason = failureReason(outcome, results);
                                debugLog(QStringLiteral("PortalScreenCapture: no screenshot: ") + reason);
                                done(Result{std::nullopt, Failure::failed, reason});
                                return;
                            }
                            debugLog(QStringLiteral("PortalScreenCapture: screenshot of %1x%2")
                                         .arg(desktop.width())
                                         .arg(desktop.height()));
                            // The screens are listed when the answer arrives, not when it was
                            // asked for, so they may have changed since. The ratio 1 and the empty
                            // image are filled in by fromDesktopImage().
                            QList<ScreenImage> layout;
                            for (QScreen* screen : QGuiApplication::screens())
                                layout.append(ScreenImage{screen, screen->geometry(), 1, {}});
                            ScreenGrab grab = fromDesktopImage(desktop, std::move(layout));
                            if (grab.screens.isEmpty()) {
                                debugLog(QStringLiteral("PortalScreenCapture: the screenshot is not of these screens"));
                                done(Result{std::nullopt, Failure::failed,
                                            QStringLiteral("The desktop's screenshot is not of the screens as they are now.")});
                                return;
                            }
                            done(Result{std::move(grab), Failure::failed, {}});
                        });
}

QImage PortalScreenCapture::readScreenshot(const QString& uri)
{
    // Strict parsing rejects a malformed address instead of repairing it. A missing uri arrives as
    // an empty string, which is not a valid address either.
    const QUrl url(uri, QUrl::StrictMode);
    if (!url.isValid() || !url.isLocalFile())
        return {};
    // Opened once and checked as opened: what was checked is what is read.
    QFile file;
    // openRegularFile() yields a true value when the file was not opened as wanted. An empty file
    // is turned away as well.
    if (openRegularFile(file, url.toLocalFile(), maxFileBytes) || file.size() <= 0)
        return {};
    QImageReader reader(&file);
    // The shift gives 1024. A small compressed file can decode to a very large image, so the
    // file's size alone would not bound the memory; past this limit read() returns a null image.
    reader.setAllocationLimit(int(maxFileBytes >> 20));  // megabytes of the decoded image
    QImage image = reader.read();
    return image.isNull() ? image : image.convertToFormat(QImage::Format_RGB32);
}

ScreenGrab PortalScreenCapture::fromDesktopImage(const QImage& desktop, QList<ScreenImage> layout)
{
    ScreenGrab grab;
    QRect desktopArea;
    for (const ScreenImage& shot : std::as_const(layout))
        desktopArea = desktopArea.united(shot.geometry);
    // This also keeps the division below from having a zero width when there are no screens.
    if (desktopArea.isEmpty() || desktop.isNull())
        return grab;
    // Two screens of 1920x1080 side by side span 3840x1080, so an image 7680 wide gives scale 2
    // and should be 2160 high. A height of 2000 is off by 160 and is rejected, while a difference
    // below one pixel passes as rounding.
    const qreal scale = qreal(desktop.width()) / desktopArea.width();
    // An image of another shape than the screens' is of some other desktop (or cut short): its
    // screens' parts would be padded or cut, so it is not used.
    if (std::abs(desktop.height() - desktopArea.height() * scale) >= 1.0)
        return grab;
    for (ScreenImage& shot : layout) {
        shot.devicePixelRatio = scale;
        // Screens left of or above the origin have negative coordinates, but the image starts at
        // 0,0. With the box starting at x -1920, a screen at x 0 moves to 1920 and at scale 2 is
        // cut from pixel 3840.
        const QRect area = shot.geometry.translated(-desktopArea.topLeft());
        shot.image = desktop.copy(QRect(qRound(area.x() * scale), qRound(area.y() * scale), qRound(area.width() * scale),
                                        qRound(area.height() * scale)));
        grab.screens.append(std::move(shot));
    }
    return grab;
}
