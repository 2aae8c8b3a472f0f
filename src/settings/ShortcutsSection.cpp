/*
 * Lets the user switch the global hot keys on or off and record a new combination per row. A click
 * on a row's button stores its label in the SettingsView as the recording one; the rows hear of
 * it, and the matching row starts its recorder, which filters the application's key events and
 * hands back a translated result. The row shows a refusal and goes on, or stops and has the
 * section save the text, register the hot keys again and update the screen, whose signal refreshes
 * the rows. The screen holds the recording label and the shown combinations; rows only mirror
 * them.
 */
#include "settings/ShortcutsSection.h"

#include "kit/AppFont.h"
#include "kit/Palette.h"
#include "kit/RoundedCard.h"
#include "app/ShortcutManager.h"
#include "kit/ToggleSwitch.h"
#include "platform/DebugLog.h"
#include "platform/Preferences.h"
#include "settings/SettingsRowText.h"
#include "settings/SettingsView.h"

#include <QCoreApplication>
#include <QEnterEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace {

constexpr int buttonHeight = 24;
constexpr int cardPadding = 12;

// The key box is as wide as the longest combination the recorder takes (all four modifiers with
// the widest letter, as the desktop writes them), and never narrower than 80: every shortcut is
// shown whole.
int cardWidth()
{
    // Measured once, on the first call, and kept: the constructor, the painting and buttonWidth()
    // all rely on the same number. Font metrics need the application object to exist by then.
    static const int width = [] {
        const QFontMetrics metrics(appFont(12));
        int widest = 0;
        for (char letter = 'A'; letter <= 'Z'; ++letter) {
            const QString text = ShortcutRecording::modifierSymbols(Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier
                                                                    | Qt::MetaModifier)
                + QLatin1Char(letter);
            widest = qMax(widest, metrics.horizontalAdvance(ShortcutText::displayText(text)));
        }
        // A widest text of 50 gives 50 + 24 = 74, so 80 is used; one of 70 gives 94.
        return qMax(80, widest + 2 * cardPadding);
    }();
    return width;
}

// The button's frame keeps 10 on either side of the key box.
int buttonWidth() { return cardWidth() + 20; }

// Works on its own copy and returns it, so the caller's combinations stay as they were until it
// stores the result.
Shortcuts withField(Shortcuts shortcuts, ShortcutRow::Field field, const QString& text)
{
    switch (field) {
    case ShortcutRow::Field::orbiquell: shortcuts.orbiquell = text; break;
    case ShortcutRow::Field::latex: shortcuts.latex = text; break;
    case ShortcutRow::Field::newChat: shortcuts.newChat = text; break;
    }
    return shortcuts;
}

// Wrapping lets a long text grow in height instead of asking for more width than the settings
// column has.
QLabel* greyText(const QString& text, QWidget* parent)
{
    QLabel* label = settingsDetailLabel(text, parent);
    label->setWordWrap(true);
    return label;
}

}  // namespace

// --- ShortcutRecorder

ShortcutRecorder::~ShortcutRecorder() { stopMonitoring(); }

// May be called again while already monitoring, as refresh() does on each change of the screen
// during a recording. Reinstalling leaves one filter and puts it ahead of filters added to the
// application in between.
void ShortcutRecorder::startMonitoring()
{
    stopMonitoring();
    // A filter on the application object sees events before their receivers do, so the keys are
    // caught whichever widget has the focus.
    QCoreApplication::instance()->installEventFilter(this);
    monitoring_ = true;
}

// Does nothing when no filter is installed, so refresh() and the destructor can call it without
// checking first.
void ShortcutRecorder::stopMonitoring()
{
    if (!monitoring_)
        return;
    QCoreApplication::instance()->removeEventFilter(this);
    monitoring_ = false;
}

