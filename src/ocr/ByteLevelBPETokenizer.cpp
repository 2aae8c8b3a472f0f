/*
 * Turns a JSON vocabulary into a table indexed by token id and uses it to turn id sequences into
 * text. Loading checks that the ids fill the table without gaps and works out the bytes of each
 * token once, so decoding needs just an index lookup per id. Decoding joins the bytes of
 * neighbouring tokens before reading them as UTF-8, because one character may be split over
 * several tokens. The table is const after loading and shared by copies, so decoding takes no
 * lock.
 */
#include "ocr/ByteLevelBPETokenizer.h"

#include "ocr/LocalMathOCRError.h"
#include "ocr/MathOCRModelManager.h"
#include "platform/WholeFile.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QStringView>

#include <array>
#include <limits>

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Scalar -> byte for the 256 stand-in characters (scalars 0..323), -1 elsewhere.
struct ByteTable {
    // 188 of the byte values stand for themselves and the other 68 are numbered from 256 upwards,
    // which gives 256 + 68 = 324 slots.
    std::array<std::int16_t, 324> byteOf{};
    ByteTable()
    {
        byteOf.fill(-1);
        char32_t next = 256;
        for (int b = 0; b < 256; ++b) {
            const bool printable = (b >= 33 && b <= 126) || (b >= 161 && b <= 172) || (b >= 174 && b <= 255);
            // A byte outside the printable ranges takes the next free scalar from 256 on: byte 0
            // becomes 256 and the space, byte 32, becomes 288.
            byteOf[printable ? char32_t(b) : next++] = std::int16_t(b);
        }
    }
    // char32_t is unsigned, so the upper bound is the one check needed before indexing.
    int lookup(char32_t c) const { return c < byteOf.size() ? byteOf[c] : -1; }
};

const ByteTable& byteTable()
{
    static const ByteTable table;
    return table;
}

void appendScalar(char32_t c, std::u16string& out)
{
    if (c < 0x10000) {
        out.push_back(char16_t(c));
    } else {
        // Splits c into a surrogate pair: U+1F600 leaves 0xF600, whose upper bits give 0xD83D and
        // whose lower ten bits give 0xDE00. c must not exceed U+10FFFF.
        c -= 0x10000;
        out.push_back(char16_t(0xD800 + (c >> 10)));
        out.push_back(char16_t(0xDC00 + (c & 0x3FF)));
    }
}

}  // namespace

void appendUTF8Repairing(std::string_view bytes, std::u16string& out)
{
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned char b0 = s[i];
        if (b0 < 0x80) {
            out.push_back(char16_t(b0));
            ++i;
            continue;
        }
        // Length and the allowed range of the second byte (which rules out overlong forms,
        // surrogates and values above U+10FFFF).
        int length = 0;
        unsigned char lo = 0x80, hi = 0xBF;
        if (b0 >= 0xC2 && b0 <= 0xDF) {
            length = 2;
        } else if (b0 >= 0xE0 && b0 <= 0xEF) {
            length = 3;
            if (b0 == 0xE0)
                lo = 0xA0;
            else if (b0 == 0xED)
                hi = 0x9F;
        } else if (b0 >= 0xF0 && b0 <= 0xF4) {
            length = 4;
            if (b0 == 0xF0)
                lo = 0x90;
            else if (b0 == 0xF4)
                hi = 0x8F;
        } else {
            // Bytes 0x80 to 0xC1 and 0xF5 to 0xFF cannot start a sequence, so one is replaced on
            // its own and reading resumes at the next byte.
            out.push_back(char16_t(kReplacement));
            ++i;
            continue;
        }
        // Keeps the payload bits of the lead byte: the mask is 0x1F, 0x0F or 0x07 for a length of
        // 2, 3 or 4.
        char32_t c = b0 & (0xFF >> (length + 1));
        int k = 1;
        for (; k < length && i + k < n; ++k) {
            const unsigned char b = s[i + k];
            const bool ok = k == 1 ? (b >= lo && b <= hi) : (b >= 0x80 && b <= 0xBF);
            if (!ok)
                break;
            c = (c << 6) | (b & 0x3F);
        }
        if (k == length) {
            appendScalar(c, out);
            i += length;
        } else {
            // The well-formed prefix is one maximal subpart: one replacement for all of it.
            out.push_back(char16_t(kReplacement));
            // The byte that broke the sequence is not consumed, as it may start a new one: E2 82
            // 41 gives one U+FFFD and then "A". k is at least 1, so the loop moves forward.
            i += k;
        }
    }
}

std::unordered_map<char32_t, std::uint8_t> ByteLevelBPETokenizer::makeByteDecoder()
{
    std::unordered_map<char32_t, std::uint8_t> decoder;
    const ByteTable& table = byteTable();
    for (char32_t c = 0; c < table.byteOf.size(); ++c)
        if (table.byteOf[c] >= 0)
            decoder.emplace(c, std::uint8_t(table.byteOf[c]));
    return decoder;
}

