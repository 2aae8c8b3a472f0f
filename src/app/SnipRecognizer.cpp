#include "app/SnipRecognizer.h"

QString SnipRecognizers::placeholderText()
{
    return QStringLiteral("Recognition is not available in this build.");
}

SnipRecognizers& SnipRecognizers::shared()
{
    static SnipRecognizers recognizers = [] {
        const RecognizeSnip placeholder = [](const QByteArray&, RecognitionCompletion completion) {
            completion(placeholderText(), std::nullopt);
        };
        return SnipRecognizers{placeholder, placeholder};
    }();
    return recognizers;
}
