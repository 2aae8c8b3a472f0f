#pragma once

#include <QString>
#include <QStringList>

// A reply cut into blocks that render alike alone and together, so that a streamed reply renders
// only what changed: cuts fall at blank lines outside code fences and display math ($$ or \[),
// where the next line is neither indented nor a list item or a quote going on. Appending text
// changes only the last block or two. The blocks joined give the text back. The reply page cuts
// its text by the same rule.
QStringList markdownBlocks(const QString& markdown);

// Consecutive blocks grouped into chunks of about `chunkCharacters` each (a chunk closes at the
// first block boundary past that size), for views that render a long text in pieces. Like the
// blocks, the chunks of a growing text change only at its end.
QStringList markdownChunks(const QString& markdown, qsizetype chunkCharacters);
