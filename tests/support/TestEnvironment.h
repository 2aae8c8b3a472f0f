#pragma once

#include <QString>

// Every test process runs with its own temporary HOME and XDG folders (set up by the test
// main before the application object exists), so nothing touches the user's files.
namespace TestEnvironment {
QString root();     // the temporary folder that holds all of the below
QString home();     // $HOME
QString dataHome(); // $XDG_DATA_HOME
QString configHome();
QString runtimeDir();  // $XDG_RUNTIME_DIR, mode 0700
QString tempDir();     // $TMPDIR

void setUp();     // called by the test main
void tearDown();  // called by the test main
}  // namespace TestEnvironment
