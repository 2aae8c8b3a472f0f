#pragma once

#include "rendering/ColorScheme.h"

#include <QElapsedTimer>
#include <QImage>
#include <QObject>
#include <QSize>
#include <QTimer>

#include <deque>
#include <functional>
#include <memory>
#include <optional>

class LocalWebView;

// Draws history thumbnails: one hidden web view holds the thumbnail page with MathJax, typesets
// one snip at a time and is photographed. A web snapshot has no alpha, so each thumbnail is taken
// on a white and on a black page and the transparency is recovered from the difference.
// A page that fails to load or a render that never ends fails only the thumbnail in hand (the
// completion gets a null image); a lost page is loaded again and the thumbnails go on there. The hidden view and its page (and
// with them the page's render process) are released once no render has been asked for during
// `releaseDelay`; the next render loads the page again. Main thread only.
class HistoryLatexThumbnailRenderer : public QObject {
    Q_OBJECT
public:
    using Completion = std::function<void(const QImage&)>;

    explicit HistoryLatexThumbnailRenderer(QObject* parent = nullptr);
    ~HistoryLatexThumbnailRenderer() override;

    static constexpr QSize thumbnailSize{486, 60};

    // Renders one text; the completion is called once, later, with the image or a null image
    // (also for a text with nothing to draw).
    void render(const QString& latex, ColorScheme scheme, Completion completion);

    // The image a black and a white snapshot of the same page imply (premultiplied ARGB).
    static QImage recoverTransparency(const QImage& onWhite, const QImage& onBlack);

    bool isLoaded() const { return isLoaded_; }
    LocalWebView* webView() const { return webView_; }  // the hidden view (null before the first render and once released)

    // How long the page is kept with nothing to render.
    void setReleaseDelay(int milliseconds) { releaseTimer_.setInterval(milliseconds); }

    // How long one render may take before it is given up.
    void setRenderTimeout(int milliseconds) { renderTimeoutMs_ = milliseconds; }

private:
    static void releaseWebViews();

    struct Job {
        int id = 0;
        QString html;
        QString color;
        Completion completion;
        QString phase;  // what the page is asked for: "white" or "black"
        QImage onWhite;
        QElapsedTimer started;
        int losses = 0;  // page losses while it was in hand
    };

    bool ensureWebView();  // false when there is no web engine
    void releaseWebView();
    void releaseWhenIdle();
    bool hasWork() const { return current_ || !pendingLoadCompletions_.empty(); }
    void renderInLoadedPage();
    void poll();
    void takeThumbnailSnapshot();
    static int frameMark(int jobId, bool onWhite);  // the grey the page's corner takes for a phase
    void finish(const QImage& image);
    void failEverything();

    LocalWebView* webView_ = nullptr;
    bool isLoaded_ = false;
    bool isPageLoading_ = false;
    std::deque<std::shared_ptr<Job>> pendingLoadCompletions_;  // renders waiting for the page
    std::shared_ptr<Job> current_;
    QTimer pollTimer_;
    QTimer releaseTimer_;
    bool hookedToQuit_ = false;
    int nextJobId_ = 1;
    int renderTimeoutMs_ = 15000;
    bool pollInFlight_ = false;
};
