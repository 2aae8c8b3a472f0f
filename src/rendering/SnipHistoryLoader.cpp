/*
 * Carries one history load from the main thread to the thread pool and back. loadHistory() packs
 * the folder, the cached signature and the calendar into a request, reloadIfChanged() works from
 * that copy, and a queued call brings back either new lists for applyLoadedHistory() or just the
 * end of the load for finishUnchangedLoad(). A fresh ID ties an answer to its load, so a cancelled
 * or superseded one is ignored. Deletions change the lists and the shared caches at once; those
 * made while a load runs are also noted and filtered out of its result.
 */
#include "rendering/SnipHistoryLoader.h"

#include "platform/DebugLog.h"

#include <QCoreApplication>
#include <QFile>
#include <QPointer>
#include <QThreadPool>

namespace {

// The last applied list, shared by every history screen of the process (main thread only).
struct Caches {
    QList<HistoryItem> items;
    QList<HistorySection> sections;
    // Absent until a load or a deletion stores one, and when the folder could not be listed.
    std::optional<HistoryDirectorySignature> signature;
    QDate sectionDay;  // the day the sections were drawn on
};

Caches& caches()
{
    static Caches instance;
    return instance;
}

// The day is that of the user's zone: 23:30 UTC is already 01:30 of the next day at UTC+2.
QDate today(const HistoryCalendar& calendar) { return calendar.now.toTimeZone(calendar.timeZone).date(); }

}  // namespace

SnipHistoryLoader::SnipHistoryLoader(FolderProvider snipsFolder, QObject* parent)
    : QObject(parent), snipsFolder_(std::move(snipsFolder)), calendar_(&HistoryCalendar::current)
{
}

QList<HistoryItem> SnipHistoryLoader::cachedHistoryItems() { return caches().items; }
QList<HistorySection> SnipHistoryLoader::cachedHistorySections() { return caches().sections; }
std::optional<HistoryDirectorySignature> SnipHistoryLoader::cachedDirectorySignature() { return caches().signature; }

void SnipHistoryLoader::loadHistory()
{
    const HistoryCalendar calendar = calendar_();
    Caches& cache = caches();
    // With an empty cache the screen's own lists stay as they are until the load answers.
    if (!cache.items.isEmpty()) {
        // Sections drawn on an earlier day would file yesterday's snips under "Today".
        if (cache.sectionDay != today(calendar)) {
            cache.sections = SnipHistory::buildSections(cache.items, calendar);
            cache.sectionDay = today(calendar);
        }
        historyItems_ = cache.items;
        historySections_ = cache.sections;
        emit listChanged();
        emit changed();
    }
    // A second call during a load only refreshes the shown lists; the running load keeps its ID,
    // so its answer still counts.
    if (isLoadingHistory_)
        return;
    isLoadingHistory_ = true;
    activeLoadID_ = QUuid::createUuid();
    deletedDuringLoad_.clear();
    emit changed();

    // The folder and calendar providers are called here, on the main thread; the worker gets only
    // their results.
    LoadRequest request{*activeLoadID_, snipsFolder_(), !cache.items.isEmpty(), cache.signature, calendar};
    QPointer<SnipHistoryLoader> receiver(this);
    QThreadPool::globalInstance()->start([request, receiver] { reloadIfChanged(request, receiver); });
}

