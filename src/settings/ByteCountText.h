#pragma once

#include <QString>

// A byte count as the settings show it: decimal units (1 KB = 1000 bytes) from bytes up to GB,
// nothing larger, so a terabyte reads "1,000 GB". Bytes and KB are whole numbers, MB has one
// decimal and GB two, trailing zeros dropped; the unit grows once a rounded value reaches 1,000.
QString byteCountText(qint64 bytes);
