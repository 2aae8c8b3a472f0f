#include "settings/SettingsView.h"

#include "kit/FocusRing.h"
#include "kit/AppFont.h"
#include "app/AppViewModel.h"
#include "kit/Palette.h"
#include "app/ShortcutManager.h"
#include "kit/TopBarButton.h"
#include "kit/SlimScrollBars.h"
#include "settings/ModelsSection.h"
#include "settings/ProfileSection.h"
#include "settings/SettingsSectionSlots.h"

#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

constexpr int defaultPadding = 16;
constexpr int sectionSpacing = 18;

// The thin line between two sections.
class SectionDivider : public QWidget {
public:
    SectionDivider() { setFixedHeight(1); }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), Color::cardBorder()); }
};

}  // namespace

SettingsView::SettingsView(AppViewModel* viewModel, const Shortcuts& shortcuts,
                           std::optional<QString> activeRecordingShortcut, ShortcutManager* hotKeys, QWidget* parent)
    : QWidget(parent),
      viewModel_(viewModel),
      shortcuts_(shortcuts),
      activeRecordingShortcut_(std::move(activeRecordingShortcut)),
      hotKeys_(hotKeys ? hotKeys : &ShortcutManager::shared())
{
    setObjectName(QStringLiteral("settings"));
    setFixedSize(550, 450);
    // The screen holds the focus itself until the user moves it with Tab, so that no control is
    // worked by a Space typed before choosing one.
    setFocusPolicy(Qt::ClickFocus);
    bindBackground(this, &Color::appBackground);

    auto* screen = new QVBoxLayout(this);
    screen->setContentsMargins(0, 0, 0, 0);
    screen->setSpacing(0);
    screen->addWidget(makeHeader());

    auto* scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("settingsScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    useSlimScrollBars(scroll);
    auto* column = new QWidget;
    column->setAutoFillBackground(false);
    // The column is exactly as wide as the popover: its contents wrap or shorten their texts
    // instead of widening it, as nothing could be reached past the edge.
    column->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    scroll->viewport()->setAutoFillBackground(false);
    auto* stack = new QVBoxLayout(column);
    stack->setContentsMargins(defaultPadding, defaultPadding, defaultPadding, defaultPadding);
    stack->setSpacing(sectionSpacing);

    auto* profile = new ProfileSection(viewModel_);
    auto* models = new ModelsSection;
    sections_ = {profile, makeShortcutsSection(*this), models, makeAppDataSection(viewModel_), makeOtherSection()};
    for (qsizetype i = 0; i < sections_.size(); ++i) {
        if (i > 0)
            stack->addWidget(new SectionDivider);
        stack->addWidget(sections_[i]);
    }
    stack->addStretch(1);
    // Tab moves through the controls of the sections, each shown with a ring; the scroll area
    // itself is no stop (it scrolls to the control that takes the focus).
    new FocusRing(column);
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setWidget(column);
    screen->addWidget(scroll, 1);
}

void SettingsView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    QWidget* focus = window()->focusWidget();
    if (!focus || !isAncestorOf(focus))
        setFocus(Qt::OtherFocusReason);
}

QWidget* SettingsView::makeHeader()
{
    auto* header = new QWidget;
    auto* grid = new QGridLayout(header);
    grid->setContentsMargins(defaultPadding, defaultPadding, defaultPadding, 0);
    auto* title = new QLabel(QStringLiteral("Settings"));
    title->setFont(appFont(14, QFont::Bold));
    title->setAlignment(Qt::AlignCenter);
    auto* back = new TopBarButton(QStringLiteral("chevron.left"),
                                  [this] { viewModel_->setCurrentView(ViewType::history); });
    back->setObjectName(QStringLiteral("settingsBack"));
    grid->addWidget(title, 0, 0, Qt::AlignCenter);
    grid->addWidget(back, 0, 0, Qt::AlignLeft | Qt::AlignVCenter);
    return header;
}

void SettingsView::setShortcuts(const Shortcuts& shortcuts)
{
    if (shortcuts == shortcuts_)
        return;
    shortcuts_ = shortcuts;
    emit shortcutsChanged();
    saveShortcuts(shortcuts_);
}

void SettingsView::setActiveRecordingShortcut(const std::optional<QString>& label)
{
    if (label == activeRecordingShortcut_)
        return;
    activeRecordingShortcut_ = label;
    emit activeRecordingShortcutChanged();
}

void SettingsView::saveShortcuts(const Shortcuts& shortcuts)
{
    // A failed write keeps the former file; the hot keys are registered again from it all the same.
    shortcuts.save(hotKeys_->fileURL);
    if (hotKeys_->isEnabled) {
        hotKeys_->unregisterHotKeys();
        hotKeys_->registerHotKeys();
    }
}