// Keeps key presses from their receivers while a row records. Other events pass, so a mouse click
// on the button still reaches it and can end the recording.
bool ShortcutRecorder::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::ShortcutOverride) {
        // Claimed, so no shortcut of a window (Escape closing the popover) acts on the key.
        event->accept();
        // Qt delivers a key whose override was accepted as an ordinary KeyPress, which the code
        // below then translates.
        return true;
    }
    if (event->type() != QEvent::KeyPress)
        return QObject::eventFilter(watched, event);
    const auto* key = static_cast<QKeyEvent*>(event);
    // A held key is translated once; its repeats are still swallowed by the return below.
    if (!key->isAutoRepeat()) {
        const ShortcutRecording::Result result = ShortcutRecording::translate(key->key(), key->modifiers());
        // Queued, because the receiver may stop the recording and so remove this very filter: that
        // happens after the filter has returned. The result is captured by value, and the call is
        // dropped if the recorder is destroyed first.
        QMetaObject::invokeMethod(this, [this, result] { emit keyTranslated(result); }, Qt::QueuedConnection);
    }
    return true;
}

// --- ShortcutButton

ShortcutButton::ShortcutButton(QWidget* parent) : ScalingButton(100, parent)
{
    setObjectName(QStringLiteral("shortcutButton"));
    setFocusPolicy(Qt::TabFocus);
    // Leaves room for the frame when it is drawn 1.03 times as large. A button width of 110 gives
    // 113.3, rounded up to 114, plus 2 = 116; the height of 24 becomes 24.72 and fits into 26.
    setFixedSize(qCeil(buttonWidth() * 1.03) + 2, buttonHeight + 2);
}

void ShortcutButton::setShortcut(const QString& shortcut)
{
    shortcut_ = shortcut;
    // While recording, the accessible name stays "Recording" without the dots, so it does not
    // change with each tick of the row's timer.
    setAccessibleName(recording_ ? QStringLiteral("Recording") : shownText());
    update();
}

// The row calls this for each step of the dots as well, so the animation is started only when the
// recording state really changes; otherwise a repaint is enough.
void ShortcutButton::setRecording(bool recording, int dots)
{
    const bool changed = recording != recording_;
    recording_ = recording;
    dots_ = dots;
    setAccessibleName(recording_ ? QStringLiteral("Recording") : shownText());
    if (changed)
        animateToTarget(100);
    update();
}

QString ShortcutButton::shownText() const
{
    return recording_ ? QStringLiteral("Recording") + QString(dots_, QLatin1Char('.')) : ShortcutText::displayText(shortcut_);
}

void ShortcutButton::enterEvent(QEnterEvent* event)
{
    ScalingButton::enterEvent(event);
    emit hoverChanged(true);
}

void ShortcutButton::leaveEvent(QEvent* event)
{
    ScalingButton::leaveEvent(event);
    emit hoverChanged(false);
}

void ShortcutButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The origin moves to the middle of the widget so that scaling grows the frame evenly to all
    // sides. The rectangles below are therefore centred on 0: a width of 100 runs from -50 to 50.
    painter.translate(width() / 2.0, height() / 2.0);
    painter.scale(scale(), scale());
    const QRectF frame(-buttonWidth() / 2.0, -buttonHeight / 2.0, buttonWidth(), buttonHeight);
    painter.setPen(palette().color(QPalette::WindowText));
    if (!recording_) {
        const QRectF card(-cardWidth() / 2.0, frame.top(), cardWidth(), buttonHeight);
        fillRoundedRect(painter, card, 6, Color::cardBackground());
        painter.setFont(appFont(12));
        // Only a text the recorder never takes (a file written by hand) can be longer.
        const QString text = QFontMetrics(painter.font()).elidedText(shownText(), Qt::ElideRight, int(card.width()) - 8);
        painter.drawText(card, Qt::AlignCenter, text);
        return;
    }
    // "Recording" right-aligned in 68, the dots left-aligned in 12 after it, centred together.
    painter.setFont(appFont(12, QFont::Medium));
    // The word spans -40 to 28 and the dots 28 to 40, together 80 around 0. As the dots have a box
    // of their own, the word does not shift when their number changes.
    const QRectF word(-40, frame.top(), 68, buttonHeight);
    painter.drawText(word, Qt::AlignRight | Qt::AlignVCenter, QStringLiteral("Recording"));
    painter.drawText(QRectF(word.right(), frame.top(), 12, buttonHeight), Qt::AlignLeft | Qt::AlignVCenter,
                     QString(dots_, QLatin1Char('.')));
}

