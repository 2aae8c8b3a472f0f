/*
 * Lays out the settings rows for window size, launch at login, feedback, version and quitting, and
 * connects them to what they control. Window size and launch at login live in Preferences: a click
 * changes the stored value, and the change signal brings the controls into line, wherever the
 * change came from. The feedback and quit buttons need two clicks, the first expanding the button
 * and the second acting while it is still expanded. An update check is asked for through
 * NotificationCenter, and its answer comes back through an observer that is registered only while
 * the section is shown.
 */
#include "settings/OtherSection.h"

#include "kit/AppFont.h"
#include "kit/Palette.h"
#include "kit/RoundedCard.h"
#include "kit/ToggleSwitch.h"
#include "platform/AppInfo.h"
#include "platform/DebugLog.h"
#include "platform/Endpoints.h"
#include "platform/LoginItem.h"
#include "platform/NotificationCenter.h"
#include "platform/Preferences.h"
#include "settings/SettingsButtons.h"
#include "settings/SettingsRowText.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QPainter>
#include <QPointer>
#include <QUrl>
#include <QUrlQuery>
#include <QVBoxLayout>

namespace {

const QString chatWindowSizeLarge = QString::fromLatin1(PrefKey::chatWindowSizeLarge);
const QString launchAtLogin = QString::fromLatin1(PrefKey::launchAtLogin);

// "Normal" or "Large": the current choice in the text colour, the other in the secondary one.
class SegmentButton : public QAbstractButton {
public:
    SegmentButton(const QString& text, QWidget* parent) : QAbstractButton(parent)
    {
        setText(text);
        // Reachable with Tab, but a mouse click does not take the focus away from where it was.
        setFocusPolicy(Qt::TabFocus);
        setCursor(Qt::PointingHandCursor);
        setFixedSize(60, 24);
        setAccessibleName(text);
    }
    bool current = false;

protected:
    // Draws text and no background, so the card that the parent SizeSwitch has painted beneath it
    // shows through.
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        QColor ink = palette().color(QPalette::WindowText);
        if (!current)
            ink = settingsDetailGrey(this);
        painter.setPen(ink);
        painter.setFont(appFont(12, QFont::Medium));
        painter.drawText(rect(), Qt::AlignCenter, text());
    }
};

// The sliding card behind the current choice: white in the light appearance, the card colour
// in the dark one.
class SizeSwitch : public QWidget {
public:
    explicit SizeSwitch(QWidget* parent) : QWidget(parent) { setFixedSize(120, 24); }
    bool large = false;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        const QColor knob = currentAppearance() == Appearance::dark ? Color::cardBackground() : QColor(Qt::white);
        // The centre is 60 - 30 = 30 or 60 + 30 = 90, the middle of each 60-wide segment. The
        // 56-wide card then spans 2 to 58 or 62 to 118, leaving 2 free on each side of it.
        const qreal centre = width() / 2.0 + (large ? 30 : -30);
        fillRoundedRect(painter, QRectF(centre - 28, 0, 56, 24), 6, knob);
    }
};

// Title at the left, control at the right edge, `before` directly to the left of the control. The
// layout makes the new widget the parent of both, whatever parent they were created with.
QWidget* row(const QString& title, QWidget* control, QWidget* parent, QWidget* before = nullptr)
{
    auto* widget = new QWidget(parent);
    auto* line = new QHBoxLayout(widget);
    line->setContentsMargins(0, 0, 0, 0);
    line->addWidget(settingsTitleLabel(title, widget));
    line->addStretch(1);
    if (before)
        line->addWidget(before);
    line->addWidget(control);
    return widget;
}

}  // namespace

