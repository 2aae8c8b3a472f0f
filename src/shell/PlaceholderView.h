#pragma once

#include "shell/Screens.h"

#include <QString>
#include <QWidget>

// A plain screen with the header buttons of the screen it stands for and its name, shown
// where the real screen is not part of the program.
class PlaceholderView : public QWidget {
    Q_OBJECT
public:
    PlaceholderView(const QString& screenName, const ScreenContext& context, QWidget* parent = nullptr);
    QString screenName() const { return screenName_; }

private:
    QString screenName_;
};
