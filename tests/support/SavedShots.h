#pragma once

#include <QImage>
#include <QString>

// Keeps `image` as <name>.png in the folder ORBIQUELL_SAVE_SCREENSHOTS names, when it is set:
// the screenshots a reviewer looks at. Nothing is judged by it.
inline void saveShot(const QImage& image, const QString& name)
{
    if (qEnvironmentVariableIsSet("ORBIQUELL_SAVE_SCREENSHOTS"))
        image.save(qEnvironmentVariable("ORBIQUELL_SAVE_SCREENSHOTS") + QLatin1Char('/') + name + QStringLiteral(".png"));
}
