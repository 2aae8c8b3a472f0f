/*
 * Builds on the general error card and links its button, where it has one, to a static function
 * that needs no card.
 */
#include "kit/OCRErrorView.h"

#include "services/WebAPI.h"

#include <QDesktopServices>

OCRErrorView::OCRErrorView(ErrorType errorType, QWidget* parent)
    : ErrorCard(errorType, errorType == ErrorType::usageLimit, parent)
{
    if (button())
        connect(button(), &QAbstractButton::clicked, this, &OCRErrorView::openWebSite);
}

void OCRErrorView::openWebSite()
{
    if (const auto url = WebAPI::endpointURL(QString()))
        QDesktopServices::openUrl(*url);
}
