#include "settings/SettingsSectionSlots.h"

#include "settings/AppDataSection.h"
#include "settings/SettingsView.h"
#include "settings/ShortcutsSection.h"

#include <QWidget>

// Empty stand-ins until each section lands; replace the body of a factory with its section.
static QWidget* emptySection(const char* name)
{
    auto* section = new QWidget;
    section->setObjectName(QString::fromLatin1(name));
    section->setFixedHeight(0);
    return section;
}

QWidget* makeShortcutsSection(SettingsView& screen) { return new ShortcutsSection(screen, screen.hotKeys()); }
QWidget* makeAppDataSection(AppViewModel* viewModel) { return new AppDataSection(viewModel); }
QWidget* makeOtherSection() { return emptySection("otherSection"); }
