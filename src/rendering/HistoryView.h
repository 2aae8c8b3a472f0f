#pragma once

#include "rendering/ColorScheme.h"
#include "rendering/SnipHistoryLoader.h"

#include <QWidget>

#include <functional>

class AppViewModel;
class HistorySectionList;
class QLabel;
class QStackedWidget;
class StatusBarControl;

// The popover's start screen: the saved snips in date sections, newest first, under a header
// with the wordmark and the settings, new chat, file to text and new snip buttons. A click on a
// row opens the snip in the result screen; its context menu deletes it. While nothing is known
// yet a small spinner shows; with no snips at all, a welcome panel explains the shortcuts.
class HistoryView : public QWidget {
    Q_OBJECT
public:
    HistoryView(AppViewModel* viewModel, StatusBarControl* statusBarManager, std::function<void()> takeScreenshotAction,
                QWidget* parent = nullptr);

    static constexpr QSize screenSize{550, 450};

    const QList<HistoryItem>& historyItems() const { return loader_->historyItems(); }
    const QList<HistorySection>& historySections() const { return loader_->historySections(); }
    bool isLoadingHistory() const { return loader_->isLoadingHistory(); }
    SnipHistoryLoader& loader() { return *loader_; }

    // The row's click: the snip's text becomes the result and the result screen opens.
    void openItem(const HistoryItem& item);
    // The row's "Delete".
    void deleteItem(const HistoryItem& item);

    // What the content area shows: "progress", "welcome" or "list".
    QString contentState() const;
    HistorySectionList* sectionList() const { return list_; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QWidget* makeHeader();
    QWidget* makeProgress();
    void refreshContent();
    void refreshWordmark();

    AppViewModel* viewModel_;
    StatusBarControl* statusBarManager_;  // handed in by the root view; read by nothing here
    std::function<void()> takeScreenshotAction_;
    SnipHistoryLoader* loader_;
    QLabel* wordmark_ = nullptr;
    QStackedWidget* content_ = nullptr;
    QWidget* progress_ = nullptr;
    QWidget* welcome_ = nullptr;
    HistorySectionList* list_ = nullptr;
};
