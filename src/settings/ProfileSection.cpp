/*
 * Shows the signed-in user's e-mail, plan and usage, and follows the view model's profile. Showing
 * the section calls handleAppear(), which asks for fresh user data; userDataRefreshed() then
 * stores the usage, looks up the plan's limit and may ask for a new usage status. Limits arrive in
 * setMaxUsage(), which rewrites the texts through refreshTexts() and moves the bar. The usage
 * lives in Preferences and the limit in maxUsage_, which is 0 until one is known.
 */
#include "settings/ProfileSection.h"

#include "app/AccountService.h"
#include "kit/AppFont.h"
#include "app/AppViewModel.h"
#include "kit/Palette.h"
#include "kit/RoundedCard.h"
#include "kit/SymbolIcon.h"
#include "platform/Preferences.h"
#include "services/FirebaseManager.h"
#include "services/WebAPI.h"
#include "settings/ProfileFormatting.h"

#include <QApplication>
#include <QDesktopServices>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QShowEvent>
#include <QTextDocument>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <cmath>

using namespace ProfileFormatting;

namespace {

constexpr int buttonHeight = 24;
constexpr qreal buttonRadius = 6;
constexpr int labelPadding = 8;
// The e-mail box never takes more of the row than this; a longer address is shortened in the
// middle, the whole of it in the tooltip.
constexpr int maxEmailBoxWidth = 360;

// The width of the e-mail box (and of the plan button and bar under it): the address as the font
// in use draws it, with the padding either side, and never less than the fixed rule gives.
int emailBoxWidth(const QString& shown)
{
    const qreal drawn = QFontMetricsF(appFont(14)).horizontalAdvance(shown);
    // A text drawn 150.2 wide gives 151 + 16 + 2 = 169, unless referenceWidth() asks for more; the
    // cap comes last and wins over both. The font must stay the one paintLabel() uses for the
    // address.
    return qMin(maxEmailBoxWidth, qMax(referenceWidth(shown), int(std::ceil(drawn)) + 2 * labelPadding + 2));
}

}  // namespace

TwoStepProfileButton::TwoStepProfileButton(std::function<void()> action, QWidget* parent)
    : ScalingButton(100, parent), action_(std::move(action))
{
    setFocusPolicy(Qt::TabFocus);
    timer_.setSingleShot(true);
    timer_.setInterval(secondStepMs);
    connect(&timer_, &QTimer::timeout, this, [this] { setSecondStep(false); });
    connect(this, &QAbstractButton::clicked, this, &TwoStepProfileButton::handleTap);
}

// The first tap arms the button and starts the countdown; the second runs the action, if there is
// one, and disarms it.
void TwoStepProfileButton::handleTap()
{
    if (!secondStep_) {
        setSecondStep(true);
        timer_.start();
        return;
    }
    // The action can make ProfileSection replace this very button, as signing out may do. The
    // lines after the call still use the object, so refreshTexts() must leave its deletion to
    // deleteLater().
    if (action_)
        action_();
    setSecondStep(false);
    timer_.stop();
}

void TwoStepProfileButton::setSecondStep(bool on)
{
    secondStep_ = on;
    update();
}

void TwoStepProfileButton::hideEvent(QHideEvent* event)
{
    // Out of sight the second step would wait for a tap the user no longer expects.
    timer_.stop();
    setSecondStep(false);
    ScalingButton::hideEvent(event);
}

void TwoStepProfileButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPointF centre = QRectF(rect()).center();
    // Scaling about the centre spreads the hover growth evenly, while the code below keeps using
    // plain widget coordinates.
    painter.translate(centre);
    painter.scale(scale(), scale());
    painter.translate(-centre);
    const QRectF box(rect());
    fillRoundedRect(painter, box, buttonRadius, Color::cardBackground());
    painter.setClipRect(box);
    paintLabel(painter, box.adjusted(labelPadding, 0, -labelPadding, 0));
}

AnimatedEmailButton::AnimatedEmailButton(const QString& displayEmail, std::function<void()> onSignOut, QWidget* parent)
    : TwoStepProfileButton(std::move(onSignOut), parent), displayEmail_(displayEmail)
{
    setObjectName(QStringLiteral("emailButton"));
    setFixedSize(emailBoxWidth(displayEmail_), buttonHeight);
    // The conversion escapes characters such as an ampersand, so the address shows literally, and
    // the no-wrap mode keeps it on one line.
    setToolTip(Qt::convertFromPlainText(displayEmail_, Qt::WhiteSpaceNoWrap));
}