void SnipHistoryLoader::reloadIfChanged(const LoadRequest& request, const QPointer<SnipHistoryLoader>& receiver)
{
    // Background thread: only the file system is read here; the receiver is looked at on the main
    // thread, where it may already be gone.
    std::optional<HistoryFolderContents> contents =
        request.cacheHadItems ? SnipHistory::readHistoryFolderIfChanged(request.folder, request.cachedSignature)
                              : SnipHistory::readHistoryFolder(request.folder);
    if (!contents) {
        // Queued on the application object rather than the receiver, which the main thread may
        // destroy while this thread runs.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [receiver, id = request.loadID] {
                if (receiver)
                    receiver->finishUnchangedLoad(id);
            },
            Qt::QueuedConnection);
        return;
    }
    // The signature kept is that of the listing the records were read from.
    QList<HistoryItem> items = std::move(contents->items);
    // Grouped with the request's calendar, whose day travels along below, so the sections and the
    // day recorded for them agree.
    QList<HistorySection> sections = SnipHistory::buildSections(items, request.calendar);
    const std::optional<HistoryDirectorySignature> signature = contents->signature;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [receiver, id = request.loadID, items = std::move(items), sections = std::move(sections), signature,
         day = today(request.calendar)]() mutable {
            if (receiver)
                receiver->applyLoadedHistory(id, std::move(items), std::move(sections), signature, day);
        },
        Qt::QueuedConnection);
}

void SnipHistoryLoader::applyLoadedHistory(const QUuid& loadID, QList<HistoryItem> items, QList<HistorySection> sections,
                                           std::optional<HistoryDirectorySignature> signature, const QDate& sectionDay)
{
    // An empty optional differs from every ID, so a cancelled load ends here. After a cancel and a
    // new load, the older answer still carries the older ID and ends here too.
    if (activeLoadID_ != loadID)
        return;
    if (!deletedDuringLoad_.isEmpty()) {
        // The load read the folder before these deletions: keep them deleted.
        const auto wasDeleted = [this](const HistoryItem& item) { return deletedDuringLoad_.contains(item.filePath); };
        items.removeIf(wasDeleted);
        // The sections hold their own copies of the items, so filtering the list alone would leave
        // deleted ones in them.
        sections = SnipHistory::buildSections(items, calendar_());
        signature = SnipHistory::directorySignature(snipsFolder_());
        deletedDuringLoad_.clear();
    }
    Caches& cache = caches();
    cache.items = std::move(items);
    cache.sections = std::move(sections);
    cache.signature = signature;
    cache.sectionDay = sectionDay;
    historyItems_ = cache.items;
    historySections_ = cache.sections;
    isLoadingHistory_ = false;
    emit listChanged();
    emit changed();
}

// The lists shown stay valid, so only the loading flag changes and listChanged() is not emitted.
void SnipHistoryLoader::finishUnchangedLoad(const QUuid& loadID)
{
    if (activeLoadID_ != loadID)
        return;
    isLoadingHistory_ = false;
    emit changed();
}

void SnipHistoryLoader::cancelPendingLoad()
{
    activeLoadID_.reset();
    // With the answer dropped nothing is loading any more; the next appearance checks again.
    if (isLoadingHistory_) {
        isLoadingHistory_ = false;
        emit changed();
    }
}

void SnipHistoryLoader::deleteItem(const HistoryItem& item)
{
    // An item no longer in the list ends the call before any file is touched.
    const auto it = std::find_if(historyItems_.begin(), historyItems_.end(),
                                 [&](const HistoryItem& shown) { return shown.id == item.id; });
    if (it == historyItems_.end())
        return;
    // Copied before the erase: `item` may refer to an element of this very list, and the path is
    // still needed below.
    const HistoryItem removed = *it;
    historyItems_.erase(it);
    const HistoryCalendar calendar = calendar_();
    historySections_ = SnipHistory::buildSections(historyItems_, calendar);
    Caches& cache = caches();
    cache.items = historyItems_;
    cache.sections = historySections_;
    cache.sectionDay = today(calendar);
    // The file must go before the signature is taken below; one that still counted it would differ
    // at the next load.
    deleteHistoryFile(removed);
    // The running load may have read the folder while the file was still there, and its answer
    // would bring the item back.
    if (isLoadingHistory_)
        deletedDuringLoad_.insert(removed.filePath);
    cache.signature = SnipHistory::directorySignature(snipsFolder_());
    emit listChanged();
    emit changed();
}

void SnipHistoryLoader::deleteHistoryFile(const HistoryItem& item)
{
    QFile file(item.filePath);
    if (!file.remove())
        debugLog(QStringLiteral("Error deleting history file: ") + file.errorString());
}
