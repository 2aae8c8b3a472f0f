#pragma once

#include "ocr/LocalMathOCRService.h"
#include "platform/NotificationCenter.h"
#include "TextImages.h"

#include <QImage>
#include <QPainter>

#include <string>

// Shared by the formula recogniser and model download tests.
namespace FormulaTestSupport {

// Counts "mathOCRModelAvailabilityDidChange" posts while alive.
struct AvailabilityPosts {
    int count = 0;
    NotificationCenter::Token token;
    AvailabilityPosts()
    {
        token = NotificationCenter::shared().addObserver(NotificationName::mathOCRModelAvailabilityDidChange, nullptr,
                                                         [this](const Notification&) { ++count; });
    }
    ~AvailabilityPosts() { NotificationCenter::shared().removeObserver(token); }
    AvailabilityPosts(const AvailabilityPosts&) = delete;
    AvailabilityPosts& operator=(const AvailabilityPosts&) = delete;
};

// A small snip; the fixture models answer by script, whatever it shows.
inline QByteArray formulaPNG()
{
    QImage image(200, 60, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter(&image).fillRect(20, 20, 160, 20, Qt::black);
    return TextImages::png(image);
}

// The text, or "error: " and the error's description.
inline std::string describe(const OCRResult<QString>& r)
{
    return (r.ok() ? *r : "error: " + r.error().description).toStdString();
}

}  // namespace FormulaTestSupport
