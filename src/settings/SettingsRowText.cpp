/*
 * Builds the settings' text labels from one plain-text base label. greyDetail() gives either label
 * type the size 12 font and a bound grey text colour.
 */
#include "settings/SettingsRowText.h"
#include "kit/Palette.h"

#include "kit/AppFont.h"

QLabel* settingsTitleLabel(const QString& text, QWidget* parent, int pixelSize, QFont::Weight weight)
{
    auto* label = new QLabel(text, parent);
    // Without this, Qt guesses the format, and a text such as "<b>x</b>" would lose its tags.
    label->setTextFormat(Qt::PlainText);
    label->setFont(appFont(pixelSize, weight));
    return label;
}

QColor settingsDetailGrey(const QWidget* widget)
{
    return widget->palette().color(QPalette::PlaceholderText);
}

namespace {

// Returns the type it was given, so the caller can still use setFullText().
template <typename Label>
Label* greyDetail(Label* label)
{
    label->setFont(appFont(12));
    bindColor(label, QPalette::WindowText, &Color::secondaryText);
    return label;
}

}  // namespace

QLabel* settingsDetailLabel(const QString& text, QWidget* parent)
{
    return greyDetail(settingsTitleLabel(text, parent, 12));
}

ElidedLabel* settingsElidedDetailLabel(const QString& text, Qt::TextElideMode mode, QWidget* parent)
{
    auto* label = greyDetail(new ElidedLabel(mode, parent));
    label->setFullText(text);
    return label;
}

