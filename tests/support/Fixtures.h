#pragma once

#include <QString>
#include <QStringList>

// Test fixtures generated at build time by scripts/make_fixtures.py (python3-onnx), and the
// means to generate more in a test.
namespace Fixtures {

// Folder of the default fixtures: "mfr/encoder_model.onnx", "mfr/decoder_model.onnx",
// "mfr/tokenizer.json" and "mfd/pix2text-mfd-1.5.onnx".
QString dir();

// Runs the generator with `args` (e.g. {"decoder", "--tokens", "0,5,6,2", "--out", path});
// returns whether it succeeded. Failure output goes to stderr.
bool generate(const QStringList& args);

// Copies the default fixture models into the app's model folder layout under `mathOCRDir`
// ("pix2text-mfr-1.5/..." and "pix2text-mfd-1.5/..."). Returns success.
bool installDefaultModels(const QString& mathOCRDir);

}  // namespace Fixtures
