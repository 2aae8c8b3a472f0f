#pragma once

#include <QList>
#include <QString>

#include <optional>

// Texts of the Ollama model rows.
namespace OllamaModelText {

// The name with every ":latest" removed, wherever it stands.
QString displayName(const QString& name);

// Whether the name has the form of an Ollama model name: letters, digits, ".", "_", "-", ":"
// and "/", starting with a letter or digit.
bool isModelName(const QString& name);

// `text` as one POSIX shell word: unchanged when it holds only characters the shell takes
// literally, else in single quotes.
QString shellQuoted(const QString& text);

// "ollama rm " and the display name, for the user to paste into a terminal. None for a name
// the server reported that is not a model name, so pasting can never run anything else.
std::optional<QString> removeCommand(const QString& name);

// The sum of the sizes the server reported. A size below zero counts as nothing, and a sum past
// the largest 64-bit count stays at that count: the server is outside input.
qint64 totalSize(const QList<qint64>& sizes);

}  // namespace OllamaModelText
