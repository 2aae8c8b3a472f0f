// A stored chat from the chat history folder; a chat that decodes is written out again.
#include "FuzzInput.h"
#include "app/ChatHistoryItem.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    QString error;
    if (const auto item = ChatHistoryItem::decode(fuzzBytes(data, size), &error))
        (void)item->encode();
    return 0;
}
