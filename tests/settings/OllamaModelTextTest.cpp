#include "settings/OllamaModelText.h"

#include <gtest/gtest.h>

#include <QProcess>

#include <limits>

namespace {
const char* orNone(const std::optional<QString>& text) { return text ? qPrintable(*text) : "(none)"; }
}  // namespace

TEST(OllamaModelText, DisplayNamesAndRemoveCommands)
{
    const struct {
        const char* reported;
        const char* shown;
        const char* command;  // nullptr: no command offered
    } cases[] = {
        {"mistral:latest", "mistral", "ollama rm mistral"},
        {"llama3:8b-instruct-q4_0", "llama3:8b-instruct-q4_0", "ollama rm llama3:8b-instruct-q4_0"},
        {"a:latest:latestb", "ab", "ollama rm ab"},  // removed wherever it stands
        {"hf.co/user/Repo-GGUF:Q4_K_M", "hf.co/user/Repo-GGUF:Q4_K_M", "ollama rm hf.co/user/Repo-GGUF:Q4_K_M"},
        {"x; rm -rf ~", "x; rm -rf ~", nullptr},
        {"$(touch pwned)", "$(touch pwned)", nullptr},
        {"m`id`", "m`id`", nullptr},
        {"m'q", "m'q", nullptr},
        {"two\nlines", "two\nlines", nullptr},
        {"llama3\n", "llama3\n", nullptr},  // a pasted line feed would run the command at once
        {"llama3\r\n", "llama3\r\n", nullptr},
        {"llama3:latest\n", "llama3\n", nullptr},
        {"-h", "-h", nullptr},  // would be an option of "ollama rm"
        {":latest", "", nullptr},
        {"", "", nullptr},
    };
    for (const auto& c : cases) {
        const QString reported = QString::fromUtf8(c.reported);
        EXPECT_EQ(OllamaModelText::displayName(reported), QString::fromUtf8(c.shown)) << c.reported;
        const std::optional<QString> command = OllamaModelText::removeCommand(reported);
        if (c.command)
            EXPECT_EQ(command, QString::fromUtf8(c.command)) << c.reported;
        else
            EXPECT_EQ(command, std::nullopt) << c.reported << " gave " << orNone(command);
    }
}

// What a shell makes of a quoted word is the word itself, whatever it holds.
TEST(OllamaModelText, ShellQuotedWordsReachTheShellUnchanged)
{
    for (const char* word : {"plain:tag", "a b", "it's", "$(id)", "`id`", "a\"b", "x;y", "*", "~", "\\n", "'"}) {
        const QString text = QString::fromUtf8(word);
        QProcess shell;
        shell.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("printf %s ") + OllamaModelText::shellQuoted(text)});
        ASSERT_TRUE(shell.waitForFinished(10000));
        EXPECT_EQ(QString::fromUtf8(shell.readAllStandardOutput()), text) << word;
    }
    EXPECT_EQ(OllamaModelText::shellQuoted(QStringLiteral("mistral:7b")), QStringLiteral("mistral:7b"));
    // A final line feed is no plain character: the word is quoted, not passed bare.
    EXPECT_EQ(OllamaModelText::shellQuoted(QStringLiteral("a\n")), QStringLiteral("'a\n'"));
}

TEST(OllamaModelText, SizeTotalsStayWithinSixtyFourBits)
{
    constexpr qint64 max = std::numeric_limits<qint64>::max();
    const struct {
        QList<qint64> sizes;
        qint64 total;
    } cases[] = {
        {{}, 0},
        {{4'100'000'000, 1'000'000'000}, 5'100'000'000},
        {{max, 1}, max},            // a server reporting huge sizes cannot wrap the total around
        {{max / 2 + 1, max / 2 + 1, 5}, max},
        {{max, max, max}, max},
        {{-5, 10}, 10},             // a size below zero is no size
        {{std::numeric_limits<qint64>::min(), 7}, 7},
    };
    for (const auto& c : cases)
        EXPECT_EQ(OllamaModelText::totalSize(c.sizes), c.total) << c.sizes.size() << " sizes";
}
