#include "rendering/HistoryLatexThumbnailRenderer.h"

#include "platform/DebugLog.h"
#include "rendering/LatexRendererView.h"
#include "rendering/LocalWebPage.h"
#include "rendering/LocalWebView.h"
#include "rendering/PageRelease.h"
#include "rendering/TextOrMathRule.h"

#include <QCoreApplication>
#include <QPointer>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace {

// Renderers whose hidden view exists. The views are windows of their own: they must go before the
// widget system shuts down, which happens before objects parented to the application are deleted.
QList<QPointer<HistoryLatexThumbnailRenderer>>& liveRenderers()
{
    static QList<QPointer<HistoryLatexThumbnailRenderer>> renderers;
    return renderers;
}

}  // namespace

void HistoryLatexThumbnailRenderer::releaseWebViews()
{
    const QList<QPointer<HistoryLatexThumbnailRenderer>> renderers = liveRenderers();
    for (const auto& renderer : renderers)
        if (renderer)
            renderer->releaseWebView();
    liveRenderers().clear();
}

HistoryLatexThumbnailRenderer::HistoryLatexThumbnailRenderer(QObject* parent) : QObject(parent)
{
    pollTimer_.setInterval(16);
    connect(&pollTimer_, &QTimer::timeout, this, &HistoryLatexThumbnailRenderer::poll);
    releaseTimer_.setSingleShot(true);
    releaseTimer_.setInterval(PageRelease::idleDelayMs);
    connect(&releaseTimer_, &QTimer::timeout, this, [this] {
        if (!hasWork())
            releaseWebView();
    });
}

HistoryLatexThumbnailRenderer::~HistoryLatexThumbnailRenderer()
{
    if (webView_)
        delete webView_->widget();
}

void HistoryLatexThumbnailRenderer::releaseWebView()
{
    releaseTimer_.stop();
    if (!webView_)
        return;
    pollTimer_.stop();
    pollInFlight_ = false;
    webView_->widget()->hide();
    delete webView_->widget();
    webView_ = nullptr;
    isLoaded_ = false;
    isPageLoading_ = false;
    liveRenderers().removeAll(this);
    PageRelease::returnFreedHeapSoon();
}

bool HistoryLatexThumbnailRenderer::ensureWebView()
{
    releaseTimer_.stop();
    if (webView_)
        return true;
    webView_ = LocalWebView::create(nullptr);
    if (!webView_)
        return false;
    QWidget* view = webView_->widget();
    // Shown so that the page is drawn, but never mapped on a screen.
    view->setAttribute(Qt::WA_DontShowOnScreen);
    view->setAttribute(Qt::WA_ShowWithoutActivating);
    view->setFixedSize(thumbnailSize);
    liveRenderers().append(this);
    if (!hookedToQuit_) {
        hookedToQuit_ = true;
        connect(qApp, &QCoreApplication::aboutToQuit, this, &HistoryLatexThumbnailRenderer::releaseWebViews);
    }
    // Programs that end without aboutToQuit (the tests) end the views in a post routine.
    static const bool registered = [] {
        qAddPostRoutine(&HistoryLatexThumbnailRenderer::releaseWebViews);
        return true;
    }();
    (void)registered;
    webView_->onLoadFinished = [this](bool ok) {
        isPageLoading_ = false;
        if (!ok) {
            debugLog(QStringLiteral("HistoryLatexThumbnailRenderer: the thumbnail page did not load"));
            failEverything();
            return;
        }
        isLoaded_ = true;
        renderInLoadedPage();
    };
    webView_->onRenderProcessLost = [this] {
        debugLog(QStringLiteral("HistoryLatexThumbnailRenderer: the page's render process ended"));
        // The view loads the page again and the thumbnails go on there: the one in hand is
        // drawn again, unless it was in hand at an earlier loss too (it may be what ends them).
        isLoaded_ = false;
        isPageLoading_ = false;
        pollTimer_.stop();
        pollInFlight_ = false;
        if (std::shared_ptr<Job> job = std::move(current_)) {
            if (job->losses++ == 0) {
                job->onWhite = QImage();
                pendingLoadCompletions_.push_front(std::move(job));
            } else {
                job->completion(QImage());
            }
        }
        releaseWhenIdle();
    };
    return true;
}

void HistoryLatexThumbnailRenderer::render(const QString& latex, ColorScheme scheme, Completion completion)
{
    const QString html = makeHistoryPreviewHTML(latex);
    if (html.isEmpty()) {
        // Nothing to draw: no thumbnail, so the row keeps its preview text ("Empty snip").
        QTimer::singleShot(0, this, [completion = std::move(completion)] { completion(QImage()); });
        return;
    }
    auto job = std::make_shared<Job>();
    job->id = nextJobId_++;
    job->html = html;
    job->color = pageTextColor(scheme);
    job->completion = std::move(completion);
    pendingLoadCompletions_.push_back(std::move(job));

    if (!ensureWebView()) {
        QTimer::singleShot(0, this, &HistoryLatexThumbnailRenderer::failEverything);
        return;
    }
    if (isLoaded_) {
        renderInLoadedPage();
    } else if (!isPageLoading_) {
        isPageLoading_ = true;
        webView_->loadLocalHtml(LocalWebPage::readTemplate(QStringLiteral("thumbnail.html")));
    }
    if (!webView_->widget()->isVisible()) {
        // Shown once the page has started, so the page process draws it.
        webView_->widget()->show();
    }
}

