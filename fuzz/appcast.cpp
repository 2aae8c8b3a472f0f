// The update feed (RSS with release items), read for an app of a version taken from the input.
#include "FuzzInput.h"
#include "platform/AppcastChecker.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes = fuzzBytes(data, size);
    // A first line, when short, is the running version; the rest is the feed.
    const qsizetype newline = bytes.indexOf('\n');
    const bool versionLine = newline >= 0 && newline < 32;
    const QString current = versionLine ? QString::fromUtf8(bytes.left(newline)) : QStringLiteral("1.0.0");
    bool readable = false;
    if (const auto item = newestAppcastItem(versionLine ? bytes.mid(newline + 1) : bytes, current, &readable))
        (void)compareVersions(item->version, current);
    return 0;
}
