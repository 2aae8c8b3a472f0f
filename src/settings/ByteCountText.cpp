/*
 * Picks the first unit whose rounded value stays below 1,000, then trims the number's text.
 */
#include "settings/ByteCountText.h"

#include <QLocale>

#include <cmath>

QString byteCountText(qint64 bytes)
{
    const QLocale locale(QLocale::English);
    // Converted to double before abs, since the lowest qint64 has no positive counterpart.
    const double magnitude = std::abs(double(bytes));
    const QString sign = bytes < 0 ? QStringLiteral("-") : QString();
    if (magnitude < 1000)
        return sign + locale.toString(qint64(magnitude)) + (magnitude == 1 ? QStringLiteral(" byte") : QStringLiteral(" bytes"));

    const struct {
        const char* name;
        double size;
        int decimals;
    } units[] = {{"KB", 1e3, 0}, {"MB", 1e6, 1}, {"GB", 1e9, 2}};
    const int last = int(std::size(units)) - 1;
    for (int i = 0; i <= last; ++i) {
        const double scale = std::pow(10.0, units[i].decimals);
        const double value = std::round(magnitude / units[i].size * scale) / scale;
        // Tested after rounding: 999,600 bytes round to 1000 KB, so the loop moves on and gives "1
        // MB", while 999,400 stay "999 KB".
        if (value >= 1000 && i < last)
            continue;
        QString number = locale.toString(value, 'f', units[i].decimals);
        // Zeros are cut only behind a point: "1.50" becomes "1.5" and "2.00" becomes "2", but
        // "120" KB keeps its zero.
        if (number.contains(QLatin1Char('.'))) {
            while (number.endsWith(QLatin1Char('0')))
                number.chop(1);
            if (number.endsWith(QLatin1Char('.')))
                number.chop(1);
        }
        return sign + number + QLatin1Char(' ') + QLatin1String(units[i].name);
    }
    return {};
}
