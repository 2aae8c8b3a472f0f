#pragma once

#include "rendering/ColorScheme.h"

#include <QPointer>
#include <QVariant>
#include <QWidget>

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

    // The web view showing the page (null when the web engine is missing).
    LocalWebView* webView() const { return web_; }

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

private:
    friend class AssistantPageBridge;
    void pageLoaded(bool ok);
    void applyUpdate();
    void renderMarkdown(const QString& text);
    void renderFallback(const QString& text);
    void receiveHeight(const QVariant& body);
    void applyMeasuredHeight(int height);

    LocalWebView* web_ = nullptr;
    QString pendingMarkdown_;
    ColorScheme colorScheme_ = ColorScheme::light;
    bool webViewLoaded_ = false;
    bool hasMeasuredHeight_ = false;
    int contentHeight_ = minimumContentHeight;
};

// The page's channel object: the page posts its content height here.
class AssistantPageBridge : public QObject {
    Q_OBJECT
public:
    explicit AssistantPageBridge(AssistantMarkdownMathView* view) : QObject(view), view_(view) {}
    Q_INVOKABLE void heightDidChange(const QVariant& height);

private:
    QPointer<AssistantMarkdownMathView> view_;
};
