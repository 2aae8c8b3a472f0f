#pragma once

#include <QColor>
#include <QObject>
#include <QPalette>

#include <functional>

class QWidget;

// Dark or light, taken from the desktop's palette: a window colour darker than mid-grey is dark.
enum class Appearance { light, dark };

Appearance appearanceOf(const QPalette& palette);
Appearance currentAppearance();

// An opaque grey of `dark` or `light` level (0 black, 1 white) for the given appearance.
QColor dynamicGray(Appearance appearance, double dark, double light);

// The named greys of every screen. Each call reads the current appearance, so a colour taken
// at paint time follows the desktop's switch between dark and light.
namespace Color {
QColor appBackground();       // 0.11 / 0.98: whole screens
QColor cardBackground();      // 0.18 / 1.0: cards, rows, chips, small buttons
QColor textAreaBackground();  // 0.15 / 1.0: text areas
QColor cardBorder();          // 0.25 / 0.85: 1-pixel outline of rounded cards
QColor secondaryIcon();       // 0.5 / 0.67: secondary icons
QColor controlTint();         // 0.55 / 0.45: switches, usage bar
// The desktop's signal colours for an appearance: errors and destructive actions, done marks.
QColor systemRed(Appearance appearance = currentAppearance());
QColor systemGreen(Appearance appearance = currentAppearance());
QColor systemOrange(Appearance appearance = currentAppearance());  // warnings
QColor systemGray();                                                // secondary symbols and labels
QColor secondaryLabel(const QPalette& palette);                     // the text colour at 55 %
QColor secondaryLabel();                                            // the same, of the application palette
QColor secondaryText();                                             // the palette's grey of secondary texts
QColor primaryText();                                               // the palette's text colour
}  // namespace Color

// Announces every change of the desktop's palette (and so of the appearance).
class AppearanceObserver : public QObject {
    Q_OBJECT
public:
    static AppearanceObserver& shared();
    Appearance appearance() const { return appearance_; }

signals:
    void appearanceChanged(Appearance appearance);
    // Any palette change, also one that keeps the appearance.
    void paletteChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    AppearanceObserver();
    Appearance appearance_;
};

class DesktopColorScheme;

// Puts the desktop's light or dark preference (the settings portal's colour scheme) into the
// application palette, which every screen follows: a palette of the wanted kind is kept as it is,
// one of the other kind is replaced by a palette of the wanted kind; no preference brings back the
// palette the app started with.
void followDesktopColorScheme(DesktopColorScheme& scheme);
// A complete palette of one appearance, built on the app's greys.
QPalette paletteFor(Appearance appearance);

// Runs `apply` now and again after every change of the application palette, for as long as
// `widget` lives. Every colour a screen works out from the palette (a grey of some strength, a
// signal colour of the appearance, a colour written into a style sheet or rich text, a tinted
// symbol) is set through here, so a screen switched live between light and dark looks exactly as
// one started that way. `apply` reads the application palette: when it runs, the widgets' own
// palettes may not have taken the change in yet.
void followPalette(QWidget* widget, std::function<void()> apply);
// Sets `role` of `widget` to `colour()` now and after every palette change; a later call for the
// same role replaces the colour.
void bindColor(QWidget* widget, QPalette::ColorRole role, std::function<QColor()> colour);
// Fills `widget`'s background with `colour()` now and again after every palette change.
void bindBackground(QWidget* widget, QColor (*colour)());
