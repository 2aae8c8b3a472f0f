#pragma once

#include "app/AppViewModel.h"
#include "app/ChatMessage.h"
#include "services/ChatMessageList.h"

#include <QList>
#include <QString>
#include <QStringView>

#include <optional>

// The chat's limits and the pure rules behind the send pipeline. "Characters" are extended
// grapheme clusters as ICU draws them, so an emoji sequence or a letter with its accents counts once.
namespace ChatLimits {

inline constexpr qsizetype composerCharacterLimit = 5000;  // the composer keeps at most this many
inline constexpr qsizetype contextCharacterLimit = 5000;   // a chat holding more is too large
inline constexpr qsizetype maxFilesPerChat = 16;           // a message goes only while fewer
inline constexpr qsizetype paperclipFileNameLimit = 14;    // more names in the chat disable the paperclip
inline constexpr qint64 maxChatBytes = 157'286'400;        // 150 MiB sent per chat
inline constexpr qsizetype maxWaitingAttachments = 5;
inline constexpr qint64 maxAttachmentBytes = 10'485'760;   // 10 MiB, inclusive

}  // namespace ChatLimits

// Number of extended grapheme clusters in `text`; counting stops once it passes `stopAfter`
// (when not negative), which is all a limit check needs.
qsizetype graphemeCount(QStringView text, qsizetype stopAfter = -1);

// The first `count` grapheme clusters of `text`.
QString firstGraphemes(const QString& text, qsizetype count);

// Drops every grapheme cluster whose first scalar has both the Emoji and the Emoji_Presentation
// property; emoji that need a variation selector (U+2764 U+FE0F) and digits stay.
QString removingPresentationEmoji(const QString& text);

// The composer's filter: presentation emoji removed, then cut to the composer limit.
QString filteredComposerText(const QString& text);

// Total characters of all messages' contents above the context limit (5001 or more).
bool isContextTooLarge(const QList<ChatMessage>& messages);

// Names of files attached to all messages of the chat.
qsizetype attachedFileNameCount(const QList<ChatMessage>& messages);

// The paperclip is disabled: more than 14 names in the chat, or 150 MiB already sent.
bool isAttachmentLimitReached(const QList<ChatMessage>& messages, qint64 totalChatFileSize);

// Sum of the sizes of the waiting attachments.
qint64 attachmentBytes(const QList<SelectedFile>& files);

// Whether a message with these attachments may leave: at most 150 MiB sent in the chat after it
// and fewer than 16 file names in the chat with it.
bool fitsChatLimits(const QList<ChatMessage>& messages, qint64 totalChatFileSize, const QList<SelectedFile>& attachments);

// The image that goes with a message: the first attachment named *.jpg, *.jpeg or *.png (any case).
std::optional<QString> imagePathToSend(const QList<SelectedFile>& attachments);

// Files picked in the open panel (nullopt: size unreadable, skipped) cut to the free places of the
// five waiting attachments, then those over 10 MiB dropped. The cap comes first, so a large file
// among the first ones still takes a place.
QList<SelectedFile> acceptedPickedFiles(qsizetype alreadyWaiting, const QList<std::optional<SelectedFile>>& picked);

// A picked file as an attachment entry; nullopt when its size cannot be read.
std::optional<SelectedFile> selectedFileAt(const QString& path);

// The conversation as the model service takes it: one {"role", "content"} entry per message.
ChatMessageList conversationForModel(const QList<ChatMessage>& messages);