void AnimatedEmailButton::paintLabel(QPainter& painter, const QRectF& box)
{
    if (isSecondStep()) {
        painter.setFont(appFont(12, QFont::Medium));
        painter.setPen(QColor(255, 59, 48));
        painter.drawText(box, Qt::AlignCenter, QStringLiteral("Sign Out"));
    } else {
        painter.setFont(appFont(14));
        painter.setPen(palette().color(QPalette::WindowText));
        painter.drawText(box, Qt::AlignCenter | Qt::TextSingleLine,
                         QFontMetricsF(painter.font()).elidedText(displayEmail_, Qt::ElideMiddle, box.width()));
    }
}

AnimatedPlanButton::AnimatedPlanButton(const QString& plan, int referenceWidth, std::function<void()> openWebSite,
                                       QWidget* parent)
    : TwoStepProfileButton(std::move(openWebSite), parent), plan_(plan)
{
    setObjectName(QStringLiteral("planButton"));
    setFixedSize(referenceWidth, buttonHeight);
}

void AnimatedPlanButton::paintLabel(QPainter& painter, const QRectF& box)
{
    if (!isSecondStep()) {
        painter.setFont(appFont(14));
        painter.setPen(palette().color(QPalette::WindowText));
        painter.drawText(box, Qt::AlignCenter | Qt::TextSingleLine, plan_);
        return;
    }
    const QColor blue(0, 122, 255);
    const QFont font = appFont(12, QFont::Medium);
    const QString text = QStringLiteral("Change Plan");
    const int textWidth = QFontMetrics(font).horizontalAdvance(text);
    constexpr int arrow = 12;
    // Centres the text, a gap of 4 and the arrow of 12 as one group: a text 68 wide makes 84 in
    // all, so it starts 42 left of the centre.
    const qreal left = box.center().x() - (textWidth + 4 + arrow) / 2.0;
    painter.setFont(font);
    painter.setPen(blue);
    painter.drawText(QRectF(left, box.top(), textWidth, box.height()), Qt::AlignVCenter | Qt::AlignLeft, text);
    painter.drawPixmap(QPointF(left + textWidth + 4, box.center().y() - arrow / 2.0),
                       symbolPixmap(QStringLiteral("arrow.up.right"), blue, arrow, devicePixelRatioF()));
}

UsageBar::UsageBar(QWidget* parent) : QWidget(parent), animation_(new QVariantAnimation(this))
{
    setObjectName(QStringLiteral("usageBar"));
    animation_->setDuration(600);
    animation_->setEasingCurve(QEasingCurve::InOutQuad);
    connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) { setProgress(v.toDouble()); });
}

// Starts from the value now shown, so a call during a running animation turns towards the new
// target without a jump. Meanwhile progress() reports the moving value, not the target.
void UsageBar::animateTo(double progress)
{
    animation_->stop();
    animation_->setStartValue(progress_);
    animation_->setEndValue(progress);
    animation_->start();
}

void UsageBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QRectF track(0, 0, width(), 6);
    fillRoundedRect(painter, track, 3, Color::cardBackground());
    // A progress of 1.3 fills the track and no more; at 0 no fill is drawn.
    const double fraction = std::clamp(progress_, 0.0, 1.0);
    if (fraction > 0)
        fillRoundedRect(painter, QRectF(0, 0, width() * fraction, 6), 3, Color::controlTint());
}

ProfileSection::PlanLimitLookup ProfileSection::hostedPlanLimits()
{
    return [](const QString& plan, std::function<void(std::optional<qint64>)> completion) {
        FirebaseManager::shared().fetchPlanLimit(plan, std::move(completion));
    };
}

