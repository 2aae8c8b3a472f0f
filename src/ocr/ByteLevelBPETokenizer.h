#pragma once

#include "ocr/OCRError.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

// Turns the formula decoder's token ids back into text. GPT-2 style byte-level BPE: every token
// is a string of stand-in characters, one per byte; decoding maps them back to bytes and reads
// the bytes as UTF-8 (ill-formed sequences become U+FFFD). Only the vocabulary of
// "tokenizer.json" is read; no merges, no encoding direction. Immutable; copies share the table
// and may be used from any number of threads.
class ByteLevelBPETokenizer {
public:
    // Reads "tokenizer.json" in `modelDirectory`. Errors: the file's error, the JSON error, or
    // LocalMathOCRError::invalidTokenizer for an unusable vocabulary (empty, negative ids, gaps).
    static OCRResult<ByteLevelBPETokenizer> load(const QString& modelDirectory);
    // The largest "tokenizer.json" read (the real one takes a few MB); a larger file, a FIFO or
    // another special file is refused without waiting on it.
    static constexpr qint64 maxFileBytes = qint64(64) << 20;
    // The same from the file's contents.
    static OCRResult<ByteLevelBPETokenizer> fromJSON(const QByteArray& json);

    // Stand-in character -> byte, the inverse of the GPT-2 byte-to-character table (256 entries).
    static std::unordered_map<char32_t, std::uint8_t> makeByteDecoder();

    // Never fails: unknown ids are skipped, characters outside the table are copied as they are.
    QString decode(std::span<const std::int64_t> ids) const;
    QString decode(const std::vector<std::int64_t>& ids) const { return decode(std::span<const std::int64_t>(ids)); }

    // The bytes a token stands for, or none when one of its characters is outside the table.
    static std::optional<std::string> bytes(const QString& token);

    std::size_t vocabularySize() const { return tokens_->size(); }
    QString token(std::int64_t id) const;

private:
    struct Entry {
        QString text;
        std::optional<std::string> bytes;  // precomputed bytes(for: text)
        bool skipped = false;              // "<pad>", "<s>", "</s>"
    };
    explicit ByteLevelBPETokenizer(std::shared_ptr<const std::vector<Entry>> tokens) : tokens_(std::move(tokens)) {}

    std::shared_ptr<const std::vector<Entry>> tokens_;
};

// Appends `bytes` read as UTF-8 to `out`, each maximal ill-formed subsequence becoming one U+FFFD.
void appendUTF8Repairing(std::string_view bytes, std::u16string& out);
