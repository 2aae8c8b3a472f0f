#pragma once

#include <QLabel>
#include <QString>

// Texts of the settings' rows in the app's font: the row title (14) and the grey detail (12).
QLabel* settingsTitleLabel(const QString& text, QWidget* parent, int pixelSize = 14, QFont::Weight weight = QFont::Normal);
QLabel* settingsDetailLabel(const QString& text, QWidget* parent);
// A grey detail (12) on one line, shortened per `mode` to the width it gets.
class SettingsElidedLabel;
SettingsElidedLabel* settingsElidedDetailLabel(const QString& text, Qt::TextElideMode mode, QWidget* parent);
// The grey of the details and hints, from the widget's palette.
QColor settingsDetailGrey(const QWidget* widget);

// One line of text that never asks for more width than it gets: shortened with "…" where
// `mode` says, the whole text in its tooltip. Long outside texts (model names, commands) use it
// so the settings column stays as wide as the popover.
class SettingsElidedLabel : public QLabel {
    Q_OBJECT
public:
    explicit SettingsElidedLabel(Qt::TextElideMode mode, QWidget* parent = nullptr);
    void setFullText(const QString& text);
    const QString& fullText() const { return full_; }
    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void shorten();
    Qt::TextElideMode mode_;
    QString full_;
};
