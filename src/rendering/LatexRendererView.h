#pragma once

#include "rendering/ColorScheme.h"

#include <QPointer>
#include <QWidget>

class LocalWebView;

// Shows one recognition result, typeset by MathJax in a transparent web view. The text goes into
// the page as the fragment of the text-or-math rule; markup in a result shows as text.
class LatexRendererView : public QWidget {
    Q_OBJECT
public:
    LatexRendererView(const QString& latex, bool isScrollable, QWidget* parent = nullptr);

    QString latex() const { return latex_; }
    bool isScrollable() const { return isScrollable_; }
    ColorScheme colorScheme() const { return colorScheme_; }

    // A new text for this view: shown as soon as the page is ready.
    void setLatex(const QString& latex);

    // The HTML fragment of `latex()` (the same as the history thumbnails use).
    QString contentHTML() const;

    // The string as a script string literal (JSON string), or "\"\"" when it cannot be serialised.
    static QString javaScriptStringLiteral(const QString& text);

    // The result page for an appearance and the scroll flag.
    static QString resultPageHTML(ColorScheme scheme, bool isScrollable);

    bool isPageLoaded() const { return webViewLoaded_; }

    // Height of the content as the page last reported it (0 before the first report).
    int contentHeight() const { return contentHeight_; }
    QSize sizeHint() const override;

    // The web view showing the page (null when the web engine is missing).
    LocalWebView* webView() const { return web_; }

signals:
    void contentHeightChanged(int height);

protected:
    void changeEvent(QEvent* event) override;

private:
    friend class LatexRendererBridge;
    void applyUpdate();
    void render();
    void applyContentHeight(int height);

    QString latex_;
    bool isScrollable_ = true;
    ColorScheme colorScheme_ = ColorScheme::light;
    bool webViewLoaded_ = false;
    int contentHeight_ = 0;
    LocalWebView* web_ = nullptr;
};

// The page's channel object: the page calls reportHeight when its content changes size.
class LatexRendererBridge : public QObject {
    Q_OBJECT
public:
    explicit LatexRendererBridge(LatexRendererView* view) : QObject(view), view_(view) {}
    Q_INVOKABLE void reportHeight(int height);

private:
    QPointer<LatexRendererView> view_;
};
