/*
 * Turns the application palette into the colours of the screens and keeps them current. A desktop
 * preference becomes an application palette; Qt reports the change to the application object, and
 * the shared observer passes it on as signals that run the functions given to followPalette and
 * the colour bindings again. The named greys hold no state: each call works out light or dark from
 * the palette's window colour. The observer attaches to the application object when it is first
 * used, so that object must exist by then for changes to be seen.
 */
#include "kit/Palette.h"

#include "platform/portal/DesktopColorScheme.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QVariant>
#include <QWidget>

#include <map>

Appearance appearanceOf(const QPalette& palette)
{
    // Lightness runs from 0 to 255: a window grey of 0.11 gives about 28 and counts as dark, one
    // of 0.98 gives about 250 and counts as light.
    return palette.color(QPalette::Active, QPalette::Window).lightness() < 128 ? Appearance::dark : Appearance::light;
}

Appearance currentAppearance()
{
    return appearanceOf(QGuiApplication::palette());
}

QColor dynamicGray(Appearance appearance, double dark, double light)
{
    const double level = appearance == Appearance::dark ? dark : light;
    return QColor::fromRgbF(level, level, level, 1.0);
}

namespace Color {
QColor appBackground() { return dynamicGray(currentAppearance(), 0.11, 0.98); }
QColor cardBackground() { return dynamicGray(currentAppearance(), 0.18, 1.0); }
QColor textAreaBackground() { return dynamicGray(currentAppearance(), 0.15, 1.0); }
QColor cardBorder() { return dynamicGray(currentAppearance(), 0.25, 0.85); }
QColor secondaryIcon() { return dynamicGray(currentAppearance(), 0.5, 0.67); }
QColor controlTint() { return dynamicGray(currentAppearance(), 0.55, 0.45); }
QColor systemRed(Appearance appearance) { return appearance == Appearance::dark ? QColor(255, 69, 58) : QColor(255, 59, 48); }
QColor systemGreen(Appearance appearance)
{
    return appearance == Appearance::dark ? QColor(48, 209, 88) : QColor(52, 199, 89);
}
QColor systemOrange(Appearance appearance)
{
    return appearance == Appearance::dark ? QColor(255, 159, 10) : QColor(255, 149, 0);
}
QColor systemGray() { return QColor(142, 142, 147); }
QColor secondaryLabel(const QPalette& palette)
{
    QColor c = palette.color(QPalette::WindowText);
    // Replaces the alpha the palette's colour came with; it does not multiply it.
    c.setAlphaF(0.55);
    return c;
}
QColor secondaryLabel() { return secondaryLabel(QGuiApplication::palette()); }
QColor secondaryText() { return QGuiApplication::palette().color(QPalette::PlaceholderText); }
QColor primaryText() { return QGuiApplication::palette().color(QPalette::WindowText); }
}  // namespace Color

AppearanceObserver& AppearanceObserver::shared()
{
    // Created on first use and never deleted, so connections to it hold until the program ends.
    static AppearanceObserver* instance = new AppearanceObserver;
    return *instance;
}

AppearanceObserver::AppearanceObserver() : appearance_(currentAppearance())
{
    if (QCoreApplication::instance())
        QCoreApplication::instance()->installEventFilter(this);
}

bool AppearanceObserver::eventFilter(QObject* watched, QEvent* event)
{
    // A filter on the application object sees the events of every object in the program, so the
    // receiver is checked too.
    if (watched == QCoreApplication::instance() && event->type() == QEvent::ApplicationPaletteChange) {
        // Sent before `appearance_` is updated: a slot run here may still get the former value
        // from appearance(), while currentAppearance() already gives the new one.
        emit paletteChanged();
        const Appearance now = currentAppearance();
        if (now != appearance_) {
            appearance_ = now;
            emit appearanceChanged(now);
        }
    }
    return QObject::eventFilter(watched, event);
}

void followPalette(QWidget* widget, std::function<void()> apply)
{
    apply();
    // The widget is the connection's context, so Qt ends the connection when the widget is
    // destroyed and `apply` may safely refer to it. The first run has to come before the move,
    // which gives the function away.
    QObject::connect(&AppearanceObserver::shared(), &AppearanceObserver::paletteChanged, widget, std::move(apply));
}

namespace {

// The colours bound to one widget, set together now and after every palette change. Only these
// roles are set on the widget; every other role keeps following its parent.
class ColorBindings : public QObject {
public:
    // Finds the widget's one binding object through a dynamic property, or creates it. All
    // bindings of a widget must share one map, because each apply() sets a whole palette and a
    // second object would undo the roles of the first.
    static ColorBindings& of(QWidget* widget)
    {
        auto* bindings = widget->property(propertyName).value<QObject*>();
        // The class has no Q_OBJECT for qobject_cast to use; dynamic_cast also gives null when the
        // property is not set yet.
        if (auto* own = dynamic_cast<ColorBindings*>(bindings))
            return *own;
        auto* created = new ColorBindings(widget);
        widget->setProperty(propertyName, QVariant::fromValue<QObject*>(created));
        return *created;
    }
    void bind(QPalette::ColorRole role, std::function<QColor()> colour)
    {
        colours_[role] = std::move(colour);
        apply();
    }

private:
    static constexpr const char* propertyName = "orbiquellColorBindings";

