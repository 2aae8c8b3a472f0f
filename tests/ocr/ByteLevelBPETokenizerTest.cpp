#include "ocr/ByteLevelBPETokenizer.h"
#include "ocr/LocalMathOCRError.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <map>

namespace {

// The GPT-2 byte -> stand-in character rule, written out independently of the code under test.
char32_t standIn(int byte)
{
    // Bytes in these ranges stand for themselves. The gaps, 0-32, 127-160 and 173, get substitutes
    // from 256 up.
    const bool printable = (byte >= 33 && byte <= 126) || (byte >= 161 && byte <= 172) || (byte >= 174 && byte <= 255);
    if (printable)
        return char32_t(byte);
    // Counts the gap bytes below this one, so substitutes are handed out in byte order. For 32
    // there are 32 of them, giving 288 = U+0120; 127 is the next gap byte and gives 289 = U+0121.
    int n = 0;
    for (int b = 0; b < byte; ++b)
        if (!((b >= 33 && b <= 126) || (b >= 161 && b <= 172) || (b >= 174 && b <= 255)))
            ++n;
    return char32_t(256 + n);
}

QString tokenForBytes(const std::string& bytes)
{
    QString s;
    // The loop variable is unsigned so that 0xE2 arrives as 226; a negative value would miss the
    // ranges and end up as 256.
    for (unsigned char b : bytes)
        s += QString::fromUcs4(std::u32string(1, standIn(b)).data(), 1);
    return s;
}

QByteArray tokenizerJSON(const QJsonObject& vocab)
{
    return QJsonDocument(QJsonObject{{"version", "1.0"},
                                     {"model", QJsonObject{{"type", "BPE"}, {"vocab", vocab}, {"merges", QJsonArray{}}}}})
        .toJson();
}

// Ids 0-3 special, 4 + b for each single byte b, then a few whole tokens.
constexpr int kByte = 4;
constexpr int kLowLine = 260;    // U+2581, outside the byte table
constexpr int kSpaceX = 261;     // U+0120 "x": " x"
constexpr int kMask = 262;       // "<mask>": special-looking but not skipped
constexpr int kEuro = 263;       // the three bytes of U+20AC in one token

ByteLevelBPETokenizer testTokenizer()
{
    QJsonObject vocab{{"<s>", 0}, {"<pad>", 1}, {"</s>", 2}, {"<unk>", 3}};
    // Fills ids 4 to 259, so a space has id 36 and the first fixed id after the bytes is 260.
    for (int b = 0; b < 256; ++b)
        vocab.insert(tokenForBytes(std::string(1, char(b))), kByte + b);
    vocab.insert(QString(QChar(0x2581)), kLowLine);
    vocab.insert(QString(QChar(0x0120)) + QLatin1Char('x'), kSpaceX);
    vocab.insert(QStringLiteral("<mask>"), kMask);
    vocab.insert(tokenForBytes("\xE2\x82\xAC"), kEuro);
    auto t = ByteLevelBPETokenizer::fromJSON(tokenizerJSON(vocab));
    // ASSERT macros need a function returning void, so a failed load is only recorded here.
    EXPECT_TRUE(t.ok()) << (t.ok() ? "" : t.error().description.toStdString());
    return std::move(t).value();
}

std::int64_t b(unsigned char byte) { return kByte + byte; }

}  // namespace

TEST(ByteLevelBPETokenizer, ByteTableIsTheGPT2Table)
{
    const auto decoder = ByteLevelBPETokenizer::makeByteDecoder();
    // The map is keyed by character, so 256 entries also mean that no two bytes share one.
    ASSERT_EQ(decoder.size(), 256u);
    // The samples include both sides of the boundaries at 33, 127 and 161, plus the lone gap at
    // 173.
    std::map<int, char32_t> samples{{32, 0x0120}, {10, 0x010A}, {0, 0x0100}, {33, '!'}, {126, '~'},
                                    {127, 0x0121}, {160, 0x0142}, {161, 0x00A1}, {173, 0x0143}, {255, 0x00FF}};
    for (const auto& [byte, scalar] : samples) {
        ASSERT_TRUE(decoder.count(scalar)) << byte;
        EXPECT_EQ(decoder.at(scalar), byte) << byte;
    }
    for (int byte = 0; byte < 256; ++byte)
        EXPECT_EQ(decoder.at(standIn(byte)), byte) << byte;
}

