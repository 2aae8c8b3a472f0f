#pragma once

#include "platform/GlobalHotKeys.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QWidget>

#include <optional>

class QHBoxLayout;
class QLabel;

// How the three hot keys reach the app in this session, as the welcome screen tells the user.
struct WelcomeHotKeys {
    GlobalHotKeys::Service service = GlobalHotKeys::Service::grabbed;
    QMap<QString, QString> bound;  // by hot-key name: the keys the desktop bound

    // What the shared hot-key manager knows now.
    static WelcomeHotKeys current();

    // What the row of the hot key `name` ("orbiquell", "latex", "newChat") shows in brackets:
    // its default keys where the app grabs them, the keys the desktop bound, or the command to
    // bind where the desktop offers apps no global shortcuts.
    QString keysOf(const QString& name) const;
    // The closing line under the rows (plain text; the grabbed kind's names the settings symbol).
    QString footer() const;
};

// What the snip history shows while there are no snips: the three shortcuts as they work in this
// session and the two ways of using the app. Without `keys` it follows the shared hot-key manager,
// which learns the desktop's shortcut service after start-up.
class WelcomePanel : public QWidget {
    Q_OBJECT
public:
    explicit WelcomePanel(QWidget* parent = nullptr, std::optional<WelcomeHotKeys> keys = std::nullopt);

    // The lead-ins of the three shortcut rows, and the closing line, as shown.
    QStringList shortcutLeadIns() const;
    QString footerText() const { return footerShown_; }

private:
    void showHotKeys(const WelcomeHotKeys& keys);

    struct Row {
        QString name;
        QString title;
        QString description;
        QLabel* text = nullptr;
    };
    QList<Row> rows_;
    QHBoxLayout* footer_ = nullptr;
    QWidget* footerBlock_ = nullptr;
    QString footerShown_;
};
