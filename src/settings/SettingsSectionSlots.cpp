/*
 * Creates the sections behind plain QWidget pointers and passes them no parent; the caller's
 * layout has to take them over.
 */
#include "settings/SettingsSectionSlots.h"

#include "settings/AppDataSection.h"
#include "settings/OtherSection.h"
#include "settings/SettingsView.h"
#include "settings/ShortcutsSection.h"

#include <QWidget>

QWidget* makeShortcutsSection(SettingsView& screen) { return new ShortcutsSection(screen, screen.hotKeys()); }
QWidget* makeAppDataSection(AppViewModel* viewModel) { return new AppDataSection(viewModel); }
QWidget* makeOtherSection() { return new OtherSection; }