    // As a child of the widget, the object and its connection go when the widget goes, so
    // `widget_` is used without a check.
    explicit ColorBindings(QWidget* widget) : QObject(widget), widget_(widget)
    {
        connect(&AppearanceObserver::shared(), &AppearanceObserver::paletteChanged, this, &ColorBindings::apply);
    }
    void apply()
    {
        // A default palette has no role set, and setColor marks just the bound ones; that is how
        // setPalette knows which roles to take from the parent. Without a group, setColor covers
        // the disabled state as well.
        QPalette palette;
        for (const auto& [role, colour] : colours_)
            palette.setColor(role, colour());
        widget_->setPalette(palette);
    }

    QWidget* widget_;
    std::map<QPalette::ColorRole, std::function<QColor()>> colours_;
};

}  // namespace

void bindColor(QWidget* widget, QPalette::ColorRole role, std::function<QColor()> colour)
{
    ColorBindings::of(widget).bind(role, std::move(colour));
}

void bindBackground(QWidget* widget, QColor (*colour)())
{
    bindColor(widget, QPalette::Window, colour);
    // Without this, a plain child widget would not paint its Window colour.
    widget->setAutoFillBackground(true);
}

QPalette paletteFor(Appearance appearance)
{
    const bool dark = appearance == Appearance::dark;
    const QColor text = dark ? QColor(255, 255, 255) : QColor(0, 0, 0);
    const QColor accent = dark ? QColor(10, 132, 255) : QColor(0, 122, 255);
    // This constructor takes the button and window colours and derives the others, which the calls
    // below replace. The window grey has to stay on its side of the limit in appearanceOf, or the
    // result would be taken for the other appearance.
    QPalette palette(dynamicGray(appearance, 0.18, 0.94), dynamicGray(appearance, 0.11, 0.98));
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::ButtonText, text);
    palette.setColor(QPalette::BrightText, QColor(255, 255, 255));
    palette.setColor(QPalette::Base, dynamicGray(appearance, 0.15, 1.0));
    palette.setColor(QPalette::AlternateBase, dynamicGray(appearance, 0.18, 0.96));
    palette.setColor(QPalette::ToolTipBase, dynamicGray(appearance, 0.18, 1.0));
    palette.setColor(QPalette::ToolTipText, text);
    palette.setColor(QPalette::PlaceholderText, dynamicGray(appearance, 0.55, 0.45));
    palette.setColor(QPalette::Highlight, accent);
    palette.setColor(QPalette::HighlightedText, QColor(255, 255, 255));
    palette.setColor(QPalette::Link, accent);
    palette.setColor(QPalette::LinkVisited, accent.darker(120));
    palette.setColor(QPalette::Light, dynamicGray(appearance, 0.3, 1.0));
    palette.setColor(QPalette::Midlight, dynamicGray(appearance, 0.25, 0.9));
    palette.setColor(QPalette::Mid, dynamicGray(appearance, 0.2, 0.75));
    palette.setColor(QPalette::Dark, dynamicGray(appearance, 0.05, 0.6));
    palette.setColor(QPalette::Shadow, QColor(0, 0, 0));
    // Must follow the calls above: they set the text roles for all groups and would overwrite the
    // disabled grey.
    const QColor disabled = dynamicGray(appearance, 0.45, 0.6);
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(QPalette::Disabled, role, disabled);
    return palette;
}

void followDesktopColorScheme(DesktopColorScheme& scheme)
{
    // Taken at the first call and kept, so that call must come before anything else replaces the
    // application palette. Being static, it can be used in the lambda without a capture, also
    // after this function has returned.
    static const QPalette started = QGuiApplication::palette();
    auto apply = [](DesktopColorScheme::Preference preference) {
        if (preference == DesktopColorScheme::Preference::none) {
            QApplication::setPalette(started);
            return;
        }
        const Appearance wanted = preference == DesktopColorScheme::Preference::dark ? Appearance::dark : Appearance::light;
        // Compares with the starting palette, not the current one: an app started light and
        // switched to dark gets its own light palette back, not paletteFor(light).
        QApplication::setPalette(appearanceOf(started) == wanted ? started : paletteFor(wanted));
    };
    // While the scheme holds no value, the palette stays untouched until preferenceChanged
    // arrives.
    if (scheme.preference())
        apply(*scheme.preference());
    QObject::connect(&scheme, &DesktopColorScheme::preferenceChanged, qApp, apply);
}
