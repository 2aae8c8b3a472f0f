// A snip record from the snips folder, decoded as the history reads it.
#include "FuzzInput.h"
#include "rendering/SnipHistory.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    (void)SnipHistory::decodeHistoryItem(fuzzBytes(data, size), QStringLiteral("/snips/screenshot_1.0.json"));
    return 0;
}
