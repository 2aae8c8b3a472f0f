#pragma once

#include "services/ErrorType.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

// Recognition of a snip's PNG bytes: the completion is called exactly once, on any thread, with
// a text or a failure kind.
using RecognitionCompletion = std::function<void(std::optional<QString> text, std::optional<ErrorType> error)>;
using RecognizeSnip = std::function<void(const QByteArray& png, RecognitionCompletion completion)>;

// The two recognisers a snip can go to: the model service's local OCR and the web API's cloud
// OCR. Tests put their own in.
struct SnipRecognizers {
    RecognizeSnip local;  // on the device (preference "useLocalOCR")
    RecognizeSnip cloud;  // the web API's OCR

    static SnipRecognizers& shared();
};
