#pragma once

#include "kit/ScalingButton.h"

#include <QTimer>
#include <QWidget>

#include <functional>
#include <optional>

class AppViewModel;
class QLabel;
class QVariantAnimation;

// A card-like button with two steps: a tap shows the second step, a second tap within 5 seconds
// carries out the action and returns to the first step; left alone it returns after 5 seconds.
class TwoStepProfileButton : public ScalingButton {
    Q_OBJECT
public:
    static constexpr int secondStepMs = 5000;

    TwoStepProfileButton(std::function<void()> action, QWidget* parent = nullptr);

    bool isSecondStep() const { return secondStep_; }
    qreal targetScale() const override { return isHovering() ? 1.03 : 1.0; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    // The label of the present step, drawn centred in `box`.
    virtual void paintLabel(QPainter& painter, const QRectF& box) = 0;

private:
    void handleTap();
    void setSecondStep(bool on);

    std::function<void()> action_;
    bool secondStep_ = false;
    QTimer timer_;
};

// The e-mail button: the address, then "Sign Out" in red.
class AnimatedEmailButton : public TwoStepProfileButton {
    Q_OBJECT
public:
    AnimatedEmailButton(const QString& displayEmail, std::function<void()> onSignOut, QWidget* parent = nullptr);
    QString displayEmail() const { return displayEmail_; }

protected:
    void paintLabel(QPainter& painter, const QRectF& box) override;

private:
    QString displayEmail_;
};

// The plan button: the plan's name, then "Change Plan" with an arrow in blue, which opens the
// maker's web site.
class AnimatedPlanButton : public TwoStepProfileButton {
    Q_OBJECT
public:
    AnimatedPlanButton(const QString& plan, int referenceWidth, std::function<void()> openWebSite,
                       QWidget* parent = nullptr);
    QString plan() const { return plan_; }

protected:
    void paintLabel(QPainter& painter, const QRectF& box) override;

private:
    QString plan_;
};

// The usage bar: a track in the card colour and a fill in the control tint.
class UsageBar : public QWidget {
    Q_OBJECT
public:
    explicit UsageBar(QWidget* parent = nullptr);
    double progress() const { return progress_; }
    void setProgress(double progress) { progress_ = progress; update(); }
    // Eases to `progress` over 0.6 s.
    void animateTo(double progress);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double progress_ = 1.0;
    QVariantAnimation* animation_;
};

// The first section of the settings: who is signed in (the e-mail, whose second tap signs out),
// the plan (whose second tap opens the web site) and the usage with its limit and extra credits.
// Each time it is shown it re-reads the user's document, looks up the plan's limit and, for a
// free or yearly plan whose refresh date has passed, refreshes the usage status.
class ProfileSection : public QWidget {
    Q_OBJECT
public:
    // Looks up a plan's usage limit; the completion may run on any thread.
    using PlanLimitLookup = std::function<void(const QString& plan, std::function<void(std::optional<qint64>)>)>;
    // The account manager's lookup in the hosted plans document.
    static PlanLimitLookup hostedPlanLimits();

    explicit ProfileSection(AppViewModel* viewModel, PlanLimitLookup planLimits = hostedPlanLimits(),
                            QWidget* parent = nullptr);

    qint64 maxUsage() const { return maxUsage_; }
    double currentUsage() const;
    UsageBar* usageBar() const { return bar_; }
    AnimatedEmailButton* emailButton() const { return email_; }
    AnimatedPlanButton* planButton() const { return plan_; }
    QString usageLabelText() const;
    QString creditsLabelText() const;  // empty while no credits are shown

    void handleAppear();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void userDataRefreshed();
    void fetchPlanLimit();
    void onUsageStatusRefreshed(std::optional<qint64> planLimit);
    void setMaxUsage(qint64 limit);
    void setCurrentUsage(double usage);
    void updateProgress(bool animated);
    void refreshTexts();
    void signOut();

    AppViewModel* viewModel_;
    PlanLimitLookup planLimits_;
    qint64 maxUsage_ = 0;
    QWidget* emailSlot_;
    QWidget* planSlot_;
    AnimatedEmailButton* email_ = nullptr;
    AnimatedPlanButton* plan_ = nullptr;
    UsageBar* bar_;
    QLabel* usage_;
    QLabel* credits_;
};
