#pragma once

#include "platform/ScreenCapture.h"
#include "platform/portal/PortalRequest.h"

#include <QDBusConnection>
#include <QImage>
#include <QList>
#include <QRect>

class QScreen;

// The screens through the XDG Screenshot portal: one non-interactive shot of the whole desktop
// (the desktop asks the user's permission the first time), cut into the screens' images.
class PortalScreenCapture : public ScreenCapture {
    Q_OBJECT
public:
    explicit PortalScreenCapture(QDBusConnection bus);

    void grabAllScreens(QObject* context, Done done) override;

    // The largest screenshot file read (a desktop of several 8K screens stays well below).
    static constexpr qint64 maxFileBytes = qint64(1) << 30;

    // The screens' parts of one image of the whole desktop, which spans the screens' bounding
    // box at one scale (image pixels per logical pixel, the same across it). `layout` gives
    // each screen and its geometry; the result has their images and that scale, or no screens
    // when the image's height is not the bounding box's at the scale of its width.
    static ScreenGrab fromDesktopImage(const QImage& desktop, QList<ScreenImage> layout);
    // The image at a portal's file:// address: a regular file of a readable size, or null.
    static QImage readScreenshot(const QString& uri);
    // Why a request that ended so gave no screenshot, for the user.
    static QString failureReason(Portal::Outcome outcome, const QVariantMap& results);

private:
    void requestScreenshot(QObject* context, const Done& done);

    QDBusConnection bus_;
};
