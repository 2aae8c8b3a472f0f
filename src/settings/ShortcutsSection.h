#pragma once

#include "kit/ScalingButton.h"
#include "app/Shortcuts.h"
#include "settings/ShortcutRecording.h"

#include <QTimer>
#include <QWidget>

class QLabel;
class SettingsView;
class ShortcutManager;
class ToggleSwitch;

// While a row records, takes every key press of the application before any window sees it
// and reports what the press means for the shortcut. It draws nothing.
class ShortcutRecorder : public QObject {
    Q_OBJECT
public:
    explicit ShortcutRecorder(QObject* parent = nullptr) : QObject(parent) {}
    ~ShortcutRecorder() override;

    void startMonitoring();
    void stopMonitoring();
    bool isMonitoring() const { return monitoring_; }

signals:
    // Delivered after the key press has been consumed, in a later turn of the event loop.
    void keyTranslated(const ShortcutRecording::Result& result);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool monitoring_ = false;
};

// The shortcut button of a row: the combination on a card, or "Recording" with 0 to 3 dots.
class ShortcutButton : public ScalingButton {
    Q_OBJECT
public:
    explicit ShortcutButton(QWidget* parent = nullptr);

    void setShortcut(const QString& shortcut);
    void setRecording(bool recording, int dots);
    // What the button shows: the combination as the desktop writes it, or "Recording...".
    QString shownText() const;
    qreal targetScale() const override { return isHovering() ? 1.03 : 1.0; }

signals:
    void hoverChanged(bool hovering);

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QString shortcut_;
    bool recording_ = false;
    int dots_ = 0;
};

class ShortcutsSection;

// One hot key: its label, the description while the label or the button is hovered, and the
// button that records a new combination.
class ShortcutRow : public QWidget {
    Q_OBJECT
public:
    enum class Field { orbiquell, latex, newChat };

    ShortcutRow(ShortcutsSection& section, const QString& label, Field field, QWidget* parent);

    const QString& label() const { return label_; }
    Field field() const { return field_; }
    bool isRecording() const { return isRecording_; }
    int dotCount() const { return dotCount_; }
    ShortcutButton* button() const { return button_; }
    QLabel* descriptionLabel() const { return description_; }
    ShortcutRecorder* recorder() const { return recorder_; }

    void toggleRecording();
    void startRecording();
    void stopRecording();
    void advanceDots();
    // Shows the screen's value of this row's field and whether this row records.
    void refresh();

    static QString description(const QString& label);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void keyTranslated(const ShortcutRecording::Result& result);
    void updateDescription();

    ShortcutsSection& section_;
    QString label_;
    Field field_;
    bool isRecording_ = false;
    bool isHovering_ = false;
    bool isLabelHovering_ = false;
    int dotCount_ = 0;
    QTimer timer_;
    QLabel* title_;
    QLabel* description_;
    ShortcutButton* button_;
    ShortcutRecorder* recorder_;
};

// The "Shortcuts" block: the switch for the global hot keys and one row per hot key. A
// recorded combination is written to the hot-key file at once and, while hot keys are on, they
// are registered again; a combination the file could not take is not shown as saved.
class ShortcutsSection : public QWidget {
    Q_OBJECT
public:
    static constexpr int hideDelayMs = 1000;

    ShortcutsSection(SettingsView& screen, ShortcutManager& hotKeys, QWidget* parent = nullptr);

    SettingsView& screen() const { return screen_; }
    const QList<ShortcutRow*>& rows() const { return rows_; }
    ToggleSwitch* enabledSwitch() const { return switch_; }
    bool isAnyDescriptionVisible() const { return isAnyDescriptionVisible_; }

    void setShortcutsEnabled(bool enabled);
    void buttonHoverChanged(bool hovering);
    void hideDescriptions();
    // Says why the last key pressed while recording was not taken; empty leaves the message to
    // the hot keys that another program has taken, if any, else hides it.
    void showRefusal(const QString& reason);
    QLabel* refusalLabel() const { return refusal_; }
    // Writes `text` into the row's field of the stored shortcuts; returns whether it was written.
    bool saveShortcut(ShortcutRow::Field field, const QString& text);

    static QString fieldValue(const Shortcuts& shortcuts, ShortcutRow::Field field);
    // What the section says about the desktop's part in the hot keys; empty where the app grabs
    // them itself.
    QLabel* desktopNoteLabel() const { return desktopNote_; }

    // The hot-key manager's name of a row's hot key.
    static QString hotKeyName(ShortcutRow::Field field);

private:
    void showHotKeyService();
    void updateRefusal();
    QString takenHotKeysText() const;
    void applyEnabled(bool enabled);
    void setDescriptionsVisible(bool visible);

    SettingsView& screen_;
    ShortcutManager& hotKeys_;
    QList<ShortcutRow*> rows_;
    ToggleSwitch* switch_;
    QLabel* hint_;
    QLabel* note_;
    QLabel* refusal_;
    QLabel* desktopNote_;
    QString refusalReason_;
    bool isAnyDescriptionVisible_ = false;
    QTimer hideTimer_;
};
