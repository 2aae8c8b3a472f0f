#include "settings/SettingsSectionSlots.h"

#include <QWidget>

// Empty stand-ins until each section lands; replace the body of a factory with its section.
static QWidget* emptySection(const char* name)
{
    auto* section = new QWidget;
    section->setObjectName(QString::fromLatin1(name));
    section->setFixedHeight(0);
    return section;
}

QWidget* makeShortcutsSection(SettingsView&) { return emptySection("shortcutsSection"); }
QWidget* makeAppDataSection(AppViewModel*) { return emptySection("appDataSection"); }
QWidget* makeOtherSection() { return emptySection("otherSection"); }
