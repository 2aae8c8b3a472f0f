#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

// Cuts a newline-delimited JSON reply into lines as its bytes arrive. A line is handed out as
// soon as its line feed has arrived; the bytes after the last line feed wait for the next chunk,
// and whatever is left when the reply ends counts as one last line.
class NDJSONLineSplitter {
public:
    // Adds a chunk and returns the lines it completed, in order, without their line feeds.
    QList<QByteArray> append(const QByteArray& chunk);
    // The unfinished last line, if any; the splitter is empty afterwards.
    std::optional<QByteArray> takeRemainder();

    const QByteArray& buffer() const { return buffer_; }

private:
    QByteArray buffer_;
};

// The reply text carried by one streamed chat line: the "content" string of a JSON object (an
// empty one too). Empty lines, invalid UTF-8, other JSON and objects without a string "content"
// give none. A trailing CR parses, being JSON white space.
std::optional<QString> chatContentFromLine(const QByteArray& line);
