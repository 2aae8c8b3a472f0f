#pragma once

#include "rendering/SnipHistory.h"

#include <QObject>
#include <QSet>
#include <QUuid>

#include <functional>
#include <optional>

// The history screen's list state and its loading: shows the last known list at once from
// process-wide caches, checks the folder in the background and reads it again only when its
// signature changed; the answer is applied on the main thread only while the screen still waits
// for that very load. Main thread only, apart from the background work it starts.
class SnipHistoryLoader : public QObject {
    Q_OBJECT
public:
    using FolderProvider = std::function<QString()>;
    using CalendarProvider = std::function<HistoryCalendar()>;

    explicit SnipHistoryLoader(FolderProvider snipsFolder, QObject* parent = nullptr);

    const QList<HistoryItem>& historyItems() const { return historyItems_; }
    const QList<HistorySection>& historySections() const { return historySections_; }
    bool isLoadingHistory() const { return isLoadingHistory_; }
    std::optional<QUuid> activeLoadID() const { return activeLoadID_; }

    // Sections are drawn with this calendar (the current one by default).
    void setCalendarProvider(CalendarProvider provider) { calendar_ = std::move(provider); }

    // The screen appeared: take the cached list, then check the folder in the background.
    void loadHistory();
    // The screen went away: the answer of a running load is dropped when it arrives.
    void cancelPendingLoad();
    // Removes the item from the list and the caches and deletes the file it was read from.
    void deleteItem(const HistoryItem& item);

    // Process-wide caches (main thread).
    static QList<HistoryItem> cachedHistoryItems();
    static QList<HistorySection> cachedHistorySections();
    static std::optional<HistoryDirectorySignature> cachedDirectorySignature();

signals:
    // The items and sections were replaced (changed() follows).
    void listChanged();
    // Items, sections or the loading flag changed.
    void changed();

private:
    struct LoadRequest {
        QUuid loadID;
        QString folder;
        bool cacheHadItems = false;
        std::optional<HistoryDirectorySignature> cachedSignature;
        HistoryCalendar calendar;
    };
    static void reloadIfChanged(const LoadRequest& request, const QPointer<SnipHistoryLoader>& receiver);
    void applyLoadedHistory(const QUuid& loadID, QList<HistoryItem> items, QList<HistorySection> sections,
                            std::optional<HistoryDirectorySignature> signature, const QDate& sectionDay);
    void finishUnchangedLoad(const QUuid& loadID);
    static void deleteHistoryFile(const HistoryItem& item);

    FolderProvider snipsFolder_;
    CalendarProvider calendar_;
    QList<HistoryItem> historyItems_;
    QList<HistorySection> historySections_;
    bool isLoadingHistory_ = false;
    std::optional<QUuid> activeLoadID_;
    QSet<QString> deletedDuringLoad_;  // files removed while a load was running
};