OtherSection::OtherSection(QWidget* parent)
    : QWidget(parent), version_(settingsTitleLabel(appVersion(), this, 13))
{
    // Made in the order the rows stand, which is the order Tab goes through them.
    QWidget* sizeSwitch = makeSizeSwitch();
    launch_ = new ToggleSwitch(this);
    feedback_ = new ExpandingButton({QStringLiteral("pencil"), 100, QStringLiteral("Send Mail"), nullptr, QStringLiteral("arrow.up.right"), 1.05},
                                    this);
    update_ = new CardIconButton(QStringLiteral("arrow.clockwise"), this);
    quit_ = new ExpandingButton({QStringLiteral("xmark"), 100, QStringLiteral("Quit App"), [] { return Color::systemRed(); }, {}, 1.05},
                                this);
    setObjectName(QStringLiteral("otherSection"));
    quitApplication = [] { QCoreApplication::quit(); };
    programPath = QCoreApplication::applicationFilePath();
    bindColor(version_, QPalette::WindowText, &Color::secondaryText);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    layout->addWidget(settingsTitleLabel(QStringLiteral("Other"), this, 14, QFont::Bold));
    layout->addWidget(row(QStringLiteral("Chat window size"), sizeSwitch, this));
    layout->addWidget(row(QStringLiteral("Launch at login"), launch_, this));
    layout->addWidget(row(QStringLiteral("Feedback"), feedback_, this));
    layout->addWidget(row(QStringLiteral("App Version"), update_, this, version_));
    layout->addWidget(row(QStringLiteral("Quit App"), quit_, this));

    // The switch starts from the stored preference; the login item itself is not looked up here.
    launch_->setOn(isLaunchAtLogin());
    connect(launch_, &ToggleSwitch::switchRequested, this, &OtherSection::setLaunchAtLogin);
    connect(feedback_, &QAbstractButton::clicked, this, [this] {
        if (feedback_->isExpanded())
            sendFeedback();
        else
            expandTemporarily(feedback_);
    });
    connect(quit_, &QAbstractButton::clicked, this, [this] {
        if (!quit_->isExpanded()) {
            expandTemporarily(quit_);
            return;
        }
        // An empty std::function throws when called, and this one is a public member that others
        // may set.
        if (quitApplication)
            quitApplication();
    });
    connect(update_, &QAbstractButton::clicked, this, [this] {
        // Clicks are ignored while the success checkmark is showing, until the button is back to
        // idle.
        if (buttonState_ == ButtonState::idle)
            requestUpdateCheck();
    });
    // Also the path for this section's own size clicks, which write the preference and leave the
    // redrawing to this handler. With `this` as context the connection ends when the section is
    // destroyed.
    connect(&Preferences::shared(), &Preferences::changed, this, [this](const QString& key) {
        if (key == chatWindowSizeLarge)
            refreshSize();
        else if (key == launchAtLogin)
            launch_->setOn(isLaunchAtLogin());
    });
}

// Builds a 122-wide box holding the 120-wide track moved right by 2. The two 60-wide buttons are
// children of the track and fill it.
QWidget* OtherSection::makeSizeSwitch()
{
    auto* box = new QWidget(this);
    box->setFixedSize(122, 24);
    auto* track = new SizeSwitch(box);
    track->move(2, 0);  // shifted 2 to the right
    knob_ = track;
    normal_ = new SegmentButton(QStringLiteral("Normal"), track);
    large_ = new SegmentButton(QStringLiteral("Large"), track);
    normal_->move(0, 0);
    large_->move(60, 0);
    connect(normal_, &QAbstractButton::clicked, this, [] { Preferences::shared().setValue(chatWindowSizeLarge, false); });
    connect(large_, &QAbstractButton::clicked, this, [] { Preferences::shared().setValue(chatWindowSizeLarge, true); });
    // knob_, normal_ and large_ must be set by now, because refreshSize() uses them without a null
    // check.
    refreshSize();
    return box;
}

// The casts hold because makeSizeSwitch() is the one place that sets these pointers. The members
// have base types since the real classes are local to this source file.
void OtherSection::refreshSize()
{
    const bool large = Preferences::shared().boolValue(chatWindowSizeLarge, false);
    static_cast<SizeSwitch*>(knob_)->large = large;
    static_cast<SegmentButton*>(normal_)->current = !large;
    static_cast<SegmentButton*>(large_)->current = large;
    // Repainting the track also repaints the two buttons lying on it, so their changed `current`
    // needs no update() of its own.
    knob_->update();
}

QString OtherSection::appVersion()
{
    const QString version = AppInfo::version();
    return QStringLiteral("v") + (version.isEmpty() ? QStringLiteral("?") : version);
}

bool OtherSection::isLaunchAtLogin() const { return Preferences::shared().boolValue(launchAtLogin, false); }

