#pragma once

#include <QString>

namespace AppInfo {
QString version();      // the app's version, e.g. "1.0.0"
QString resourceDir();  // folder of the pages' files (HTML templates, MathJax, marked, DOMPurify)
}  // namespace AppInfo
