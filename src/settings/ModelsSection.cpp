/*
 * Builds the Models block, keeps its free mode switch in step with the preferences and runs the
 * two setup guides from flags in the shared ModelsSectionState. A changed flag leads through
 * guidesChanged to guidePresentationChanged(), which opens or closes the sheets and watches the
 * application's clicks while one is wanted. Free mode is not stored: it is worked out from the two
 * local preferences, so the switch is read again after a request. The model list is fetched when
 * the section appears and reaches the shared state later, through the event loop.
 */
#include "settings/ModelsSection.h"

#include "kit/AppFont.h"
#include "kit/ToggleSwitch.h"
#include "platform/NotificationCenter.h"
#include "platform/Preferences.h"
#include "services/LocalLLMService.h"
#include "settings/LocalOCRSettings.h"
#include "settings/ModelInfoView.h"
#include "settings/ModelRow.h"
#include "settings/OCRInfoView.h"
#include "settings/SettingsRowText.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

namespace {

bool preference(const char* key) { return Preferences::shared().boolValue(QString::fromLatin1(key), false); }
void setPreference(const char* key, bool value) { Preferences::shared().setValue(QString::fromLatin1(key), value); }

// Shows `guide` as a sheet over `section` while `wanted`, and closes it otherwise; closing it by
// any way calls `closed`.
template <typename Guide, typename Closed>
void presentGuide(QPointer<Guide>& guide, bool wanted, QWidget* section, Closed closed)
{
    // The sheet deletes itself on closing and the QPointer then turns null, so a call while it is
    // open does nothing and a later request builds a fresh one.
    if (wanted && !guide) {
        auto* sheet = new Guide(section);
        sheet->setAttribute(Qt::WA_DeleteOnClose);
        // QDialog emits finished for accept, reject and the window's close button alike. With the
        // section as context, the connection ends when the section is destroyed.
        QObject::connect(sheet, &QDialog::finished, section, std::move(closed));
        guide = sheet;
        sheet->placeOverParent();
        sheet->show();
    } else if (!wanted && guide) {
        // This emits finished as well, so `closed` runs from inside this call although the flag is
        // already false.
        guide->reject();
    }
}

}  // namespace

ModelsSection::ModelsSection(QWidget* parent)
    : QWidget(parent),
      state_(new ModelsSectionState),
      freeMode_(new ToggleSwitch),
      hint_(new ElidedLabel(Qt::ElideRight)),
      freeModeLabel_(new QLabel(QStringLiteral("Free mode")))
{
    // The rows get only a plain pointer to the state; the section owns it from here on.
    state_->setParent(this);
    setObjectName(QStringLiteral("modelsSection"));
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(16);

    auto* header = new QHBoxLayout;
    header->addWidget(settingsTitleLabel(QStringLiteral("Models"), this, 14, QFont::Bold));
    header->addStretch(1);
    hint_->setFullText(QStringLiteral("Run locally to use the features with no usage increment"));
    hint_->setFont(appFont(12));
    hint_->setForegroundRole(QPalette::PlaceholderText);
    hint_->setContentsMargins(0, 0, 2, 0);
    hint_->hide();
    header->addWidget(hint_);
    freeModeLabel_->setFont(appFont(14, QFont::Medium));
    freeModeLabel_->setContentsMargins(0, 0, 2, 0);
    header->addWidget(freeModeLabel_);
    freeMode_->setObjectName(QStringLiteral("freeMode"));
    header->addWidget(freeMode_);
    stack->addLayout(header);
    // Without WA_Hover the two widgets would get no HoverEnter or HoverLeave events, which
    // eventFilter() needs to show the hint.
    for (QWidget* hoverable : {static_cast<QWidget*>(freeModeLabel_), static_cast<QWidget*>(freeMode_)}) {
        hoverable->setAttribute(Qt::WA_Hover);
        hoverable->installEventFilter(this);
    }

    auto* rows = new QVBoxLayout;
    rows->setSpacing(8);
    ocrRow_ = new ModelRow(QStringLiteral("OCR"), state_);
    chatRow_ = new ModelRow(QStringLiteral("Chat"), state_);
    rows->addWidget(ocrRow_);
    rows->addWidget(chatRow_);
    stack->addLayout(rows);

    connect(freeMode_, &ToggleSwitch::switchRequested, this, &ModelsSection::setFreeMode);
    connect(state_, &ModelsSectionState::guidesChanged, this, &ModelsSection::guidePresentationChanged);
    NotificationCenter::shared().addObserverOnMain(QString::fromLatin1(NotificationName::mathOCRModelAvailabilityDidChange),
                                                   this, [this](const Notification&) { state_->modelFilesChanged(); });
    connect(&Preferences::shared(), &Preferences::changed, this, [this](const QString& key) {
        // Queued, so the switch is read again only back in the event loop, when setFreeMode() has
        // written both preferences and not just the first.
        if (key == QLatin1String(PrefKey::useLocalLLM) || key == QLatin1String(PrefKey::useLocalOCR))
            QMetaObject::invokeMethod(this, &ModelsSection::refresh, Qt::QueuedConnection);
    });
    refresh();
}