// The child widgets start without a parent and gain one when their layout is joined to the
// section's. refreshTexts() comes last because it writes to the labels and the bar; that first
// call also creates the two buttons, null until then.
ProfileSection::ProfileSection(AppViewModel* viewModel, PlanLimitLookup planLimits, QWidget* parent)
    : QWidget(parent),
      viewModel_(viewModel),
      planLimits_(std::move(planLimits)),
      emailSlot_(new QWidget),
      planSlot_(new QWidget),
      bar_(new UsageBar),
      usage_(new QLabel),
      credits_(new QLabel)
{
    setObjectName(QStringLiteral("profileSection"));
    auto* section = new QVBoxLayout(this);
    section->setContentsMargins(0, 0, 0, 0);
    section->setSpacing(16);
    auto* title = new QLabel(QStringLiteral("Profile"));
    title->setFont(appFont(14, QFont::Bold));
    section->addWidget(title);

    auto* rows = new QVBoxLayout;
    rows->setSpacing(8);
    section->addLayout(rows);
    auto makeRow = [rows](const QString& name, QWidget* right) {
        auto* row = new QHBoxLayout;
        auto* label = new QLabel(name);
        label->setFont(appFont(14));
        row->addWidget(label, 0, Qt::AlignVCenter);
        row->addStretch(1);
        row->addWidget(right, 0, Qt::AlignVCenter);
        rows->addLayout(row);
    };
    for (QWidget* slot : {emailSlot_, planSlot_}) {
        auto* layout = new QHBoxLayout(slot);
        layout->setContentsMargins(0, 0, 0, 0);
    }
    makeRow(QStringLiteral("Email"), emailSlot_);
    makeRow(QStringLiteral("Plan"), planSlot_);

    // Usage: the left column holds an invisible "100/100" so both columns are equally high.
    auto* usageRow = new QHBoxLayout;
    auto* left = new QVBoxLayout;
    left->setSpacing(4);
    auto* usageTitle = new QLabel(QStringLiteral("Usage"));
    usageTitle->setFont(appFont(14));
    auto* spacer = new QLabel(QStringLiteral("100/100"));
    spacer->setFont(appFont(12));
    spacer->setStyleSheet(QStringLiteral("color: transparent"));
    left->addWidget(usageTitle);
    left->addWidget(spacer);
    auto* right = new QVBoxLayout;
    right->setSpacing(4);
    right->addWidget(bar_, 0, Qt::AlignRight);
    auto* figures = new QHBoxLayout;
    figures->setSpacing(2);
    figures->addStretch(1);
    usage_->setObjectName(QStringLiteral("usageText"));
    usage_->setFont(appFont(12));
    credits_->setObjectName(QStringLiteral("creditsText"));
    credits_->setFont(appFont(10));
    auto* fade = new QGraphicsOpacityEffect(credits_);
    fade->setOpacity(0.7);
    credits_->setGraphicsEffect(fade);
    figures->addWidget(usage_, 0, Qt::AlignBottom);
    figures->addWidget(credits_, 0, Qt::AlignBottom);
    right->addLayout(figures);
    usageRow->addLayout(left);
    usageRow->addStretch(1);
    usageRow->addLayout(right);
    rows->addLayout(usageRow);

    connect(viewModel_, &AppViewModel::userProfileChanged, this, &ProfileSection::refreshTexts);
    refreshTexts();
}

// Read from the stored preferences, so the last known usage can be shown before the user data has
// been refreshed.
double ProfileSection::currentUsage() const
{
    return Preferences::shared().doubleValue(QString::fromLatin1(PrefKey::currentUsage), 0);
}

void ProfileSection::setCurrentUsage(double usage)
{
    Preferences::shared().setValue(QString::fromLatin1(PrefKey::currentUsage), usage);
    refreshTexts();
}

QString ProfileSection::usageLabelText() const { return usage_->text(); }
// isHidden() looks at the label's own flag, so the text is reported even while the section is off
// screen, when isVisible() would be false.
QString ProfileSection::creditsLabelText() const { return credits_->isHidden() ? QString() : credits_->text(); }

// Runs at construction, on each profile change and after each new usage or limit. A button is
// rebuilt only when its text or width has changed, so a routine refresh does not throw away a
// second step waiting for its tap.
void ProfileSection::refreshTexts()
{
    const Profile profile = viewModel_->userProfile();
    const QString shown = shortenedEmail(userEmail(profile));
    const int width = emailBoxWidth(shown);
    if (!email_ || email_->displayEmail() != shown) {
        if (email_) {  // may be the button whose tap changed the profile
            email_->hide();
            email_->deleteLater();
        }
        email_ = new AnimatedEmailButton(shown, [this] { signOut(); });
        emailSlot_->layout()->addWidget(email_);
    }
    if (!plan_ || plan_->plan() != planShown(profile) || plan_->width() != width) {
        if (plan_) {
            plan_->hide();
            plan_->deleteLater();
        }
        plan_ = new AnimatedPlanButton(planShown(profile), width, [] {
            if (const auto url = WebAPI::endpointURL(QString()))
                QDesktopServices::openUrl(*url);
        });
        planSlot_->layout()->addWidget(plan_);
    }
    bar_->setFixedSize(width, 6);
    usage_->setText(usageText(currentUsage(), maxUsage_));
    const std::optional<QString> credits = creditsText(numberValue(profile, QStringLiteral("credits")));
    credits_->setText(credits.value_or(QString()));
    credits_->setVisible(credits.has_value());
}

