/*
 * Shows past conversions as cards and hands clicks and menu choices back to the owner. The list
 * keeps the records and makes rows for them in batches; a row gets callbacks holding its own copy
 * of the record, which lead to the list's actions. Rows are built from the front, so row i shows
 * item i and the row count is also the index of the next item to build. Nothing here changes a
 * record or drops a single row: a new list has to come in through setItems().
 */
#include "filetotext/FileToTextHistoryRow.h"

#include "kit/AppFont.h"
#include "kit/Palette.h"
#include "kit/RoundedCard.h"
#include "kit/SymbolIcon.h"
#include "filetotext/FileToTextControls.h"

#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QPainter>
#include <QVBoxLayout>


FileToTextHistoryRow::FileToTextHistoryRow(const FileToTextHistoryItem& item, std::function<void()> onCopy,
                                           std::function<void()> onDownload, std::function<void()> onDelete,
                                           QWidget* parent)
    : QWidget(parent),
      item_(item),
      onCopy_(std::move(onCopy)),
      onDownload_(std::move(onDownload)),
      onDelete_(std::move(onDelete))
{
    setAttribute(Qt::WA_Hover);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 8, 12, 8);
    row->setSpacing(10);

    auto* title = new QVBoxLayout;
    title->setSpacing(2);
    auto* name = new FileToTextElidedLabel(item.sourceName, this);
    name->setObjectName(QStringLiteral("sourceName"));
    name->setFont(appFont(12));
    auto* date = new QLabel(timestampText(item.timestamp), this);
    date->setObjectName(QStringLiteral("timestamp"));
    date->setFont(appFont(10));
    bindColor(date, QPalette::WindowText, &Color::systemGray);
    title->addWidget(name);
    title->addWidget(date);
    // The stretch gives all spare width to the title column, so the buttons keep their size and a
    // long file name is shortened instead.
    row->addLayout(title, 1);

    // The callback is tested at click time, so an empty one makes the button do nothing instead of
    // throwing. Capturing the row is sound because the button is its child and cannot outlive it.
    auto* copy = new FileToTextCopyIconButton([this] { if (onCopy_) onCopy_(); }, this);
    copy->setObjectName(QStringLiteral("copyButton"));
    row->addWidget(copy, 0, Qt::AlignVCenter);
    auto* download = new FileToTextDownloadButton([this] { if (onDownload_) onDownload_(); }, this);
    download->setObjectName(QStringLiteral("downloadButton"));
    row->addWidget(download, 0, Qt::AlignVCenter);
}

QString FileToTextHistoryRow::timestampText(const QDateTime& timestamp)
{
    const QLocale locale = QLocale::system();
    // Converted before it is split, since the date can change with the time: 23:30 UTC on 1 March
    // is 01:30 on 2 March at UTC+2.
    const QDateTime local = timestamp.toLocalTime();
    return locale.toString(local.date(), QLocale::ShortFormat) + QStringLiteral(", ") +
           locale.toString(local.time(), QLocale::ShortFormat);
}

QMenu* FileToTextHistoryRow::makeContextMenu()
{
    auto* menu = new QMenu(this);
    const QColor ink = palette().color(QPalette::WindowText);
    const struct {
        const char* title;
        const char* symbol;
        // Points at the row's member to keep the table free of copies; the connection below copies
        // the function itself, because the table is gone once this method returns.
        std::function<void()>* action;
    } entries[] = {{"Copy text", "doc.on.doc", &onCopy_},
                   {"Download .txt", "arrow.down.circle", &onDownload_},
                   {"Delete", "trash", &onDelete_}};
    for (const auto& entry : entries) {
        QAction* action = menu->addAction(symbolIcon(QLatin1String(entry.symbol), ink, 16), QString::fromUtf8(entry.title));
        // Run once the menu has closed: deleting removes this row.
        connect(action, &QAction::triggered, this, [function = *entry.action] { if (function) function(); },
                Qt::QueuedConnection);
    }
    return menu;
}

void FileToTextHistoryRow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    fillRoundedRect(painter, QRectF(rect()), 12, Color::cardBackground());
}

void FileToTextHistoryRow::enterEvent(QEnterEvent* event)
{
    isHovering_ = true;
    QWidget::enterEvent(event);
}

void FileToTextHistoryRow::leaveEvent(QEvent* event)
{
    isHovering_ = false;
    QWidget::leaveEvent(event);
}

void FileToTextHistoryRow::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu* menu = makeContextMenu();
    // popup() returns at once, so the menu has to delete itself on closing; otherwise every
    // right-click would leave another one behind as a child of the row.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

FileToTextHistoryList::FileToTextHistoryList(Actions actions, QWidget* parent)
    : QWidget(parent), actions_(std::move(actions))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
}

void FileToTextHistoryList::setItems(const QList<FileToTextHistoryItem>& items)
{
    // Taken before the old rows are cleared, so a refresh builds as far as the user had already
    // scrolled. With 60 rows built and 99 new items, three batches bring back 60 rows; with 5
    // items, one batch makes 5.
    const qsizetype wanted = qMax<qsizetype>(rows_.size(), batchSize);
    for (FileToTextHistoryRow* row : rows_) {
        // Hiding takes the row out of the layout at once, while its deletion waits for the event
        // loop, as this call may come from a click inside that very row.
        row->hide();
        row->deleteLater();
    }
    rows_.clear();
    items_ = items;
    while (rows_.size() < qMin(wanted, items_.size()))
        buildBatch();
}

// Estimates the height from the first row's size hint, as new rows may not be laid out yet; this
// relies on rows being equally tall. With a hint of 48 and spacing 8, 20 rows count as 1120, so a
// `y` of 1500 adds one batch and reaches 2240.
void FileToTextHistoryList::buildRowsThrough(int y)
{
    auto builtHeight = [this] {
        return rows_.isEmpty() ? 0 : int(rows_.size()) * (rows_.first()->sizeHint().height() + layout()->spacing());
    };
    while (rows_.size() < items_.size() && builtHeight() < y)
        buildBatch();
}

void FileToTextHistoryList::buildBatch()
{
    // The last batch may be short: 45 items are built up to 20, 40, then 45. Once all have rows,
    // the loop does not run.
    const qsizetype end = qMin(items_.size(), rows_.size() + batchSize);
    for (qsizetype i = rows_.size(); i < end; ++i) {
        // The callbacks capture this copy rather than an index, because items_ may be replaced
        // while an old row still awaits deletion.
        const FileToTextHistoryItem item = items_[i];
        auto* row = new FileToTextHistoryRow(
            item, [this, item] { if (actions_.copy) actions_.copy(item); },
            [this, item] { if (actions_.download) actions_.download(item); },
            [this, item] { if (actions_.remove) actions_.remove(item); }, this);
        layout()->addWidget(row);
        rows_ << row;
    }
}