// --- ShortcutRow

ShortcutRow::ShortcutRow(ShortcutsSection& section, const QString& label, Field field, QWidget* parent)
    : QWidget(parent),
      section_(section),
      label_(label),
      field_(field),
      title_(settingsTitleLabel(label, this)),
      description_(settingsElidedDetailLabel(description(label), Qt::ElideRight, this)),
      button_(new ShortcutButton(this)),
      recorder_(new ShortcutRecorder(this))
{
    // The label is more than a title: it also selects the description and is what the screen
    // stores to tell which row records, so it must differ from row to row.
    setObjectName(label);
    auto* line = new QHBoxLayout(this);
    line->setContentsMargins(0, 0, 0, 0);
    line->addWidget(title_);
    line->addWidget(description_);
    line->addStretch(1);
    line->addWidget(button_);
    description_->hide();
    title_->setAttribute(Qt::WA_Hover);
    // The title's Enter and Leave events go to the title itself; the filter lets the row react to
    // them in eventFilter().
    title_->installEventFilter(this);

    connect(button_, &QAbstractButton::clicked, this, &ShortcutRow::toggleRecording);
    // The row shows its own description at once, while the section shows or hides its common hint
    // and note.
    connect(button_, &ShortcutButton::hoverChanged, this, [this](bool hovering) {
        isHovering_ = hovering;
        updateDescription();
        section_.buttonHoverChanged(hovering);
    });
    connect(recorder_, &ShortcutRecorder::keyTranslated, this, &ShortcutRow::keyTranslated);
    // Each row listens, not just the one clicked. When "2LaTeX" starts while "Orbiquell" records,
    // the latter finds a foreign label in refresh() and removes its key filter.
    connect(&section_.screen(), &SettingsView::activeRecordingShortcutChanged, this, &ShortcutRow::refresh);
    connect(&section_.screen(), &SettingsView::shortcutsChanged, this, &ShortcutRow::refresh);
    timer_.setInterval(500);
    // The timer runs for the row's whole life; ticks outside a recording do nothing.
    connect(&timer_, &QTimer::timeout, this, [this] {
        if (isRecording_)
            advanceDots();
    });
    timer_.start();
    // The screen may have been created with a recording label already set, so the state is fetched
    // here rather than awaited from a signal.
    refresh();
}

// Matches the labels given in the section's constructor. A label without a branch here gets an
// empty description.
QString ShortcutRow::description(const QString& label)
{
    if (label == QLatin1String("Orbiquell"))
        return QStringLiteral("Take a screenshot and attach it to a new chat as an image");
    if (label == QLatin1String("2LaTeX"))
        return QStringLiteral("Take a screenshot and convert its content directly to LaTeX code");
    if (label == QLatin1String("New Chat"))
        return QStringLiteral("Open a new chat window");
    return {};
}

bool ShortcutRow::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == title_ && (event->type() == QEvent::Enter || event->type() == QEvent::Leave)) {
        isLabelHovering_ = event->type() == QEvent::Enter;
        updateDescription();
    }
    // The title's events are only observed, so they go on to the title as usual.
    return QWidget::eventFilter(watched, event);
}

void ShortcutRow::updateDescription()
{
    // Either the title or the button is enough, so leaving one while the other is hovered keeps
    // the description.
    description_->setVisible(isLabelHovering_ || isHovering_);
}

