#pragma once

#include <QString>
#include <QStringList>

// GitHub-flavoured Markdown (tables, strikethrough, autolinks, task lists) as HTML for the app's
// native text views. Raw HTML in the text is shown as text, images as their description, unsafe
// link targets are dropped, and every line break is kept.
QString markdownToHtml(const QString& markdown);

// The same HTML, one string for each top-level block of the parsed text; joined, they are
// markdownToHtml of the text. With `linesPerPart`, a paragraph of more lines is given in parts of
// that many lines, each a paragraph of its own, those that the next part goes on opening with
// continuedParagraphTag: a text of a few million short lines can then be laid out in pieces.
QStringList markdownHtmlBlocks(const QString& markdown, int linesPerPart = 0);

inline constexpr char continuedParagraphTag[] = "<p class=\"continued\">";
// Whether the HTML ends with a part of a paragraph that the next part goes on.
bool endsInsideParagraph(const QString& html);

// Rendered blocks grouped in order into chunks of at least `chunkCharacters` each (the last may be
// shorter), for views that lay out a long text in pieces. A chunk closes only after a block, so
// blocks that stay the same at a text's start give the same chunks.
QStringList htmlChunks(const QStringList& blocks, qsizetype chunkCharacters);
