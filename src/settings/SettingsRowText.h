#pragma once

#include "kit/ElidedLabel.h"

#include <QLabel>
#include <QString>

// Texts of the settings' rows in the app's font: the row title (14) and the grey detail (12).
QLabel* settingsTitleLabel(const QString& text, QWidget* parent, int pixelSize = 14, QFont::Weight weight = QFont::Normal);
QLabel* settingsDetailLabel(const QString& text, QWidget* parent);
// A grey detail (12) on one line, shortened per `mode` to the width it gets.
ElidedLabel* settingsElidedDetailLabel(const QString& text, Qt::TextElideMode mode, QWidget* parent);
// The grey of the details and hints, from the widget's palette.
QColor settingsDetailGrey(const QWidget* widget);

