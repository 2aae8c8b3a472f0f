/*
 * Decides which text and files fit into a chat. Text is measured in grapheme clusters: counting,
 * cutting and emoji removal all go through forEachGrapheme, which walks ICU's character breaks and
 * stops as soon as its callback returns false. The file rules work only on the lists and totals
 * passed in, except selectedFileAt, which asks the file system. The one state kept between calls
 * is a break iterator per thread.
 */
#include "chat/ChatLimits.h"

#include <QFileInfo>

#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/utf16.h>

#include <memory>

namespace {

// ICU objects must be released through their own close function, not by delete; this lets
// unique_ptr do so when the thread ends.
struct BreakIteratorCloser {
    void operator()(UBreakIterator* iterator) const { ubrk_close(iterator); }
};

// A character break iterator set to `text` (which must outlive its use); null when ICU refuses.
// One per thread, opened once: the limits are checked on every redraw of the chat.
UBreakIterator* graphemeIterator(QStringView text)
{
    thread_local std::unique_ptr<UBreakIterator, BreakIteratorCloser> iterator;
    UErrorCode status = U_ZERO_ERROR;
    if (!iterator) {
        iterator.reset(ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status));
        if (U_FAILURE(status)) {
            // The pointer stays empty after a failed open, so the next call tries again.
            iterator.reset();
            return nullptr;
        }
    }
    // ICU refers to these characters without copying them, which is why the text must outlive the
    // walk.
    ubrk_setText(iterator.get(), reinterpret_cast<const UChar*>(text.utf16()), int32_t(text.size()), &status);
    return U_FAILURE(status) ? nullptr : iterator.get();
}

// Calls `visit(start, end)` for each grapheme cluster until it returns false.
template <typename Visit>
void forEachGrapheme(QStringView text, Visit visit)
{
    if (text.isEmpty())
        return;
    // The iterator is shared by all walks on this thread, so a `visit` must not start another
    // walk: that would set the iterator to a different text.
    UBreakIterator* iterator = graphemeIterator(text);
    if (!iterator) {  // no ICU data: fall back to code points
        for (qsizetype i = 0; i < text.size();) {
            // A high surrogate and the unit after it go together: "a" followed by U+1F600 gives 0
            // to 1, then 1 to 3. A high surrogate at the very end counts alone.
            qsizetype next = i + ((text[i].isHighSurrogate() && i + 1 < text.size()) ? 2 : 1);
            if (!visit(i, next))
                return;
            i = next;
        }
        return;
    }
    // Each cluster runs from one break to the next: "e", U+0301, "x" has breaks at 0, 2 and 3,
    // giving 0 to 2 and 2 to 3.
    int32_t start = ubrk_first(iterator);
    for (int32_t end = ubrk_next(iterator); end != UBRK_DONE; start = end, end = ubrk_next(iterator))
        if (!visit(qsizetype(start), qsizetype(end)))
            return;
}

bool isPresentationEmoji(QStringView cluster)
{
    UChar32 first = 0;
    int32_t offset = 0;
    // Joins a surrogate pair into one code point. The macro reads without a length check, so the
    // cluster must not be empty.
    U16_NEXT(reinterpret_cast<const UChar*>(cluster.utf16()), offset, int32_t(cluster.size()), first);
    return u_hasBinaryProperty(first, UCHAR_EMOJI) && u_hasBinaryProperty(first, UCHAR_EMOJI_PRESENTATION);
}

}  // namespace

qsizetype graphemeCount(QStringView text, qsizetype stopAfter)
{
    qsizetype count = 0;
    forEachGrapheme(text, [&](qsizetype, qsizetype) {
        ++count;
        // A text past the limit returns `stopAfter` + 1, not its real length: nine clusters with a
        // limit of 5 give 6.
        return stopAfter < 0 || count <= stopAfter;
    });
    return count;
}

QString firstGraphemes(const QString& text, qsizetype count)
{
    // Without this exit a count of zero would still keep the first cluster, since the cut is set
    // during a visit.
    if (count <= 0)
        return {};
    qsizetype seen = 0;
    // A text with fewer clusters than asked for never moves the cut and is returned whole.
    qsizetype cut = text.size();
    forEachGrapheme(text, [&](qsizetype, qsizetype end) {
        if (++seen < count)
            return true;
        cut = end;
        return false;
    });
    return text.left(cut);
}

