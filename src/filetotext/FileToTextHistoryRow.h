#pragma once

#include "filetotext/FileToTextHistoryItem.h"

#include <QList>
#include <QWidget>

#include <functional>

class QMenu;

// One past conversion in the history list: its file name (shortened in the middle) and date,
// a copy icon and a ".txt" download button on a rounded card; its context menu copies,
// downloads or deletes it.
class FileToTextHistoryRow : public QWidget {
    Q_OBJECT
public:
    FileToTextHistoryRow(const FileToTextHistoryItem& item, std::function<void()> onCopy,
                         std::function<void()> onDownload, std::function<void()> onDelete, QWidget* parent = nullptr);

    const FileToTextHistoryItem& item() const { return item_; }
    bool isHovering() const { return isHovering_; }
    // "Copy text", "Download .txt", "Delete", each with its symbol; the caller shows it.
    QMenu* makeContextMenu();
    // Short date and short time in the user's locale and time zone ("3/1/25, 9:30 AM").
    static QString timestampText(const QDateTime& timestamp);

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    FileToTextHistoryItem item_;
    std::function<void()> onCopy_;
    std::function<void()> onDownload_;
    std::function<void()> onDelete_;
    bool isHovering_ = false;
};

// The history section's rows, newest first, built in batches as they scroll into view.
class FileToTextHistoryList : public QWidget {
    Q_OBJECT
public:
    struct Actions {
        std::function<void(const FileToTextHistoryItem&)> copy;
        std::function<void(const FileToTextHistoryItem&)> download;
        std::function<void(const FileToTextHistoryItem&)> remove;
    };
    explicit FileToTextHistoryList(Actions actions, QWidget* parent = nullptr);

    void setItems(const QList<FileToTextHistoryItem>& items);
    // Builds rows until they reach `y` (in this widget's coordinates) or every item has one.
    void buildRowsThrough(int y);
    const QList<FileToTextHistoryRow*>& rows() const { return rows_; }
    static constexpr int batchSize = 20;

private:
    void buildBatch();

    Actions actions_;
    QList<FileToTextHistoryItem> items_;
    QList<FileToTextHistoryRow*> rows_;
};
