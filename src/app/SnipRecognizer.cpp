/*
 * Routes a snip's PNG bytes to the local or cloud OCR service through one shared pair of
 * replaceable functions, set up on the first call.
 */
#include "app/SnipRecognizer.h"

#include "services/ModelService.h"
#include "services/ProxyService.h"

SnipRecognizers& SnipRecognizers::shared()
{
    static SnipRecognizers recognizers{
        [](const QByteArray& png, RecognitionCompletion completion) {
            ModelService::shared().processLocalOCR(png, std::move(completion));
        },
        [](const QByteArray& png, RecognitionCompletion completion) {
            ProxyService::shared().performOCR(png, std::move(completion));
        },
    };
    return recognizers;
}