TEST(ByteLevelBPETokenizer, DecodesIds)
{
    const ByteLevelBPETokenizer tokenizer = testTokenizer();
    const QString fffd(QChar(0xFFFD));
    struct Case {
        const char* what;
        std::vector<std::int64_t> ids;
        QString expected;
    };
    // Bytes C3 A9 are ids 199 and 173 and join to one character. The unfinished start E2 82 costs
    // one replacement, while C0 80 and ED A0 80 cost one per byte, because C0 starts nothing and
    // A0 may not follow ED. 264 is the first id past the highest one, 263.
    const Case cases[] = {
        {"U+0120 x is a space and x", {kSpaceX}, QStringLiteral(" x")},
        {"U+010A is a line feed", {b('\n')}, QStringLiteral("\n")},
        {"start, end and pad tokens are left out", {0, b('a'), 2, 1, b('b'), 0}, QStringLiteral("ab")},
        {"other angle-bracket tokens stay", {3, kMask}, QStringLiteral("<unk><mask>")},
        {"ids past the table and negative ids produce nothing", {-1, 9999, b('y'), -7, 264}, QStringLiteral("y")},
        {"no ids", {}, QString()},
        {"a character split over two tokens comes out whole", {b(0xC3), b(0xA9)}, QStringLiteral("\u00E9")},
        {"also with a skipped token between", {b(0xC3), 0, b(0xA9)}, QStringLiteral("\u00E9")},
        {"a four-byte character over four tokens", {b(0xF0), b(0x9F), b(0x98), b(0x80)}, QStringLiteral("\U0001F600")},
        {"three bytes in one token", {kEuro, b('!')}, QStringLiteral("\u20AC!")},
        {"a lone lead byte at the end is repaired", {b('a'), b(0xC3)}, QStringLiteral("a") + fffd},
        {"a token outside the table flushes pending bytes and is copied", {b(0xC3), kLowLine, b(0xA9)},
         fffd + QChar(0x2581) + fffd},
        {"copied between plain tokens", {b('x'), kLowLine, b('x')}, QStringLiteral("x\u2581x")},
        {"a truncated sequence is one replacement", {b(0xE2), b(0x82), b('x')}, fffd + QStringLiteral("x")},
        {"overlong forms are two replacements", {b(0xC0), b(0x80)}, fffd + fffd},
        {"surrogate code points are not decoded", {b(0xED), b(0xA0), b(0x80)}, fffd + fffd + fffd},
        {"a stray continuation byte", {b(0x80), b('z')}, fffd + QStringLiteral("z")},
        {"nothing is trimmed", {b(' '), b('a'), b('\n')}, QStringLiteral(" a\n")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(tokenizer.decode(c.ids), c.expected) << c.what;
}

TEST(ByteLevelBPETokenizer, BytesOfOneToken)
{
    // An empty token yields no bytes, which differs from nullopt, the answer for a character
    // outside the table.
    EXPECT_EQ(ByteLevelBPETokenizer::bytes(QString()), std::optional<std::string>(""));
    EXPECT_EQ(ByteLevelBPETokenizer::bytes(QString(QChar(0x0120)) + "ab"), std::optional<std::string>(" ab"));
    // The bytes gathered before an unknown character are dropped.
    EXPECT_EQ(ByteLevelBPETokenizer::bytes(QStringLiteral("ab\u2581")), std::nullopt);
}

TEST(ByteLevelBPETokenizer, RejectsUnusableVocabularies)
{
    struct Case {
        const char* what;
        QByteArray json;
        const char* domain;  // "LocalMathOCRError" (invalidTokenizer), "json", or nullptr for success
    };
    const auto vocab = [](const char* body) {
        return QByteArray(R"({"version":"1.0","model":{"type":"BPE","vocab":)") + body + "}}";
    };
    // Ids have to be whole numbers that fill 0 to n - 1 without holes. Wrong types and shapes
    // count as json errors, while a well-formed table with unusable ids or tokens is the
    // tokenizer's own error.
    const Case cases[] = {
        {"ids 0 and 1", vocab(R"({"a":0,"b":1})"), nullptr},
        {"id 1 has no token", vocab(R"({"a":0,"c":2})"), "LocalMathOCRError"},
        {"a negative id", vocab(R"({"a":-1,"b":0})"), "LocalMathOCRError"},
        {"only negative ids", vocab(R"({"a":-3})"), "LocalMathOCRError"},
        {"empty vocabulary", vocab("{}"), "LocalMathOCRError"},
        {"an empty token", vocab(R"({"":0,"b":1})"), "LocalMathOCRError"},
        {"one huge id", vocab(R"({"a":0,"b":9223372036854775807})"), "LocalMathOCRError"},
        {"a large id with few tokens", vocab(R"({"a":0,"b":4000000000})"), "LocalMathOCRError"},
        {"a fractional id", vocab(R"({"a":0,"b":1.5})"), "json"},
        {"an id as text", vocab(R"({"a":"0"})"), "json"},
        {"no vocabulary", R"({"model":{"type":"BPE"}})", "json"},
        {"no model", R"({"vocab":{"a":0}})", "json"},
        {"not an object", "[1,2,3]", "json"},
        {"not JSON", "tokenizer", "json"},
    };
    for (const Case& c : cases) {
        // Huge ids have to be refused before a table is sized by them: 4000000000 slots for two
        // tokens would take far longer than the parse.
        const auto start = std::chrono::steady_clock::now();
        const auto result = ByteLevelBPETokenizer::fromJSON(c.json);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << c.what;
        if (!c.domain) {
            EXPECT_TRUE(result.ok()) << c.what;
            continue;
        }
        ASSERT_FALSE(result.ok()) << c.what;
        EXPECT_EQ(result.error().domain, QLatin1String(c.domain)) << c.what;
        if (QLatin1String(c.domain) == QLatin1String("LocalMathOCRError")) {
            EXPECT_TRUE(result.error().is(LocalMathOCRError::invalidTokenizer)) << c.what;
            EXPECT_EQ(result.error().description, QStringLiteral("The Pix2Text tokenizer files are invalid or incomplete."));
        }
    }
}

TEST(ByteLevelBPETokenizer, LoadsFromAModelFolder)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const auto missing = ByteLevelBPETokenizer::load(dir.path());
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().domain, QStringLiteral("file"));

    QFile file(dir.filePath("tokenizer.json"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(tokenizerJSON(QJsonObject{{"<s>", 0}, {"a", 1}, {QString(QChar(0x0120)) + "b", 2}}));
    file.close();
    const auto loaded = ByteLevelBPETokenizer::load(dir.path());
    ASSERT_TRUE(loaded.ok());
    EXPECT_EQ(loaded->vocabularySize(), 3u);
    // Id 0 is left out, and the space comes from the U+0120 inside token 2.
    EXPECT_EQ(loaded->decode(std::vector<std::int64_t>{0, 1, 2}), QStringLiteral("a b"));

    // A FIFO or an oversized file in its place is a file error at once, never a wait.
    ASSERT_TRUE(file.remove());
    // Opening a FIFO for reading normally blocks until something opens it for writing, and nothing
    // does here, so a loader that simply opened the path would hang the test.
    ASSERT_EQ(::mkfifo(QFile::encodeName(file.fileName()).constData(), 0600), 0);
    const auto fifo = ByteLevelBPETokenizer::load(dir.path());
    ASSERT_FALSE(fifo.ok());
    EXPECT_EQ(fifo.error().domain, QStringLiteral("file"));
    ASSERT_TRUE(QFile::remove(file.fileName()));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // One byte over the limit. The zeros inside would be a json error if parsed, so the file
    // domain shows that the size was checked first.
    ASSERT_TRUE(file.resize(ByteLevelBPETokenizer::maxFileBytes + 1));  // sparse
    file.close();
    const auto huge = ByteLevelBPETokenizer::load(dir.path());
    ASSERT_FALSE(huge.ok());
    EXPECT_EQ(huge.error().domain, QStringLiteral("file"));
}
