/*
 * Drives one settings row, for chat models or for local OCR: a switch, a picker and a button that
 * runs a test, with download progress added for OCR. Preferences, ModelsSectionState and the
 * download manager hold the settings; user actions write to them, their change signals lead to
 * refresh(), and refresh() sets the widgets from what is stored. The test state, running_ and
 * result_, lives in the row itself: a run sets it, finish() ends the run, and a timer then folds
 * the button.
 */
#include "settings/ModelRow.h"

#include "kit/AppFont.h"
#include "kit/Palette.h"
#include "kit/ToggleSwitch.h"
#include "ocr/OCRAssetsDownloadManager.h"
#include "platform/Preferences.h"
#include "services/LocalLLMService.h"
#include "settings/LocalOCRSettings.h"
#include "settings/SettingsButtons.h"
#include "settings/SettingsRowText.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QCoreApplication>
#include <QFontMetricsF>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QProgressBar>
#include <QTextDocument>

#include <cmath>

namespace {

// A switch that was never stored reads as off.
bool preference(const char* key) { return Preferences::shared().boolValue(QString::fromLatin1(key), false); }
void setPreference(const char* key, bool value) { Preferences::shared().setValue(QString::fromLatin1(key), value); }

QLabel* text(const QString& value, int size, bool secondary = false)
{
    QLabel* label = settingsTitleLabel(value, nullptr, size);
    if (secondary)
        label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

QWidget* row(const QList<QWidget*>& items, int spacing)
{
    auto* box = new QWidget;
    auto* layout = new QHBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    for (QWidget* item : items)
        layout->addWidget(item, 0, Qt::AlignVCenter);
    // The fixed height keeps the line from jumping when its items show, hide or change.
    box->setFixedHeight(24);
    return box;
}

// A picker on a rounded card: the choice, shortened in the middle when the picker is narrower
// than it, and a drop-down chevron. Its list shows the current and the hovered entry on a
// grey that stands out from the card in both appearances.
class SettingsPicker : public QComboBox {
public:
    static constexpr int maxWidth = 200;
    static constexpr int minWidth = 80;

    SettingsPicker()
    {
        // The same font as in widestWidth(), whose result fitTo() receives; with another one the
        // widths would not match the drawn text.
        setFont(appFont(14));
        setFocusPolicy(Qt::TabFocus);
        setFixedHeight(24);
        setSizeAdjustPolicy(QComboBox::AdjustToContentsOnFirstShow);
        followPalette(this, [this] { styleList(); });
        // A model name is the server's text: shown as it is, never as markup.
        connect(this, &QComboBox::currentTextChanged, this,
                [this](const QString& text) { setToolTip(Qt::convertFromPlainText(text, Qt::WhiteSpaceNoWrap)); });
    }

    // `textWidth` is the widest choice's; the picker never grows past `maxWidth`, and its
    // list is as wide as the widest choice.
    void fitTo(int textWidth)
    {
        // As wide as the widest choice when the row has room, else narrower (the choice is
        // then shortened): the row never pushes its last button out of the popover.
        setMinimumWidth(qMin(textWidth + 40, minWidth));
        // The 40 covers the left inset of 8, the chevron's 20 and 12 to spare. A widest text of
        // 100 lets the picker range from 80 to 140; one of 300 gives 80 to 200 with a list at
        // least 340 wide; one of 30 fixes the picker at 70.
        setMaximumWidth(qMin(textWidth + 40, maxWidth));
        view()->setMinimumWidth(textWidth + 40);
    }
    // Asks for the full width and lets the layout shrink it towards the minimum. Until fitTo() has
    // run, the maximum is Qt's huge default, so a picker has to be fitted before it is laid out.
    QSize sizeHint() const override { return {maximumWidth(), 24}; }
    QSize minimumSizeHint() const override { return {minimumWidth(), 24}; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath card;
        card.addRoundedRect(QRectF(rect()), 6, 6);
        painter.fillPath(card, Color::cardBackground());
        const QColor ink = palette().color(QPalette::WindowText);
        // What the inset and the chevron leave for the text: 52 pixels when the picker is 80 wide.
        // Longer text is shortened to this width.
        const QRectF textRect(8, 0, width() - 8 - arrowWidth, height());
        painter.setPen(ink);
        painter.setFont(font());
        painter.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft,
                         fontMetrics().elidedText(currentText(), Qt::ElideMiddle, int(textRect.width())));
        // The chevron that says a list opens here.
        const QPointF centre(width() - arrowWidth / 2.0, height() / 2.0 + 1);
        QPainterPath chevron;
        chevron.moveTo(centre + QPointF(-3.5, -2));
        chevron.lineTo(centre + QPointF(0, 1.5));
        chevron.lineTo(centre + QPointF(3.5, -2));
        painter.setPen(QPen(Color::secondaryIcon(), 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.drawPath(chevron);
    }

private:
    static constexpr int arrowWidth = 20;

    // The colours enter the style sheet as fixed names, so the sheet suits just the appearance it
    // was built in and has to be built again for another palette.
    void styleList()
    {
        const Appearance appearance = currentAppearance();
        // The current and the hovered entry: a grey the text reads on, never the card colour.
        const QColor chosen = dynamicGray(appearance, 0.32, 0.86);
        view()->setStyleSheet(QStringLiteral("QAbstractItemView { background: %1; color: %2; border: 1px solid %3;"
                                             " outline: 0; selection-background-color: %4; selection-color: %2; }"
                                             "QAbstractItemView::item { min-height: 22px; padding: 0 6px; }")
                                  .arg(Color::cardBackground().name(), Color::primaryText().name(),
                                       Color::cardBorder().name(), chosen.name()));
    }
};

SettingsPicker* makePicker() { return new SettingsPicker; }

}  // namespace

// The flag is set before either signal goes out, so a slot reads the new value. Setting the value
// it already has emits nothing, which also ends the loop when a slot sets the flag again.
void ModelsSectionState::setGuideFlag(bool& flag, bool value)
{
    if (value == flag)
        return;
    flag = value;
    emit guidesChanged();
    emit changed();
}

void ModelsSectionState::setShowInfo(bool value) { setGuideFlag(showInfo_, value); }

void ModelsSectionState::setShowOCRInfo(bool value) { setGuideFlag(showOCRInfo_, value); }

// Emits even for an equal list; ModelRow::refreshPicker() does the comparing.
void ModelsSectionState::setAvailableModels(const QStringList& models)
{
    availableModels_ = models;
    emit changed();
}

// The name is not checked against the available models. One that is not among them leaves the
// picker without a current entry.
void ModelsSectionState::setSelectedModel(const QString& model)
{
    selectedModel_ = model;
    emit changed();
}

GetStartedButton::GetStartedButton(QWidget* parent) : ScalingButton(100, parent)
{
    setText(QStringLiteral("Get Started"));
    setObjectName(QStringLiteral("getStarted"));
    setFont(appFont(10));
    setFocusPolicy(Qt::TabFocus);
    // Has to follow setText() and setFont(), since sizeHint() measures both; changing either later
    // would not resize the button.
    setFixedSize(sizeHint());
}

// Room for the frame of paintEvent() at a scale of up to 1.05, plus 2 pixels for the outline; at a
// larger scale the edges would be cut. A text 51 wide gives 61, scaled 64.05, rounded up 65, and
// so 67.
QSize GetStartedButton::sizeHint() const
{
    const QFontMetricsF metrics(font());
    return {int(std::ceil((metrics.horizontalAdvance(text()) + 10) * 1.05)) + 2, int(std::ceil((metrics.height() + 2) * 1.05)) + 2};
}

void GetStartedButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPointF centre = QRectF(rect()).center();
    // With the origin at the centre the button grows evenly to all sides; the frame is therefore
    // laid out around (0, 0).
    painter.translate(centre);
    painter.scale(scale(), scale());
    const QFontMetricsF metrics(font());
    const QSizeF box(metrics.horizontalAdvance(text()) + 10, metrics.height() + 2);
    const QRectF frame(-box.width() / 2, -box.height() / 2, box.width(), box.height());
    // A card with a clear outline and text in the text colour: a button, not a greyed-out label.
    QPainterPath path;
    path.addRoundedRect(frame, 4, 4);
    painter.fillPath(path, Color::cardBackground());
    painter.setPen(QPen(Color::secondaryIcon(), 1.0));
    painter.drawPath(path);
    painter.setFont(font());
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(frame, Qt::AlignCenter, text());
}

// The download widgets and the fade are made for the OCR row alone, and noModels_ for the chat row
// alone, so code using them has to check isChat() first.
ModelRow::ModelRow(const QString& label, ModelsSectionState* state, QWidget* parent)
    : QWidget(parent), label_(label), state_(state), switch_(new ToggleSwitch), runLocally_(text(QStringLiteral("Run locally"), 14))
{
    setObjectName(isChat() ? QStringLiteral("chatRow") : QStringLiteral("ocrRow"));
    auto* lines = new QVBoxLayout(this);
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(4);
    auto* layout = new QHBoxLayout;
    layout->setSpacing(12);
    lines->addLayout(layout);

    auto* title = new QHBoxLayout;
    title->setSpacing(10);
    title->addWidget(text(label_, 14));
    auto* getStarted = new GetStartedButton;
    connect(getStarted, &QAbstractButton::clicked, this, [this] {
        if (isChat())
            state_->setShowInfo(true);
        else
            state_->setShowOCRInfo(true);
    });
    title->addWidget(getStarted);
    layout->addLayout(title);
    layout->addStretch(1);

    picker_ = makePicker();
    // Folded, the button gives its room back to the picker (the row would not hold both).
    action_ = new ExpandingButton(
        ExpandingButton::Look{QStringLiteral("chevron.left"), expandedWidth, idleTitle(), {}, {}, 1.05, true});
    action_->setObjectName(QStringLiteral("actionButton"));
    connect(action_, &QAbstractButton::clicked, this, &ModelRow::actionButtonTapped);
    QList<QWidget*> extraItems{picker_};
    if (isChat()) {
        noModels_ = text(QStringLiteral("No models"), 12, true);
        extraItems << noModels_;
        // `activated` comes from a choice by the user, not from setCurrentIndex(), so
        // refreshPicker() does not come back here as a selection. The item data holds the full
        // model name; the visible text may lack its ":latest".
        connect(picker_, &QComboBox::activated, this, [this](int index) { selectModel(picker_->itemData(index).toString()); });
    } else {
        for (LocalOCRMode mode : LocalOCRMode::allCases())
            picker_->addItem(LocalOCRSettings::modeLabel(mode), mode.rawValue());
        // The cast holds because makePicker() creates nothing else. The modes are fixed, so one
        // fitting is enough. The names repeat those of LocalOCRSettings::modeLabel(), and a label
        // changed there has to change here too.
        static_cast<SettingsPicker*>(picker_)->fitTo(
            widestWidth({QStringLiteral("Math"), QStringLiteral("Text"), QStringLiteral("Mixed")}));
        connect(picker_, &QComboBox::activated, this, [this](int index) {
            if (const auto mode = LocalOCRMode::fromRawValue(picker_->itemData(index).toString()))
                selectOCRMode(*mode);
        });
    }
    extraItems << action_;
    // One box around the picker and the button lets refresh() show or hide them together with the
    // switch.
    extras_ = row(extraItems, 8);
    runControls_ = row({runLocally_, switch_, extras_}, 12);
    layout->addWidget(runControls_);

    if (!isChat()) {
        downloadBar_ = new QProgressBar;
        // Matches LocalOCRSettings::progressPermille(). On a bar 120 pixels wide the steps are
        // finer than a pixel.
        downloadBar_->setRange(0, 1000);
        downloadBar_->setTextVisible(false);
        downloadBar_->setFixedSize(120, 6);
        percent_ = text(QString(), 12, true);
        // Keeps the bar from shifting while the percentage gains digits, as long as it fits into
        // 36 pixels.
        percent_->setMinimumWidth(36);
        percent_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        downloadRow_ = row({text(QStringLiteral("Downloading"), 12, true), downloadBar_, percent_}, 8);
        layout->addWidget(downloadRow_);
        downloadFailure_ = text(QString(), 12);
        downloadFailure_->setObjectName(QStringLiteral("downloadFailure"));
        downloadFailure_->setWordWrap(true);
        downloadFailure_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        bindColor(downloadFailure_, QPalette::WindowText, [] { return Color::systemRed(); });
        lines->addWidget(downloadFailure_);
        // "Run locally" is dimmed while the chosen mode lacks its models.
        runLocallyFade_ = new QGraphicsOpacityEffect(runLocally_);
        runLocally_->setGraphicsEffect(runLocallyFade_);
        connect(&OCRAssetsDownloadManager::shared(), &OCRAssetsDownloadManager::changed, this, &ModelRow::refresh);
    }

    connect(switch_, &ToggleSwitch::switchRequested, this, [this](bool on) {
        if (isChat())
            setPreference(PrefKey::useLocalLLM, on);
        else
            setLocalOCR(on);
    });
    foldTimer_.setSingleShot(true);
    connect(&foldTimer_, &QTimer::timeout, this, &ModelRow::collapseActionButton);
    connect(state_, &ModelsSectionState::changed, this, &ModelRow::refresh);
    // Queued, so that the row refreshes after the code that stores has finished.
    // LocalOCRSettings::storeMode() writes two keys and selectOCRMode() may then turn local OCR
    // off; the row should show the outcome, not a step in between. Several queued refreshes do no
    // harm, as each reads the stored values anew.
    connect(&Preferences::shared(), &Preferences::changed, this, [this](const QString& key) {
        if (key == QLatin1String(PrefKey::useLocalLLM) || key == QLatin1String(PrefKey::useLocalOCR) ||
            key == QLatin1String(PrefKey::localOCRMode))
            QMetaObject::invokeMethod(this, &ModelRow::refresh, Qt::QueuedConnection);
    });
    // Comes last because refresh() uses the widgets made above and settles what is still open:
    // switch state, visibility, current entry and label.
    refresh();
}

int ModelRow::widestWidth(const QStringList& names)
{
    const QFontMetricsF metrics(appFont(14));
    qreal widest = 0;
    for (const QString& name : names)
        widest = std::max(widest, metrics.horizontalAdvance(name));
    return int(std::ceil(widest));
}

bool ModelRow::isLocalOCRReady() const { return LocalOCRSettings::isReady(LocalOCRSettings::currentMode()); }

bool ModelRow::isActionExpanded() const { return action_->isExpanded(); }

QString ModelRow::idleTitle() const
{
    if (isChat())
        return QStringLiteral("Test Installation");
    switch (LocalOCRSettings::currentMode()) {
    case LocalOCRMode::mathFormula: return QStringLiteral("Validate Formula");
    case LocalOCRMode::textOnly: return QStringLiteral("Validate Vision");
    case LocalOCRMode::mixed: return QStringLiteral("Validate Mixed");
    }
    return {};
}

// A run in progress goes before a result, and a result before the idle title. The result outlives
// the folding, so unfolding the button shows it again until a new run or a choice in the picker
// clears it.
QString ModelRow::actionLabel() const
{
    if (running_)
        return QStringLiteral("Testing...");
    return result_.value_or(idleTitle());
}

void ModelRow::refreshActionLabel()
{
    QColor (*colour)() = nullptr;
    if (!running_ && result_) {
        // The colour is read from the words: "Vision Ready" and "Success !" turn green, "Error"
        // red. A new success text has to contain one of the two words. While testing or idle the
        // colour stays null.
        const bool good = result_->contains(QLatin1String("Ready")) || result_->contains(QLatin1String("Success"));
        colour = good ? [] { return Color::systemGreen(); } : [] { return Color::systemRed(); };
    }
    action_->setExpandedText(actionLabel(), colour);
}

void ModelRow::refresh()
{
    if (!isChat()) {
        const OCRAssetsDownloadManager& download = OCRAssetsDownloadManager::shared();
        downloadRow_->setVisible(download.isDownloading());
        runControls_->setVisible(!download.isDownloading());
        downloadBar_->setValue(LocalOCRSettings::progressPermille(download.fraction()));
        percent_->setText(LocalOCRSettings::percentText(download.fraction()));
        // A status counts as a failure to show just while nothing is downloading, so the progress
        // bar and an earlier message do not appear together.
        const std::optional<QString> failure = download.isDownloading() ? std::nullopt : download.lastStatus();
        downloadFailure_->setText(failure.value_or(QString()));
        downloadFailure_->setVisible(failure.has_value());

        const bool ready = isLocalOCRReady();
        switch_->setEnabled(ready);
        runLocallyFade_->setOpacity(ready ? 1.0 : 0.5);
    }
    const bool on = preference(isChat() ? PrefKey::useLocalLLM : PrefKey::useLocalOCR);
    switch_->setOn(on);
    extras_->setVisible(on);
    refreshPicker();
    refreshActionLabel();
}

void ModelRow::refreshPicker()
{
    const QSignalBlocker blocker(picker_);
    if (!isChat()) {
        picker_->setCurrentIndex(picker_->findData(LocalOCRSettings::currentMode().rawValue()));
        return;
    }
    const QStringList& models = state_->availableModels();
    QStringList shown;
    for (const QString& name : models)
        shown << LocalOCRSettings::displayModelName(name);
    // Compares full names and their order, and rebuilds the list just when they differ, since
    // refresh() runs often and clearing would take the entries away under an open list. With the
    // counts equal, itemData(i) stays in range; a list that merely lost its last name already
    // differs by count.
    bool same = picker_->count() == models.size();
    for (int i = 0; same && i < models.size(); ++i)
        same = picker_->itemData(i).toString() == models[i];
    if (!same) {
        picker_->clear();
        for (int i = 0; i < models.size(); ++i)
            picker_->addItem(shown[i], models[i]);
    }
    // findData() gives -1 for a selected model that is not in the list; the picker then shows no
    // entry instead of a wrong one.
    picker_->setCurrentIndex(picker_->findData(state_->selectedModel()));
    static_cast<SettingsPicker*>(picker_)->fitTo(widestWidth(shown));
    picker_->setVisible(!models.isEmpty());
    noModels_->setVisible(models.isEmpty());
}

void ModelRow::actionButtonTapped()
{
    // The first tap just unfolds the button and shows its label; a tap while it is unfolded starts
    // the test.
    if (!action_->isExpanded()) {
        expandActionButton();
        return;
    }
    // An expanded button always starts a new run, also while one is going on.
    if (isChat())
        runConnectionTest();
    else
        runOCRValidation();
}

// The label is set first, so the button unfolds with the current text. Starting the timer again
// restarts its full time.
void ModelRow::expandActionButton()
{
    refreshActionLabel();
    action_->setExpanded(true);
    foldTimer_.start(expandedFoldMs);
}

// Folding by itself leaves running_ and result_ alone: a test goes on, and its result is kept for
// the next unfolding.
void ModelRow::collapseActionButton()
{
    action_->setExpanded(false);
    foldTimer_.stop();
}

void ModelRow::runConnectionTest()
{
    running_ = true;
    result_.reset();
    // Without this the fold timer of the unfolding could close the button during a long test;
    // finish() starts it again.
    foldTimer_.stop();
    refreshActionLabel();
    QPointer<ModelRow> self(this);
    // The answer is posted to the application object, not to the row, because the row may be gone
    // when the service calls back. `self` is tested on the main thread, where the row lives, right
    // before it is used.
    LocalLLMService::shared().testModel(state_->selectedModel(), [self](bool success) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, success] {
                if (self)
                    self->finish(success ? QStringLiteral("Success !") : QStringLiteral("Error"));
            },
            Qt::QueuedConnection);
    });
}

