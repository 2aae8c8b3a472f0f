#include "settings/SettingsRowText.h"

#include "kit/AppFont.h"

#include <QEvent>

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

namespace {

template <typename Label>
Label* greyDetail(Label* label, QWidget* parent)
{
    label->setFont(appFont(12));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, settingsDetailGrey(parent));
    label->setPalette(palette);
    return label;
}

}  // namespace

QLabel* settingsDetailLabel(const QString& text, QWidget* parent)
{
    return greyDetail(settingsTitleLabel(text, parent, 12), parent);
}

SettingsElidedLabel* settingsElidedDetailLabel(const QString& text, Qt::TextElideMode mode, QWidget* parent)
{
    auto* label = greyDetail(new SettingsElidedLabel(mode, parent), parent);
    label->setFullText(text);
    return label;
}

SettingsElidedLabel::SettingsElidedLabel(Qt::TextElideMode mode, QWidget* parent) : QLabel(parent), mode_(mode)
{
    setTextFormat(Qt::PlainText);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

void SettingsElidedLabel::setFullText(const QString& text)
{
    full_ = text;
    setToolTip(text);
    shorten();
    updateGeometry();
}

QSize SettingsElidedLabel::minimumSizeHint() const
{
    // Room for the ellipsis and a character on each side, whatever the text.
    const int margins = contentsMargins().left() + contentsMargins().right();
    return {qMin(fontMetrics().horizontalAdvance(QStringLiteral("m…m")), sizeHint().width()) + margins,
            QLabel::minimumSizeHint().height()};
}

QSize SettingsElidedLabel::sizeHint() const
{
    const int margins = contentsMargins().left() + contentsMargins().right();
    return {fontMetrics().horizontalAdvance(full_) + margins + 1, QLabel::sizeHint().height()};
}

void SettingsElidedLabel::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    shorten();
}

void SettingsElidedLabel::changeEvent(QEvent* event)
{
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        shorten();
}

void SettingsElidedLabel::shorten()
{
    setText(fontMetrics().elidedText(full_, mode_, qMax(1, contentsRect().width())));
}
