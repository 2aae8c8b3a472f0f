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

    // Loads a page ahead of need inside `host` (the chat screen), unseen, so that the next reply
    // with math takes a page that is already loaded. At most one waits at a time; it goes with
    // its host, and is released like any page when the host is hidden for a while.
    static void prepareSparePage(QWidget* host);
    bool isSpare() const { return isSpare_; }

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

private:
    friend class AssistantPageBridge;
    // Makes the web view and loads the page into it; the page renders the latest text once loaded.
    void makePage();
    // Takes the web view of the waiting spare page, if there is one; whether it did.
    bool adoptSparePage();
    // A page that nothing shows goes, with the render process's share behind it; it comes back
    // when the view is shown again, at the height it had.
    void releasePage();
    void pageLoaded(bool ok);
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
