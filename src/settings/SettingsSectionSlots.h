#pragma once

class AppViewModel;
class QWidget;
class SettingsView;

// The sections of the settings screen that are built in their own files, each made anew every
// time the screen is built. The screen places them; each factory gives its section's widget.

// Hot keys on/off and the recorder: edits the screen's working copy through
// `SettingsView::shortcuts()` / `setShortcuts()` and the recording row through
// `activeRecordingShortcut()` / `setActiveRecordingShortcut()`.
QWidget* makeShortcutsSection(SettingsView& screen);
// Counts and sizes of the stored data, its deletion, and the local Ollama models.
QWidget* makeAppDataSection(AppViewModel* viewModel);
// Chat window size, launch at login, feedback, version and updates, quit.
QWidget* makeOtherSection();