ModelsSection::~ModelsSection()
{
    // The filter sits on the application, which outlives the section, and is installed only while
    // a guide is wanted.
    if (watchingClicks_)
        qApp->removeEventFilter(this);
}

void ModelsSection::refresh() { freeMode_->setOn(isFreeModeOn()); }

bool ModelsSection::isLocalOCRReady() const { return LocalOCRSettings::isReady(LocalOCRSettings::currentMode()); }

// Local OCR with remote chat, or the reverse, counts as off.
bool ModelsSection::isFreeModeOn() const { return preference(PrefKey::useLocalOCR) && preference(PrefKey::useLocalLLM); }

void ModelsSection::setFreeMode(bool on)
{
    if (on) {
        enableFreeMode();
    } else {
        setPreference(PrefKey::useLocalOCR, false);
        setPreference(PrefKey::useLocalLLM, false);
    }
    // When enableFreeMode() only raised the alert, the preferences are unchanged, and this sets
    // the switch to what they say instead of what was asked for.
    refresh();
}

// Writes both preferences or neither. With OCR ready and no chat model, `missing` is just "Chat";
// with neither ready the message reads "the local OCR and Chat requirements". The model list is
// also empty until the first fetch has answered, and that counts as missing too.
void ModelsSection::enableFreeMode()
{
    QStringList missing;
    if (!isLocalOCRReady())
        missing << QStringLiteral("OCR");
    if (!state_->availableModels().isEmpty() && missing.isEmpty()) {
        setPreference(PrefKey::useLocalOCR, true);
        setPreference(PrefKey::useLocalLLM, true);
        return;
    }
    if (state_->availableModels().isEmpty())
        missing << QStringLiteral("Chat");
    const QString message = QStringLiteral("To enable Free Mode, you need to install the local ") +
                            missing.join(QStringLiteral(" and ")) +
                            QStringLiteral(" requirements first. Please follow the instructions in the Get Started guides.");
    // A repeated request replaces the alert still on screen, so two never stack up.
    if (alert_)
        alert_->reject();
    auto* alert = new QMessageBox(QMessageBox::NoIcon, QStringLiteral("Requirements Missing"), message, QMessageBox::NoButton, this);
    alert->setObjectName(QStringLiteral("requirementsAlert"));
    alert->setTextFormat(Qt::PlainText);
    alert->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton* ocrSetup = alert->addButton(QStringLiteral("OCR Setup"), QMessageBox::ActionRole);
    QPushButton* chatSetup = alert->addButton(QStringLiteral("Chat Setup"), QMessageBox::ActionRole);
    alert->addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    connect(alert, &QMessageBox::buttonClicked, this, [this, ocrSetup, chatSetup](QAbstractButton* button) {
        if (button == ocrSetup)
            state_->setShowOCRInfo(true);
        else if (button == chatSetup)
            state_->setShowInfo(true);
    });
    alert_ = alert;
    alert->setWindowModality(Qt::WindowModal);
    // open() returns at once, unlike exec(), so setFreeMode() goes on to correct the switch while
    // the alert is up.
    alert->open();
}