// Changes the login item first and records the preference according to the outcome, so a failed
// request is not stored as done.
void OtherSection::setLaunchAtLogin(bool on)
{
    if (on) {
        if (LoginItem::isEnabledFor(programPath)) {
            // An entry for this very program exists already, so recording the preference is
            // enough.
            Preferences::shared().setValue(launchAtLogin, true);
        } else if (const std::optional<QString> error = LoginItem::enable(programPath)) {
            Preferences::shared().setValue(launchAtLogin, false);
            alert_ = new QMessageBox(QMessageBox::NoIcon, QStringLiteral("Permission Required"),
                                     QStringLiteral("Please allow Orbiquell to launch at login in System Settings > "
                                                    "General > Login Items"),
                                     QMessageBox::NoButton, window());
            alert_->addButton(QStringLiteral("OK"), QMessageBox::RejectRole);
            alert_->setAttribute(Qt::WA_DeleteOnClose);
            // Opens without blocking: the function goes on and sets the switch back while the
            // alert is still on screen.
            alert_->open();
        } else {
            Preferences::shared().setValue(launchAtLogin, true);
        }
    } else if (const std::optional<QString> error = LoginItem::disable()) {
        // The preference is left as it was, so after a failure the switch returns to the stored
        // state.
        debugLog(QStringLiteral("Error disabling launch at login: ") + *error);
    } else {
        Preferences::shared().setValue(launchAtLogin, false);
    }
    // Read back from the preference instead of taken from `on`, so a refused request does not
    // leave the switch in the position the user asked for.
    launch_->setOn(isLaunchAtLogin());
}

// Each call starts its own timer. Expanded at 0 s, collapsed by sending at 1 s and expanded again
// at 2 s, the button collapses at 3 s through the first timer, not at 5 s. The button is the
// timer's context, so nothing runs once it is destroyed.
void OtherSection::expandTemporarily(ExpandingButton* button)
{
    button->setExpanded(true);
    // Never cancelled: an earlier expansion's collapse still comes at its time.
    QTimer::singleShot(collapseMs, button, [button] { button->setExpanded(false); });
}

QUrl OtherSection::feedbackURL()
{
    const QString address = Endpoints::feedbackEmail().trimmed();
    if (address.isEmpty())
        return {};
    QUrl url;
    url.setScheme(QStringLiteral("mailto"));
    url.setPath(address);
    // Going through QUrlQuery lets QUrl encode the space in the subject, so no hand-made escaping
    // is needed.
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("subject"), QStringLiteral("Orbiquell Feedback"));
    url.setQuery(query);
    return url;
}

void OtherSection::sendFeedback()
{
    const QUrl url = feedbackURL();
    // Without an address, or when the system opens nothing, the button stays expanded until its
    // timer ends, and another click tries again.
    if (url.isEmpty() || !QDesktopServices::openUrl(url))
        return;
    feedback_->setExpanded(false);
}

void OtherSection::requestUpdateCheck()
{
    isChecking_ = true;
    // The previous answer is dropped, so checkResult() does not pass it off as that of the new
    // check.
    checkResult_.reset();
    setButtonState(ButtonState::loading);
    NotificationCenter::shared().post(QString::fromLatin1(NotificationName::checkForUpdates));
    setButtonState(ButtonState::idle);
}

void OtherSection::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Zero means no observer. A second registration would handle every result twice and lose the
    // id needed to remove the first.
    if (resultObserver_)
        return;
    resultObserver_ = NotificationCenter::shared().addObserverOnMain(
        QString::fromLatin1(NotificationName::updateCheckResult), this,
        [this](const Notification& notification) { handleUpdateResult(notification.userInfo); });
}

void OtherSection::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    if (!resultObserver_)
        return;
    NotificationCenter::shared().removeObserver(resultObserver_);
    // Back to zero, so the next show event registers again.
    resultObserver_ = 0;
}

void OtherSection::handleUpdateResult(const QVariantMap& userInfo)
{
    isChecking_ = false;
    const QVariant result = userInfo.value(QStringLiteral("result"));
    // Checked by type because toString() would also turn a number into text. A missing or
    // non-string result leaves checkResult_ alone and just sets the button to idle.
    if (result.typeId() == QMetaType::QString) {
        checkResult_ = result.toString();
        if (*checkResult_ == QLatin1String("Up to date")) {
            setButtonState(ButtonState::success);
            // The early return keeps the checkmark for successMs; falling through would set the
            // button to idle at once.
            QTimer::singleShot(successMs, this, [this] { setButtonState(ButtonState::idle); });
            return;
        }
        // "Update available": the check that found it has already shown it. Asking for another
        // check here would report the same update again, and so on without end.
    }
    setButtonState(ButtonState::idle);
}

// Sets the state and its symbol together, so the two cannot drift apart. There is no default case,
// which lets the compiler warn about a state added later without a symbol.
void OtherSection::setButtonState(ButtonState state)
{
    buttonState_ = state;
    switch (state) {
    case ButtonState::idle: update_->setSymbol(QStringLiteral("arrow.clockwise")); break;
    case ButtonState::loading: update_->setSymbol(QString()); break;
    case ButtonState::success: update_->setSymbol(QStringLiteral("checkmark.circle.fill"), Color::systemGreen()); break;
    }
}