std::optional<std::string> ByteLevelBPETokenizer::bytes(const QString& token)
{
    const ByteTable& table = byteTable();
    std::string out;
    out.reserve(token.size());
    // Goes by whole scalars, so a surrogate pair counts as one character. A single character
    // outside the table rejects the whole token.
    for (const char32_t c : QStringView(token).toUcs4()) {
        const int b = table.lookup(c);
        if (b < 0)
            return std::nullopt;
        out.push_back(char(b));
    }
    return out;
}

OCRResult<ByteLevelBPETokenizer> ByteLevelBPETokenizer::load(const QString& modelDirectory)
{
    FileError error;
    const std::optional<QByteArray> data = readRegularFile(
        modelDirectory + QLatin1Char('/') + QLatin1String(MathOCRModelFiles::tokenizerFile), maxFileBytes, &error);
    if (!data)
        return OCRError::file(error.description, error.code);
    return fromJSON(*data);
}

OCRResult<ByteLevelBPETokenizer> ByteLevelBPETokenizer::fromJSON(const QByteArray& json)
{
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return OCRError::json(parseError.errorString(), int(parseError.error));
    // Looking up a key in something that is not an object yields an undefined value, so the chain
    // can run first and be checked in one place below.
    const QJsonValue model = doc.object().value(QLatin1String("model"));
    const QJsonValue vocabValue = model.toObject().value(QLatin1String("vocab"));
    if (!doc.isObject() || !model.isObject() || !vocabValue.isObject())
        return OCRError::json(QStringLiteral("tokenizer.json has no \"model\" object with a \"vocab\" object."));
    const QJsonObject vocab = vocabValue.toObject();

    std::vector<std::pair<QString, std::int64_t>> pairs;
    pairs.reserve(std::size_t(vocab.size()));
    std::int64_t greatest = std::numeric_limits<std::int64_t>::min();
    for (auto it = vocab.begin(); it != vocab.end(); ++it) {
        const QJsonValue v = it.value();
        constexpr std::int64_t sentinel = std::numeric_limits<std::int64_t>::min();
        const std::int64_t id = v.isDouble() ? v.toInteger(sentinel) : sentinel;
        // toInteger returns the sentinel for a fraction or an out-of-range number. A true id equal
        // to the sentinel passes here and is refused later as negative.
        if (id == sentinel && !(v.isDouble() && v.toDouble() == double(sentinel)))
            return OCRError::json(QStringLiteral("The id of the token \u201c%1\u201d is not an integer.").arg(it.key()));
        pairs.emplace_back(it.key(), id);
        greatest = std::max(greatest, id);
    }
    if (pairs.empty() || greatest < 0)
        return LocalMathOCRError::invalidTokenizer;
    // Ids 0...greatest need greatest + 1 distinct entries; fewer means a gap. Checked before the
    // table is allocated, so one huge id cannot exhaust memory.
    if (std::uint64_t(greatest) >= pairs.size())
        return LocalMathOCRError::invalidTokenizer;

    auto tokens = std::make_shared<std::vector<Entry>>(std::size_t(greatest) + 1);
    for (auto& [text, id] : pairs) {
        if (id < 0)
            return LocalMathOCRError::invalidTokenizer;
        (*tokens)[std::size_t(id)].text = std::move(text);
    }
    for (Entry& entry : *tokens) {
        // Catches gaps that the count misses: ids 0, 0 and 2 make three pairs and pass it, yet
        // slot 1 stays empty. An empty token string is refused as well.
        if (entry.text.isEmpty())
            return LocalMathOCRError::invalidTokenizer;
        // These markers consist of characters in the byte table, so without the flag they would be
        // decoded as ordinary text.
        entry.skipped = entry.text == QLatin1String("<pad>") || entry.text == QLatin1String("<s>") ||
                        entry.text == QLatin1String("</s>");
        entry.bytes = bytes(entry.text);
    }
    return ByteLevelBPETokenizer(std::move(tokens));
}

QString ByteLevelBPETokenizer::token(std::int64_t id) const
{
    if (id < 0 || std::uint64_t(id) >= tokens_->size())
        return {};
    return (*tokens_)[std::size_t(id)].text;
}

QString ByteLevelBPETokenizer::decode(std::span<const std::int64_t> ids) const
{
    std::u16string text;
    std::string pending;
    const std::vector<Entry>& tokens = *tokens_;
    for (const std::int64_t id : ids) {
        // Skipping an id leaves the pending bytes alone, so a character split around it is still
        // put together.
        if (id < 0 || std::uint64_t(id) >= tokens.size())
            continue;
        const Entry& entry = tokens[std::size_t(id)];
        if (entry.skipped)
            continue;
        if (entry.bytes) {
            pending += *entry.bytes;
            continue;
        }
        // Pending bytes come earlier in the text, so they are written out before the token is
        // copied literally. A character left incomplete here becomes U+FFFD.
        appendUTF8Repairing(pending, text);
        pending.clear();
        text.append(reinterpret_cast<const char16_t*>(entry.text.utf16()), std::size_t(entry.text.size()));
    }
    appendUTF8Repairing(pending, text);
    return QString::fromUtf16(text.data(), qsizetype(text.size()));
}