void ShortcutRow::toggleRecording()
{
    if (isRecording_)
        stopRecording();
    else
        startRecording();
}

// Resets the dots before the screen's signal triggers refresh(), so the button starts with none.
// Setting the label also ends a recording in another row, as the screen holds just one label.
void ShortcutRow::startRecording()
{
    dotCount_ = 0;
    section_.showRefusal({});
    section_.screen().setActiveRecordingShortcut(label_);
    refresh();
}

void ShortcutRow::stopRecording()
{
    // Without this check, a row that is not recording would clear the label of the one that is.
    if (!isRecording_)
        return;
    section_.showRefusal({});
    section_.screen().setActiveRecordingShortcut(std::nullopt);
    refresh();
}

void ShortcutRow::advanceDots()
{
    // Runs through 0, 1, 2, 3 and back to 0 dots.
    dotCount_ = (dotCount_ + 1) % 4;
    button_->setRecording(isRecording_, dotCount_);
}

// Brings the row in line with the screen: recording flag, key filter and button text. It can run
// any number of times, and with no label set in the screen the comparison is false, so the filter
// is removed.
void ShortcutRow::refresh()
{
    isRecording_ = section_.screen().activeRecordingShortcut() == label_;
    if (isRecording_)
        recorder_->startMonitoring();
    else
        recorder_->stopMonitoring();
    button_->setShortcut(ShortcutsSection::fieldValue(section_.screen().shortcuts(), field_));
    button_->setRecording(isRecording_, dotCount_);
}

void ShortcutRow::keyTranslated(const ShortcutRecording::Result& result)
{
    using ShortcutRecording::Outcome;
    // Results arrive queued, so one from a second quick key press can come after the first has
    // already ended the recording; it is dropped here.
    if (!isRecording_ || result.outcome == Outcome::ignored)
        return;
    if (result.outcome == Outcome::refused) {
        section_.showRefusal(result.reason);  // recording goes on, for a key that can be taken
        return;
    }
    // Recording ends before the save, so the refreshes that the save sets off find the row idle.
    // Escape and Backspace also come this way, with the unassigned text as the value to store.
    stopRecording();
    if (result.text != ShortcutsSection::fieldValue(section_.screen().shortcuts(), field_))
        section_.saveShortcut(field_, result.text);
}

// --- ShortcutsSection

