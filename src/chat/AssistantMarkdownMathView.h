#pragma once

#include "rendering/ColorScheme.h"

#include <QPointer>
#include <QTimer>
#include <QVariant>
#include <QWidget>

class AssistantPageBridge;
class LocalWebView;

// An assistant reply with math: its Markdown rendered, sanitised and typeset by MathJax in a small
// transparent page. The view's height follows the content (never below `minimumContentHeight`);
// it never scrolls, navigates or opens a link, and passes wheel events on to its parent so the
// message list scrolls over it.
class AssistantMarkdownMathView : public QWidget {
    Q_OBJECT
public:
    static constexpr int minimumContentHeight = 24;

    explicit AssistantMarkdownMathView(const QString& markdown, int initialHeight = minimumContentHeight,
                                       QWidget* parent = nullptr);
    ~AssistantMarkdownMathView() override;

    // A new text (a streamed reply grows chunk by chunk): the page renders the latest one.
    void setMarkdown(const QString& markdown);
    QString markdown() const { return pendingMarkdown_; }

    ColorScheme colorScheme() const { return colorScheme_; }
    bool isPageLoaded() const { return webViewLoaded_; }
    // The height the view is given: the start value until the page first reports one.
    int contentHeight() const { return contentHeight_; }
    QSize sizeHint() const override;

    // The web view showing the page (null when the web engine is missing, or while the page is
    // released because nothing showed it for a while).
    LocalWebView* webView() const { return web_; }

    // Loads `count` pages ahead of need inside `host` (a chat or the chat history), unseen, so
    // that the next replies with math take pages that are already loaded, the first reply first.
    // The pages waiting belong to the host that asked last: those of a screen that went come
    // along, those beyond `count` go. They are released like any page when the host is hidden
    // for a while.
    static void prepareSparePages(QWidget* host, int count = 1);
    static int sparePageCount();
    bool isSpare() const { return isSpare_; }
    // Pages that load at once: they share one render process, where pages loading together all
    // finish late, so the rest wait their turn, replies on screen first, pages ahead of need last.
    // A page off screen loads only while no other does, so it never holds up one on screen.
    static constexpr int loadsAtOnce = 2;
    // Whether the page waits for its turn to load.
    bool isWaitingToLoad() const;

    // The page template.
    static QString assistantMarkdownPageHTML();
    // The script that sets the page's colours for an appearance and asks for a height report.
    static QString colorScript(ColorScheme scheme);
    // The text as one escaped paragraph, line feeds as line breaks.
    static QString fallbackHTML(const QString& text);

signals:
    void contentHeightChanged(int height);

protected:
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    friend class AssistantPageBridge;
    AssistantMarkdownMathView(const QString& markdown, int initialHeight, QWidget* parent, bool isSpare);
    // Takes a waiting spare page, or queues the load of one of its own (see loadsAtOnce).
    void makePage();
    // Makes the web view and loads the page into it; the page renders the latest text once loaded.
    void startPage();
    // The load took its turn and ended (loaded, failed, lost, or the page went).
    void endLoadTurn();
    static void startWaitingLoads();
    // Shows web_ as this view's content and hears its page's news.
    void holdWebView();
    // Takes the web view of a waiting spare page, if there is one; whether it did.
    bool adoptSparePage();
    // A page that nothing shows goes, with the render process's share behind it; it comes back
    // when the view is shown again, at the height it had.
    void releasePage();
    void pageLoaded(bool ok);
    void pageLost();
    void applyUpdate();
    void renderMarkdown(const QString& text);
    void renderFallback(const QString& text);
    void receiveHeight(const QVariant& body);
    void applyMeasuredHeight(int height);

    LocalWebView* web_ = nullptr;
    QString pendingMarkdown_;
    QString sentMarkdown_;  // the text the page was last asked to render
    ColorScheme colorScheme_ = ColorScheme::light;
    bool webViewLoaded_ = false;
    bool hasMeasuredHeight_ = false;
    int contentHeight_ = minimumContentHeight;
    QTimer release_;
    bool isSpare_ = false;
    AssistantPageBridge* bridge_ = nullptr;
};

// The page's channel object: the page posts its content height here.
class AssistantPageBridge : public QObject {
    Q_OBJECT
public:
    explicit AssistantPageBridge(AssistantMarkdownMathView* view) : QObject(view), view_(view) {}
    Q_INVOKABLE void heightDidChange(const QVariant& height);
    void setView(AssistantMarkdownMathView* view) { view_ = view; }

private:
    QPointer<AssistantMarkdownMathView> view_;
};