void ModelRow::runOCRValidation()
{
    running_ = true;
    result_.reset();
    foldTimer_.stop();
    refreshActionLabel();
    // The label names the mode the run tested, even when the mode changes while it runs.
    const LocalOCRMode mode = LocalOCRSettings::currentMode();
    // Capturing a bare `this` works here because validate() gets the row as its context and drops
    // the answer once the row is gone.
    LocalOCRSettings::validate(mode, this, [this, mode](bool ok) {
        if (!ok) {
            finish(QStringLiteral("Error"));
            return;
        }
        switch (mode) {
        case LocalOCRMode::mathFormula: finish(QStringLiteral("Ready")); break;
        case LocalOCRMode::textOnly: finish(QStringLiteral("Vision Ready")); break;
        case LocalOCRMode::mixed: finish(QStringLiteral("Mixed Ready")); break;
        }
    });
}

// running_ has to be cleared before the label is refreshed, or actionLabel() would go on giving
// "Testing...". The button then stays open for resultFoldMs, so the result can be read.
void ModelRow::finish(const QString& resultText)
{
    running_ = false;
    result_ = resultText;
    refreshActionLabel();
    foldTimer_.start(resultFoldMs);
}

// The old result belongs to another model and is dropped. Storing the name emits changed(), whose
// refresh() still sees that result, so the label is refreshed once more at the end.
void ModelRow::selectModel(const QString& name)
{
    state_->setSelectedModel(name);
    result_.reset();
    collapseActionButton();
    refreshActionLabel();
}

void ModelRow::selectOCRMode(LocalOCRMode mode)
{
    // Stored first, because the idle title that refreshActionLabel() may show is read from the
    // stored mode.
    LocalOCRSettings::storeMode(mode);
    result_.reset();
    collapseActionButton();
    refreshActionLabel();
    // The choice is kept even when its models are missing, but local OCR does not stay on for a
    // mode that cannot run. Going from text to mixed without models stores mixed, turns the switch
    // off and raises the flag for the OCR guide. If local OCR was already off, neither of the last
    // two happens.
    if (!LocalOCRSettings::isReady(mode) && preference(PrefKey::useLocalOCR)) {
        setPreference(PrefKey::useLocalOCR, false);
        state_->setShowOCRInfo(true);
    }
}

void ModelRow::setLocalOCR(bool on)
{
    // Turning off needs no models; turning on needs those of the stored mode.
    if (!on || isLocalOCRReady()) {
        setPreference(PrefKey::useLocalOCR, on);
        return;
    }
    // The preference stays as it was. Raising the flag emits changed(), and refresh() then sets
    // the switch back to the stored value.
    state_->setShowOCRInfo(true);
}
