#pragma once

#include "chat/ChatHistoryList.h"
#include "platform/NewestRead.h"

#include <QSize>
#include <QWidget>

#include <functional>

class AppViewModel;
class ChatHistoryItemView;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;

// The saved chats by date section under a header with the way back to the snip history and a
// new chat. The folder is read each time the screen is shown; a click on a row reopens the chat,
// its context menu deletes the chat and its file.
class ChatHistoryView : public QWidget {
    Q_OBJECT
public:
    explicit ChatHistoryView(AppViewModel* viewModel, QWidget* parent = nullptr);

    static constexpr QSize screenSize{650, 450};
    static constexpr QSize largeScreenSize{750, 550};
    // Reply pages loaded while the list shows, for the first replies of the chat opened from it.
    static constexpr int openedChatSparePages = 3;

    // The loaded records, newest first.
    const QList<StoredChat>& chatHistory() const { return chatHistory_; }
    // Reads the folder again (run each time the screen is shown).
    void loadChatHistory();
    // The sections as drawn now.
    QList<ChatHistorySection> groupedChats() const;
    // The row's "Delete": drops the chat read from `filePath` from the list and deletes that file.
    void deleteChat(const QString& filePath);

    // Where "now", the time zone and the locale of the sections come from (tests fix them).
    void setCalendarSource(std::function<HistoryCalendar()> source);

    // "empty" or "list".
    QString contentState() const;
    QList<ChatHistoryItemView*> rows() const;
    QStringList sectionTitles() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    QWidget* makeHeader();
    QWidget* makeEmptyState();
    void rebuildList();
    void applySize();

    AppViewModel* viewModel_;
    QList<StoredChat> chatHistory_;
    NewestRead<std::optional<QList<StoredChat>>> historyRead_{this};
    std::function<HistoryCalendar()> calendar_ = &HistoryCalendar::current;
    QStackedWidget* content_ = nullptr;
    QWidget* empty_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QWidget* listPage_ = nullptr;
    QStringList sectionTitles_;
};
