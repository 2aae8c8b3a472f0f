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

// The two recognisers a snip can go to. The program installs the real ones at start-up; until
// then both answer with a fixed text.
struct SnipRecognizers {
    RecognizeSnip local;  // on the device (preference "useLocalOCR")
    RecognizeSnip cloud;  // the web API's OCR

    static SnipRecognizers& shared();
    static QString placeholderText();
};