void ModelsSection::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Spontaneous show events come from the window system, for instance when a minimized window is
    // restored; they do not fetch the models again.
    if (!event->spontaneous())
        prepareOnAppear();
}

void ModelsSection::prepareOnAppear()
{
    Preferences& preferences = Preferences::shared();
    const QString key = QString::fromLatin1(PrefKey::localOCRMode);
    // A missing mode, or one stored as another type, is replaced by the mode in force.
    if (preferences.value(key).typeId() != QMetaType::QString)
        preferences.setValue(key, LocalOCRMode::current().rawValue());
    // The answer may come after the section is gone. The work is posted to the application's
    // thread and the pointer is tested there, where widgets are destroyed.
    QPointer<ModelsSection> self(this);
    LocalLLMService::shared().fetchModels([self](const QStringList& names) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [self, names] { if (self) self->applyLoadedModels(names); }, Qt::QueuedConnection);
    });
}

void ModelsSection::applyLoadedModels(const QStringList& names)
{
    // The selection is mended before the list is published, so whoever reacts to the new list
    // finds a selected model that is in it. With "mistral" selected and the names "llama3" and
    // "phi3", "llama3" is chosen. Names must match exactly: "mistral:latest" does not keep
    // "mistral". An empty list leaves the selection alone.
    if (!names.isEmpty() && !names.contains(state_->selectedModel()))
        state_->setSelectedModel(names.first());
    state_->setAvailableModels(names);
}

void ModelsSection::setFreeModeHovering(bool hovering)
{
    hint_->setVisible(hovering);
}

void ModelsSection::guidePresentationChanged()
{
    // Each guide is a sheet over the popover; closing it by any way clears its flag.
    presentGuide(modelInfo_, state_->showInfo(), this, [this] { state_->setShowInfo(false); });
    presentGuide(ocrInfo_, state_->showOCRInfo(), this, [this] { state_->setShowOCRInfo(false); });

    const bool open = state_->showInfo() || state_->showOCRInfo();
    // One filter serves both guides, and it stays until neither flag is set.
    if (open && !watchingClicks_) {
        qApp->installEventFilter(this);
        watchingClicks_ = true;
    } else if (!open && watchingClicks_) {
        qApp->removeEventFilter(this);
        watchingClicks_ = false;
    }
}

void ModelsSection::closeGuides()
{
    // Cleared first, so that the next click outside can post a new close.
    closePending_ = false;
    state_->setShowInfo(false);
    state_->setShowOCRInfo(false);
}

// Returning true swallows an event. As an application filter it sees the events of other widgets
// too, so whatever is not a press outside the guide must be let through.
bool ModelsSection::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == freeModeLabel_ || watched == freeMode_) {
        if (event->type() == QEvent::HoverEnter)
            setFreeModeHovering(true);
        else if (event->type() == QEvent::HoverLeave)
            setFreeModeHovering(freeModeLabel_->underMouse() || freeMode_->underMouse());
        return false;
    }
    if (event->type() != QEvent::MouseButtonPress || !watchingClicks_)
        return false;
    // A click outside the open guide closes it (after the click has been handled); a click on
    // the popover behind the guide does nothing else, as the guide covers it.
    QWidget* guide = modelInfo_ ? static_cast<QWidget*>(modelInfo_) : static_cast<QWidget*>(ocrInfo_);
    if (!guide || !guide->isVisible())
        return false;
    const QPoint at = static_cast<QMouseEvent*>(event)->globalPosition().toPoint();
    if (QRect(guide->mapToGlobal(QPoint(0, 0)), guide->size()).contains(at))
        return false;
    auto* target = qobject_cast<QWidget*>(watched);
    if (target && guide->isAncestorOf(target))
        return false;  // a menu or list of the guide itself
    // One press can pass the filter several times, first for the native window and then for the
    // widget under it, but must post a single close. Queuing keeps the sheet alive until the press
    // has been delivered.
    if (!closePending_) {
        closePending_ = true;
        QMetaObject::invokeMethod(this, &ModelsSection::closeGuides, Qt::QueuedConnection);
    }
    // Only a press on a widget in the section's own window is swallowed; one in another window
    // still does its work there.
    return target && target->window() == window();
}