QString removingPresentationEmoji(const QString& text)
{
    QString kept;
    kept.reserve(text.size());
    bool changed = false;
    forEachGrapheme(text, [&](qsizetype start, qsizetype end) {
        const QStringView cluster = QStringView(text).mid(start, end - start);
        if (isPresentationEmoji(cluster))
            changed = true;
        else
            kept.append(cluster);
        return true;
    });
    return changed ? kept : text;
}

QString filteredComposerText(const QString& text)
{
    const QString withoutEmoji = removingPresentationEmoji(text);
    // Emoji go first, so they use up none of the limit: 4998 letters, ten such emoji and two more
    // letters leave 5000, and nothing is cut.
    if (graphemeCount(withoutEmoji, ChatLimits::composerCharacterLimit) > ChatLimits::composerCharacterLimit)
        return firstGraphemes(withoutEmoji, ChatLimits::composerCharacterLimit);
    return withoutEmoji;
}

bool isContextTooLarge(const QList<ChatMessage>& messages)
{
    qsizetype total = 0;
    for (const ChatMessage& message : messages) {
        // Only whether the total passes the limit matters, so no message is counted further.
        total += graphemeCount(message.content, ChatLimits::contextCharacterLimit - total);
        // Leaving here keeps the remainder passed to the next count at zero or above; a negative
        // one would mean counting without a limit. At exactly 5000, the next non-empty message
        // counts as 1 and ends the loop.
        if (total > ChatLimits::contextCharacterLimit)
            return true;
    }
    return false;
}

qsizetype attachedFileNameCount(const QList<ChatMessage>& messages)
{
    qsizetype count = 0;
    for (const ChatMessage& message : messages)
        count += message.fileNames.size();
    return count;
}

bool isAttachmentLimitReached(const QList<ChatMessage>& messages, qint64 totalChatFileSize)
{
    return attachedFileNameCount(messages) > ChatLimits::paperclipFileNameLimit || totalChatFileSize >= ChatLimits::maxChatBytes;
}

qint64 attachmentBytes(const QList<SelectedFile>& files)
{
    qint64 total = 0;
    for (const SelectedFile& file : files)
        total += file.size;
    return total;
}

bool fitsChatLimits(const QList<ChatMessage>& messages, qint64 totalChatFileSize, const QList<SelectedFile>& attachments)
{
    const qint64 newTotal = totalChatFileSize + attachmentBytes(attachments);
    const qsizetype fileCount = attachedFileNameCount(messages) + attachments.size();
    // Bytes may reach the limit, the file count may not: 12 names plus 3 attachments pass, 12 plus
    // 4 do not.
    return newTotal <= ChatLimits::maxChatBytes && fileCount < ChatLimits::maxFilesPerChat;
}

std::optional<QString> imagePathToSend(const QList<SelectedFile>& attachments)
{
    for (const SelectedFile& file : attachments) {
        const QString name = file.name.toLower();
        if (name.endsWith(QLatin1String(".jpg")) || name.endsWith(QLatin1String(".jpeg")) ||
            name.endsWith(QLatin1String(".png")))
            return file.path;
    }
    return std::nullopt;
}

QList<SelectedFile> acceptedPickedFiles(qsizetype alreadyWaiting, const QList<std::optional<SelectedFile>>& picked)
{
    QList<SelectedFile> readable;
    for (const std::optional<SelectedFile>& file : picked)
        if (file)
            readable.append(*file);
    // The floor of zero matters because mid() takes a length of -1 as "up to the end". With four
    // waiting, one place is left: a 12 MiB file picked first uses it and is then dropped, so a
    // small second file is not taken.
    const qsizetype places = std::max<qsizetype>(0, ChatLimits::maxWaitingAttachments - alreadyWaiting);
    QList<SelectedFile> accepted;
    for (const SelectedFile& file : readable.mid(0, places))
        if (file.size <= ChatLimits::maxAttachmentBytes)
            accepted.append(file);
    return accepted;
}

std::optional<SelectedFile> selectedFileAt(const QString& path)
{
    const QFileInfo info(path);
    // A directory exists too, so it needs the separate test.
    if (!info.exists() || !info.isFile())
        return std::nullopt;
    return SelectedFile{info.fileName(), path, info.size()};
}

ChatMessageList conversationForModel(const QList<ChatMessage>& messages)
{
    ChatMessageList conversation;
    conversation.reserve(messages.size());
    for (const ChatMessage& message : messages)
        conversation.append({{QStringLiteral("role"), message.isUser ? QStringLiteral("user") : QStringLiteral("assistant")},
                             {QStringLiteral("content"), message.content}});
    return conversation;
}
