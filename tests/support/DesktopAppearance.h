#pragma once

#include <QApplication>
#include <QColor>
#include <QPalette>

// The desktop's light or dark palette, as a platform theme hands it over: window, texts and the
// translucent grey of secondary texts.
inline QPalette desktopPalette(bool dark, QPalette palette = QApplication::palette())
{
    palette.setColor(QPalette::Window, dark ? QColor(30, 30, 30) : QColor(239, 239, 239));
    palette.setColor(QPalette::WindowText, dark ? Qt::white : Qt::black);
    palette.setColor(QPalette::Base, dark ? QColor(40, 40, 40) : Qt::white);
    palette.setColor(QPalette::Text, dark ? Qt::white : Qt::black);
    palette.setColor(QPalette::Button, dark ? QColor(45, 45, 45) : QColor(239, 239, 239));
    palette.setColor(QPalette::ButtonText, dark ? Qt::white : Qt::black);
    palette.setColor(QPalette::PlaceholderText, dark ? QColor(255, 255, 255, 128) : QColor(0, 0, 0, 128));
    return palette;
}

// That palette for the whole application while the scope lasts.
struct DesktopAppearance {
    explicit DesktopAppearance(bool dark) : original(QApplication::palette()) { QApplication::setPalette(desktopPalette(dark, original)); }
    ~DesktopAppearance() { QApplication::setPalette(original); }
    DesktopAppearance(const DesktopAppearance&) = delete;
    DesktopAppearance& operator=(const DesktopAppearance&) = delete;
    QPalette original;
};