ShortcutsSection::ShortcutsSection(SettingsView& screen, ShortcutManager& hotKeys, QWidget* parent)
    : QWidget(parent),
      screen_(screen),
      hotKeys_(hotKeys),
      switch_(new ToggleSwitch(this)),
      hint_(greyText(QStringLiteral("Press the shortcut buttons and enter a new one to customize them"), this)),
      note_(greyText(QStringLiteral("Note: if the shortcuts do not work, try changing them"), this)),
      refusal_(greyText({}, this)),
      desktopNote_(greyText({}, this))
{
    setObjectName(QStringLiteral("shortcutsSection"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(16);
    auto* header = new QHBoxLayout;
    header->addWidget(settingsTitleLabel(QStringLiteral("Shortcuts"), this, 14, QFont::Bold));
    header->addWidget(hint_, 1);
    header->addStretch(0);
    header->addWidget(switch_);
    layout->addLayout(header);

    auto* rows = new QVBoxLayout;
    rows->setSpacing(8);
    // The order here is the order on screen and in rows_, and so also the order of the lines in
    // takenHotKeysText().
    for (const auto& [label, field] : {std::pair{QStringLiteral("Orbiquell"), ShortcutRow::Field::orbiquell},
                                       std::pair{QStringLiteral("2LaTeX"), ShortcutRow::Field::latex},
                                       std::pair{QStringLiteral("New Chat"), ShortcutRow::Field::newChat}}) {
        auto* row = new ShortcutRow(*this, label, field, this);
        // applyEnabled() casts each row's effect to this type, so a row must not go without it or
        // get another kind.
        row->setGraphicsEffect(new QGraphicsOpacityEffect(row));
        rows_.append(row);
        rows->addWidget(row);
    }
    layout->addLayout(rows);
    layout->addWidget(refusal_);
    layout->addWidget(note_);
    layout->addWidget(desktopNote_);
    desktopNote_->setObjectName(QStringLiteral("shortcutDesktopNote"));
    desktopNote_->setWordWrap(true);
    showHotKeyService();
    connect(&hotKeys_, &ShortcutManager::hotKeyServiceChanged, this, &ShortcutsSection::showHotKeyService);
    refusal_->setObjectName(QStringLiteral("shortcutRefusal"));
    hint_->hide();
    note_->hide();
    // Needs rows_ filled, since it looks for errors row by row; hot keys already refused before
    // the screen opened are reported right away.
    updateRefusal();
    connect(&hotKeys_, &ShortcutManager::hotKeyErrorsChanged, this, &ShortcutsSection::updateRefusal);
    // The message names the key combination, so it is rebuilt when a combination changes.
    connect(&screen_, &SettingsView::shortcutsChanged, this, &ShortcutsSection::updateRefusal);

    hideTimer_.setSingleShot(true);
    hideTimer_.setInterval(hideDelayMs);
    connect(&hideTimer_, &QTimer::timeout, this, &ShortcutsSection::hideDescriptions);
    connect(switch_, &ToggleSwitch::switchRequested, this, &ShortcutsSection::setShortcutsEnabled);
    // Counts as on when no preference is stored. This sets only the look of the switch and rows;
    // nothing is registered by opening the screen.
    applyEnabled(Preferences::shared().boolValue(QString::fromLatin1(PrefKey::shortcutsEnabled), true));
}

QString ShortcutsSection::fieldValue(const Shortcuts& shortcuts, ShortcutRow::Field field)
{
    switch (field) {
    case ShortcutRow::Field::orbiquell: return shortcuts.orbiquell;
    case ShortcutRow::Field::latex: return shortcuts.latex;
    case ShortcutRow::Field::newChat: return shortcuts.newChat;
    }
    return {};
}

// Runs once from the constructor and again whenever the manager reports another service. Grabbed
// keys need no explanation, so the text stays empty and the note is hidden.
void ShortcutsSection::showHotKeyService()
{
    QString text;
    switch (hotKeys_.hotKeyService()) {
    case GlobalHotKeys::Service::grabbed:
        break;
    case GlobalHotKeys::Service::desktopShortcuts:
        text = QStringLiteral("Your desktop confirms or changes these keys when they are offered to it; "
                              "its keyboard settings show the keys it bound.");
        break;
    case GlobalHotKeys::Service::none:
        text = QStringLiteral("This desktop offers apps no global shortcuts: bind the commands "
                              "\"orbiquell --snip\", \"orbiquell --snip-to-chat\" and \"orbiquell --new-chat\" "
                              "to keys in its keyboard settings.");
        break;
    }
    desktopNote_->setText(text);
    desktopNote_->setVisible(!text.isEmpty());
}

// Changes only what is shown and whether the rows can be used. Storing the preference and
// registering the keys is left to setShortcutsEnabled().
void ShortcutsSection::applyEnabled(bool enabled)
{
    switch_->setOn(enabled);
    for (ShortcutRow* row : std::as_const(rows_)) {
        row->setEnabled(enabled);
        static_cast<QGraphicsOpacityEffect*>(row->graphicsEffect())->setOpacity(enabled ? 1.0 : 0.5);
    }
}

void ShortcutsSection::setShortcutsEnabled(bool enabled)
{
    Preferences::shared().setValue(QString::fromLatin1(PrefKey::shortcutsEnabled), enabled);
    // Set before registering, and read again by later saves here and in SettingsView, which leave
    // the hot keys unregistered while it is false.
    hotKeys_.isEnabled = enabled;
    // Registering twice would leave the first grabs behind: always start from none.
    hotKeys_.unregisterHotKeys();
    if (enabled)
        hotKeys_.registerHotKeys();
    applyEnabled(enabled);
}

// Leaving a button starts the delay and entering one stops it, so moving from one button to the
// next within the delay keeps the hint and note in place without flicker.
void ShortcutsSection::buttonHoverChanged(bool hovering)
{
    hideTimer_.stop();
    if (hovering)
        setDescriptionsVisible(true);
    else
        hideTimer_.start();
}

void ShortcutsSection::hideDescriptions() { setDescriptionsVisible(false); }

// These names are the keys looked up in the manager's hotKeyErrors(), not texts for the user;
// changing one here alone would make its error go unnoticed.
QString ShortcutsSection::hotKeyName(ShortcutRow::Field field)
{
    switch (field) {
    case ShortcutRow::Field::orbiquell: return QStringLiteral("orbiquell");
    case ShortcutRow::Field::latex: return QStringLiteral("latex");
    case ShortcutRow::Field::newChat: return QStringLiteral("newChat");
    }
    return {};
}

// An empty reason clears the recorder's message, and the line falls back to the keys taken by
// other programs, if there are any.
void ShortcutsSection::showRefusal(const QString& reason)
{
    refusalReason_ = reason;
    updateRefusal();
}

// Gives one line per row whose key another program holds, and an empty text when there is none.
// Other kinds of error are passed over.
QString ShortcutsSection::takenHotKeysText() const
{
    QStringList lines;
    for (const ShortcutRow* row : rows_) {
        if (hotKeys_.hotKeyErrors().value(hotKeyName(row->field())) != GlobalHotKeys::heldByAnotherClient)
            continue;
        const QString keys = ShortcutText::displayText(fieldValue(screen_.shortcuts(), row->field()));
        lines << QStringLiteral("%1 is taken by another program, so %2 does not work: record another shortcut")
                     .arg(keys, row->label());
    }
    return lines.join(QLatin1Char('\n'));
}

void ShortcutsSection::updateRefusal()
{
    // The answer to the key just pressed goes first; the taken keys come back once
    // startRecording() or stopRecording() clears it.
    const QString text = refusalReason_.isEmpty() ? takenHotKeysText() : refusalReason_;
    refusal_->setText(text);
    bindColor(refusal_, QPalette::WindowText, [] { return Color::systemRed(); });
    refusal_->setVisible(!text.isEmpty());
}

// Covers the section's hint and note only; the description beside each title is handled by its
// row.
void ShortcutsSection::setDescriptionsVisible(bool visible)
{
    isAnyDescriptionVisible_ = visible;
    hint_->setVisible(visible);
    note_->setVisible(visible);
}

// Writes the changed field to the hot-key file and returns whether that worked. On failure the
// error is logged and the screen keeps its former value, so the button goes on showing the old
// combination.
bool ShortcutsSection::saveShortcut(ShortcutRow::Field field, const QString& text)
{
    // The other two come from the file as it is (their defaults when it cannot be read).
    const Shortcuts stored = withField(Shortcuts::load(hotKeys_.fileURL), field, text);
    QString error;
    const bool written = stored.save(hotKeys_.fileURL, &error);
    if (!written)
        debugLog(QStringLiteral("ShortcutsSection: shortcut not saved: ") + error);
    // Done after a failed write too. The old registrations are dropped first, as registering on
    // top of them would leave them behind.
    if (hotKeys_.isEnabled) {
        hotKeys_.unregisterHotKeys();
        hotKeys_.registerHotKeys();
    }
    // Only a combination the file took becomes the screen's value (and is saved by it too).
    if (written)
        screen_.setShortcuts(withField(screen_.shortcuts(), field, text));
    return written;
}
