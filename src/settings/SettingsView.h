#pragma once

#include "app/Shortcuts.h"

#include <QString>
#include <QWidget>

#include <optional>

class AppViewModel;
class QVBoxLayout;
class ShortcutManager;

// The settings screen: a header with the way back to the snip history over one scrolling
// column of the sections (profile, shortcuts, models, app data, other). It owns the working copy
// of the three hot-key combinations that the shortcut section edits, and saves every change of it
// at once: the hot-key file is rewritten and, while hot keys are on, they are registered again.
class SettingsView : public QWidget {
    Q_OBJECT
public:
    // `hotKeys` is the hot-key manager to save through (the shared one when null).
    SettingsView(AppViewModel* viewModel, const Shortcuts& shortcuts,
                 std::optional<QString> activeRecordingShortcut = std::nullopt, ShortcutManager* hotKeys = nullptr,
                 QWidget* parent = nullptr);

    AppViewModel* viewModel() const { return viewModel_; }
    // The hot-key manager the screen saves through.
    ShortcutManager& hotKeys() const { return *hotKeys_; }

    const Shortcuts& shortcuts() const { return shortcuts_; }
    // A value equal to the present one changes nothing; any other is saved at once.
    void setShortcuts(const Shortcuts& shortcuts);

    // The label of the shortcut row that records a key combination; none while no row records.
    const std::optional<QString>& activeRecordingShortcut() const { return activeRecordingShortcut_; }
    void setActiveRecordingShortcut(const std::optional<QString>& label);

    // The section widgets in screen order (profile, shortcuts, models, app data, other).
    QList<QWidget*> sections() const { return sections_; }

signals:
    void shortcutsChanged();
    void activeRecordingShortcutChanged();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void saveShortcuts(const Shortcuts& shortcuts);
    QWidget* makeHeader();

    AppViewModel* viewModel_;
    Shortcuts shortcuts_;
    std::optional<QString> activeRecordingShortcut_;
    ShortcutManager* hotKeys_;
    QList<QWidget*> sections_;
};
