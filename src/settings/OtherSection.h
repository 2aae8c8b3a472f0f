#pragma once

#include <QTimer>
#include <QUrl>
#include <QVariantMap>
#include <QWidget>

#include <functional>
#include <optional>

class CardIconButton;
class ExpandingButton;
class QAbstractButton;
class QLabel;
class QMessageBox;
class ToggleSwitch;

// The "Other" block of the settings: chat window size, launch at login, feedback by e-mail,
// the app's version with an update check, and quitting.
class OtherSection : public QWidget {
    Q_OBJECT
public:
    enum class ButtonState { idle, loading, success };
    static constexpr int collapseMs = 3000;
    static constexpr int successMs = 1200;

    explicit OtherSection(QWidget* parent = nullptr);

    // "v" and the build's version ("v?" without one).
    static QString appVersion();
    // The feedback e-mail as a mailto: address; empty without an address to write to.
    static QUrl feedbackURL();

    void setLaunchAtLogin(bool on);
    void sendFeedback();
    void requestUpdateCheck();

    bool isLaunchAtLogin() const;
    ButtonState buttonState() const { return buttonState_; }
    const std::optional<QString>& checkResult() const { return checkResult_; }

    QAbstractButton* normalButton() const { return normal_; }
    QAbstractButton* largeButton() const { return large_; }
    ToggleSwitch* launchSwitch() const { return launch_; }
    ExpandingButton* feedbackButton() const { return feedback_; }
    ExpandingButton* quitButton() const { return quit_; }
    CardIconButton* updateButton() const { return update_; }
    QLabel* versionLabel() const { return version_; }
    // The "Permission Required" alert while it is open.
    QMessageBox* permissionAlert() const { return alert_; }

    // Ends the application (replaced in tests).
    std::function<void()> quitApplication;
    // The program the autostart entry runs.
    QString programPath;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QWidget* makeSizeSwitch();
    void handleUpdateResult(const QVariantMap& userInfo);
    void setButtonState(ButtonState state);
    void expandTemporarily(ExpandingButton* button);
    void refreshSize();

    QAbstractButton* normal_ = nullptr;
    QAbstractButton* large_ = nullptr;
    QWidget* knob_ = nullptr;
    ToggleSwitch* launch_ = nullptr;
    ExpandingButton* feedback_ = nullptr;
    ExpandingButton* quit_ = nullptr;
    CardIconButton* update_ = nullptr;
    QLabel* version_;
    QMessageBox* alert_ = nullptr;
    ButtonState buttonState_ = ButtonState::idle;
    std::optional<QString> checkResult_;
    bool isChecking_ = false;
    quint64 resultObserver_ = 0;
};
