// A streamed chat reply (newline-delimited JSON) arriving in chunks whose sizes come from the
// input's first byte.
#include "FuzzInput.h"
#include "services/NDJSONLineSplitter.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::size_t chunk = std::size_t(data[0] % 17) + 1;
    const QByteArray stream = fuzzBytes(data + 1, size - 1);
    NDJSONLineSplitter splitter;
    for (qsizetype at = 0; at < stream.size(); at += qsizetype(chunk))
        for (const QByteArray& line : splitter.append(stream.mid(at, qsizetype(chunk))))
            (void)chatContentFromLine(line);
    if (const auto rest = splitter.takeRemainder())
        (void)chatContentFromLine(*rest);
    return 0;
}