void ProfileSection::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Spontaneous show events come from the window system, for example when a minimised window is
    // restored; they start no new refresh.
    if (!event->spontaneous())
        handleAppear();
}

void ProfileSection::handleAppear()
{
    // Full until a limit is known; a limit known from an earlier showing keeps its fraction.
    if (maxUsage_ > 0)
        updateProgress(false);
    else
        bar_->setProgress(1.0);
    QPointer<ProfileSection> self(this);
    viewModel_->refreshUserData([self] {
        if (self)
            self->userDataRefreshed();
    });
}

// Stores the fresh usage, 0 if the profile has none, and looks up the limit whatever the plan. The
// early returns further down therefore skip only the usage status.
void ProfileSection::userDataRefreshed()
{
    const Profile profile = viewModel_->userProfile();
    setCurrentUsage(numberValue(profile, QStringLiteral("usage")));
    fetchPlanLimit();
    if (!isFreeOrYearlyPlan(profile))
        return;
    // Without a readable date nothing more happens. With a date of 1 May 00:00 UTC the status is
    // left alone at 23:59 the day before and asked for from 00:00 exactly.
    const std::optional<QDateTime> refreshDate = usageRefreshDate(profile);
    if (!refreshDate || QDateTime::currentDateTimeUtc() < *refreshDate)
        return;
    QPointer<ProfileSection> self(this);
    // The reply is posted to the application's thread and self is tested there, since widgets
    // belong to that thread and the section may be destroyed before the posted call runs. qApp
    // serves as the context because it does not depend on the section.
    viewModel_->refreshUsageStatus([self](std::optional<qint64> planLimit) {
        QMetaObject::invokeMethod(
            qApp, [self, planLimit] { if (self) self->onUsageStatusRefreshed(planLimit); }, Qt::QueuedConnection);
    });
}

// The answer comes back later through setMaxUsage(). An empty answer leaves maxUsage_ as it was,
// so a failed lookup does not wipe a known limit. If a usage status delivers a limit as well, the
// one arriving last stands.
void ProfileSection::fetchPlanLimit()
{
    if (!planLimits_)
        return;
    QPointer<ProfileSection> self(this);
    planLimits_(planForLimitLookup(viewModel_->userProfile()), [self](std::optional<qint64> limit) {
        if (!limit)
            return;
        QMetaObject::invokeMethod(
            qApp, [self, limit] { if (self) self->setMaxUsage(*limit); }, Qt::QueuedConnection);
    });
}

// The usage is stored before the limit, so the bar is worked out from the new figure. Without a
// limit in the reply the lookup is asked again; meanwhile the bar eases to the new usage against
// the limit already known.
void ProfileSection::onUsageStatusRefreshed(std::optional<qint64> planLimit)
{
    setCurrentUsage(numberValue(viewModel_->userProfile(), QStringLiteral("usage")));
    if (planLimit)
        setMaxUsage(*planLimit);
    else
        fetchPlanLimit();
    if (maxUsage_ > 0)
        updateProgress(true);
}

void ProfileSection::setMaxUsage(qint64 limit)
{
    maxUsage_ = limit;
    refreshTexts();
    // A limit below 1 is stored and shown, but the bar stays where it is, because usageFraction()
    // needs a limit above 0. The timer below tests again, as another reply may change maxUsage_
    // within the 100 ms.
    if (limit < 1)
        return;
    // The bar follows the limit a moment later, also an unchanged one: the usage may have moved.
    QPointer<ProfileSection> self(this);
    QTimer::singleShot(100, this, [self] {
        if (self && self->maxUsage_ > 0)
            self->updateProgress(true);
    });
}

// Callers check first that maxUsage_ is above 0. The bar jumps to its place when the section
// appears and eases there after a reply.
void ProfileSection::updateProgress(bool animated)
{
    const double fraction = usageFraction(currentUsage(), maxUsage_);
    if (animated)
        bar_->animateTo(fraction);
    else
        bar_->setProgress(fraction);
}

// Without an account service the login flag and the profile are still cleared.
void ProfileSection::signOut()
{
    if (AccountService* account = viewModel_->firebaseManager())
        account->signOut();
    viewModel_->setIsLoggedIn(false);
    viewModel_->setUserProfile(std::nullopt);
}
