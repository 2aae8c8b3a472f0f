#pragma once

#include <QtGlobal>

// Bounds on one chat reply, far above any real answer (a long one is some tens of kilobytes).
// A reply past them is cut off and ends as a failure, so a hostile or broken peer can neither
// take all memory nor leave a chat record too large to be read back.
namespace ReplyBounds {

// The reply's text, in UTF-16 code units.
inline constexpr qsizetype maxReplyCharacters = qsizetype(4) << 20;
// One line of a streamed reply (one JSON object carrying a piece).
inline constexpr qsizetype maxStreamLineBytes = qsizetype(1) << 20;
// What the network layer may take in of a reply ahead of its reader. Without a limit it takes
// in a fast peer's bytes as quickly as they come and tells the reader of them only once it has
// caught up: a reply past its bounds could then go unread and uncut while memory fills.
inline constexpr qint64 readAheadBytes = qint64(256) << 10;
// A whole non-streamed reply body: the text, JSON-escaped, plus the server's other members.
inline constexpr qint64 maxBodyBytes = qint64(32) << 20;

}  // namespace ReplyBounds
