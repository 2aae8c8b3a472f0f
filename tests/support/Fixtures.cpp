/*
 * Runs the Python fixture generator and copies its default models into the folder layout the app
 * reads, with both paths fixed at build time.
 */
#include "Fixtures.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <cstdio>

namespace Fixtures {

QString dir() { return QStringLiteral(ORBIQUELL_FIXTURE_DIR); }

bool generate(const QStringList& args)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(QStringLiteral("/usr/bin/python3"), QStringList{QStringLiteral(ORBIQUELL_FIXTURE_SCRIPT)} + args);
    // Gives the generator two minutes; a script that could not be started also ends here.
    if (!p.waitForFinished(120000))
        return false;
    // The exit code means something only after a normal exit, so both are checked.
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

bool installDefaultModels(const QString& mathOCRDir)
{
    const QString mfr = mathOCRDir + QStringLiteral("/pix2text-mfr-1.5");
    const QString mfd = mathOCRDir + QStringLiteral("/pix2text-mfd-1.5");
    if (!QDir().mkpath(mfr) || !QDir().mkpath(mfd))
        return false;
    bool ok = true;
    for (const char* name : {"encoder_model.onnx", "decoder_model.onnx", "tokenizer.json"}) {
        // QFile::copy does not overwrite, so an earlier copy is removed first. A failed copy
        // clears `ok`, but the remaining files are still tried.
        QFile::remove(mfr + QLatin1Char('/') + QLatin1String(name));
        ok &= QFile::copy(dir() + QStringLiteral("/mfr/") + QLatin1String(name), mfr + QLatin1Char('/') + QLatin1String(name));
    }
    QFile::remove(mfd + QStringLiteral("/pix2text-mfd-1.5.onnx"));
    ok &= QFile::copy(dir() + QStringLiteral("/mfd/pix2text-mfd-1.5.onnx"), mfd + QStringLiteral("/pix2text-mfd-1.5.onnx"));
    return ok;
}

}  // namespace Fixtures
