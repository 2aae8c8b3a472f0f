// The formula recogniser's "tokenizer.json", as read from the model folder, then decoding ids
// taken from the same bytes.
#include "FuzzInput.h"
#include "ocr/ByteLevelBPETokenizer.h"

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    auto tokenizer = ByteLevelBPETokenizer::fromJSON(fuzzBytes(data, size));
    if (!tokenizer)
        return 0;
    std::vector<std::int64_t> ids;
    for (std::size_t i = 0; i < size && ids.size() < 64; ++i)
        ids.push_back(std::int64_t(std::int8_t(data[i])) * 3);
    ids.push_back(std::int64_t(tokenizer->vocabularySize()));
    (void)tokenizer->decode(ids);
    return 0;
}
