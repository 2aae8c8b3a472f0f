#pragma once

#include "ocr/LocalMathOCRError.h"
#include "ocr/OCRError.h"

#include <QString>

#include <atomic>
#include <functional>
#include <optional>

// Names of the model folders and files inside the model root.
namespace MathOCRModelFiles {
inline constexpr auto recognizerFolder = "pix2text-mfr-1.5";
inline constexpr auto detectorFolder = "pix2text-mfd-1.5";
inline constexpr auto decoderFile = "decoder_model.onnx";
inline constexpr auto encoderFile = "encoder_model.onnx";
inline constexpr auto tokenizerFile = "tokenizer.json";
inline constexpr auto detectorFile = "pix2text-mfd-1.5.onnx";
// The most one downloaded file may hold once decoded: several times the largest model file, so a
// repository answering with far more (a compressed bomb) fails the download before it fills the
// disk.
inline constexpr qint64 maxFileBytes = qint64(1) << 30;
}  // namespace MathOCRModelFiles

// Whether the formula recogniser's three files are installed, and where.
class LocalMathOCRModelAvailability {
public:
    static LocalMathOCRModelAvailability downloaded(const QString& directory) { return {directory}; }
    static LocalMathOCRModelAvailability missing() { return {}; }

    bool isDownloaded() const { return directory_.has_value(); }
    // The recogniser folder; empty when missing.
    QString directory() const { return directory_.value_or(QString()); }

    bool operator==(const LocalMathOCRModelAvailability&) const = default;

private:
    LocalMathOCRModelAvailability() = default;
    LocalMathOCRModelAvailability(const QString& directory) : directory_(directory) {}
    std::optional<QString> directory_;
};

struct LocalOCRAssetsAvailability {
    LocalMathOCRModelAvailability formulaRecognizer = LocalMathOCRModelAvailability::missing();
    bool formulaDetectorAvailable = false;

    // Both models of the local formula recognition are in place.
    bool modelsInstalled() const { return formulaRecognizer.isDownloaded() && formulaDetectorAvailable; }

    bool operator==(const LocalOCRAssetsAvailability&) const = default;
};

// The local OCR model files: where they live, whether they are complete, their download and
// installation, and their removal. It keeps no state of its own; the state is the file system.
// Every change of the installed models posts "mathOCRModelAvailabilityDidChange" on the thread
// that made it.
//
// The installed set is the folder "MathOCR" with both models in it, and it changes in one step:
// a download fills "MathOCR-download" beside it, and the two folders are exchanged in one rename
// (where the file system cannot exchange, the old set waits in "MathOCR-previous" while the new
// one is renamed in). Whatever an interrupted installation leaves is settled by
// settleInterruptedInstall(): the last complete set is in use, never a mix of two, never none.
class MathOCRModelManager {
public:
    using ProgressHandler = std::function<void(const QString& message, double fraction)>;
    using FractionHandler = std::function<void(double fraction)>;

    static MathOCRModelManager& shared();

    QString modelRoot() const;           // <data root>/MathOCR
    QString stagingRoot() const;         // <data root>/MathOCR-download
    QString recognizerDirectory() const; // paths only; nothing is created
    QString detectorDirectory() const;

    // Existence tests only (an empty file counts); safe on any thread.
    LocalMathOCRModelAvailability modelAvailability() const;
    std::optional<QString> detectorModelURL() const;
    LocalOCRAssetsAvailability assetsAvailability() const;

    // Downloads the four model files into staging folders beside the installed ones and installs
    // them; returns the recogniser folder. Blocks the calling thread (run it off the main thread).
    // `progress` is called on the calling thread. A failure leaves the installed models as they were.
    // Once `cancel` (when given) turns true, the transfer in hand is aborted and nothing is
    // installed: the run ends with a "cancelled" error.
    OCRResult<QString> downloadModels(const ProgressHandler& progress, const std::atomic<bool>* cancel = nullptr);

    // Fetches <repository base><repository>/resolve/main/<file> to `destination`, replacing it
    // only when the whole file has arrived. `progress` gets the fraction of this file.
    OCRResult<void> downloadFile(const QString& repository, const QString& file, const QString& destination,
                                 const FractionHandler& progress, const std::atomic<bool>* cancel = nullptr);

    // Removes both installed models, and whatever a download left; posts the notification when
    // either model existed.
    OCRResult<void> removeModels();

    // Settles what an installation cut short left (run at start-up, and before each download):
    // the last complete set of models is in place and every partial one is removed. Posts the
    // notification when the installed models changed.
    void settleInterruptedInstall();

    // The bound of one decoded file (maxFileBytes unless a test lowers it).
    static void setMaxFileBytesForTesting(qint64 bytes);

private:
    MathOCRModelManager() = default;
};
