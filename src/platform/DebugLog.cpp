/*
 * Writes diagnostic lines to stderr when an environment switch, read once at the first call, is
 * on.
 */
#include "platform/DebugLog.h"

#include <QByteArray>
#include <cstdio>
#include <mutex>

bool debugLogEnabled()
{
    static const bool enabled = qgetenv("ORBIQUELL_DEBUG_LOG") == "1";
    return enabled;
}

void debugLog(const QString& line)
{
    if (!debugLogEnabled())
        return;
    static std::mutex mutex;
    const QByteArray bytes = line.toUtf8() + '\n';
    // Held through the flush, so lines from several threads come out whole.
    std::lock_guard lock(mutex);
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
}
