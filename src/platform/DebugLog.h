#pragma once

#include <QString>

// Diagnostic lines such as "ProxyService: request failed". The delivered program writes nothing;
// setting ORBIQUELL_DEBUG_LOG=1 sends each line to stderr for development and tests.
// Callers never pass tokens, passwords or keys.
void debugLog(const QString& line);

// Whether debug lines are written (read once from the environment).
bool debugLogEnabled();
