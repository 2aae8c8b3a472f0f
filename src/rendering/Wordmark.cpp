#include "rendering/Wordmark.h"

#include "kit/LogoImage.h"

QPixmap wordmarkPixmap(ColorScheme scheme, qreal height, qreal devicePixelRatio)
{
    return logoPixmap(scheme == ColorScheme::dark ? QStringLiteral("orbiquell_text_dark") : QStringLiteral("orbiquell_text"),
                      height, devicePixelRatio);
}
