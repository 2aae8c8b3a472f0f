#pragma once

#include <QString>

namespace AppInfo {
QString version();      // the app's version, e.g. "1.0.0"
QString buildNumber();  // the build's number, e.g. "1"; empty when the build set none
QString resourceDir();  // folder of the pages' files (HTML templates, MathJax, marked, DOMPurify)
// Whether this program was started from the build folder it was built in (the tests and their
// helpers): only then may it fall back on files of that folder. An installed copy never does.
bool runsFromBuildTree();
}  // namespace AppInfo
