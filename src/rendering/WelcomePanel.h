#pragma once

#include <QWidget>

// What the snip history shows while there are no snips: the three shortcuts and the two ways of
// using the app. Fixed texts; it reads no preference.
class WelcomePanel : public QWidget {
    Q_OBJECT
public:
    explicit WelcomePanel(QWidget* parent = nullptr);
};
