#include "settings/SettingsRowText.h"

#include "kit/AppFont.h"

QLabel* settingsTitleLabel(const QString& text, QWidget* parent, int pixelSize, QFont::Weight weight)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(appFont(pixelSize, weight));
    return label;
}

QColor settingsDetailGrey(const QWidget* widget)
{
    return widget->palette().color(QPalette::PlaceholderText);
}

QLabel* settingsDetailLabel(const QString& text, QWidget* parent)
{
    QLabel* label = settingsTitleLabel(text, parent, 12);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, settingsDetailGrey(parent));
    label->setPalette(palette);
    return label;
}