void HistoryLatexThumbnailRenderer::renderInLoadedPage()
{
    if (current_ || pendingLoadCompletions_.empty() || !isLoaded_)
        return;
    current_ = std::move(pendingLoadCompletions_.front());
    pendingLoadCompletions_.pop_front();
    current_->phase = QStringLiteral("white");
    current_->started.start();
    webView_->runJavaScript(QStringLiteral("window.renderThumbnail(%1, %2, %3, %4);")
                             .arg(current_->id)
                             .arg(LatexRendererView::javaScriptStringLiteral(current_->html),
                                  LatexRendererView::javaScriptStringLiteral(current_->color))
                             .arg(frameMark(current_->id, true)));
    pollTimer_.start();
}

void HistoryLatexThumbnailRenderer::poll()
{
    if (!current_) {
        pollTimer_.stop();
        return;
    }
    if (current_->started.elapsed() > renderTimeoutMs_) {
        debugLog(QStringLiteral("HistoryLatexThumbnailRenderer: a thumbnail took too long"));
        finish(QImage());
        return;
    }
    if (pollInFlight_)
        return;
    pollInFlight_ = true;
    QPointer<HistoryLatexThumbnailRenderer> self(this);
    const int id = current_->id;
    webView_->runJavaScript(QStringLiteral("(function (s) { return s && s.id === %1 ? s.phase : ''; })(window.thumbnailState)").arg(id),
                         [self, id](const QVariant& phase) {
                             if (!self)
                                 return;
                             self->pollInFlight_ = false;
                             if (!self->current_ || self->current_->id != id)
                                 return;
                             if (phase.toString() == QLatin1String("failed"))
                                 self->finish(QImage());
                             else if (phase.toString() == self->current_->phase)
                                 self->takeThumbnailSnapshot();
                         });
}

void HistoryLatexThumbnailRenderer::takeThumbnailSnapshot()
{
    QImage shot = webView_->widget()->grab(QRect(QPoint(0, 0), thumbnailSize)).toImage().convertToFormat(QImage::Format_RGB32);
    const bool onWhite = current_->phase == QLatin1String("white");
    // The page reports a phase once it asked for the frame, which reaches this side later; a
    // snapshot counts only once it shows the mark of this thumbnail and background (a frame of
    // the page before, or of a page just loaded again after a loss, is blank or another's).
    const int mark = frameMark(current_->id, onWhite);
    if (shot.isNull() || (shot.pixel(0, 0) & 0xFFFFFF) != (qRgb(mark, mark, mark) & 0xFFFFFF))
        return;  // not painted yet: the next poll looks again
    if (onWhite) {
        current_->onWhite = shot;
        current_->phase = QStringLiteral("black");
        webView_->runJavaScript(QStringLiteral("window.showThumbnailOn(%1, 'black', %2);").arg(current_->id).arg(frameMark(current_->id, false)));
        return;
    }
    QImage image = recoverTransparency(current_->onWhite, shot);
    // The mark stands in the page's padding; the thumbnail has nothing there.
    const int markSide = int(std::ceil(image.devicePixelRatio()));
    for (int y = 0; y < markSide && y < image.height(); ++y)
        for (int x = 0; x < markSide && x < image.width(); ++x)
            image.setPixel(x, y, qRgba(0, 0, 0, 0));
    finish(image);
}

int HistoryLatexThumbnailRenderer::frameMark(int jobId, bool onWhite)
{
    // Greys 1-254, never the backgrounds; consecutive thumbnails and their two phases differ.
    return 1 + (jobId * 2 + (onWhite ? 0 : 1)) % 254;
}

void HistoryLatexThumbnailRenderer::finish(const QImage& image)
{
    pollTimer_.stop();
    pollInFlight_ = false;
    std::shared_ptr<Job> job = std::move(current_);
    if (job)
        job->completion(image);
    renderInLoadedPage();
    releaseWhenIdle();
}

void HistoryLatexThumbnailRenderer::failEverything()
{
    pollTimer_.stop();
    pollInFlight_ = false;
    std::deque<std::shared_ptr<Job>> jobs;
    jobs.swap(pendingLoadCompletions_);
    if (current_)
        jobs.push_front(std::move(current_));
    for (const auto& job : jobs)
        job->completion(QImage());
    releaseWhenIdle();
}

void HistoryLatexThumbnailRenderer::releaseWhenIdle()
{
    if (webView_ && !hasWork())
        releaseTimer_.start();
}

QImage HistoryLatexThumbnailRenderer::recoverTransparency(const QImage& onWhite, const QImage& onBlack)
{
    if (onWhite.size() != onBlack.size() || onWhite.isNull())
        return {};
    const QImage white = onWhite.convertToFormat(QImage::Format_RGB32);
    const QImage black = onBlack.convertToFormat(QImage::Format_RGB32);
    QImage out(white.size(), QImage::Format_ARGB32_Premultiplied);
    out.setDevicePixelRatio(onWhite.devicePixelRatio());
    for (int y = 0; y < out.height(); ++y) {
        const auto* w = reinterpret_cast<const QRgb*>(white.constScanLine(y));
        const auto* b = reinterpret_cast<const QRgb*>(black.constScanLine(y));
        auto* o = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < out.width(); ++x) {
            // On black a pixel is its colour times alpha; on white that plus (1 - alpha).
            const int spread = ((qRed(w[x]) - qRed(b[x])) + (qGreen(w[x]) - qGreen(b[x])) + (qBlue(w[x]) - qBlue(b[x]))) / 3;
            const int alpha = std::clamp(255 - spread, 0, 255);
            o[x] = qRgba(std::min(qRed(b[x]), alpha), std::min(qGreen(b[x]), alpha), std::min(qBlue(b[x]), alpha), alpha);
        }
    }
    return out;
}
