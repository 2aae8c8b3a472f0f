/*
 * Feeds thumbnail requests to a single renderer one at a time and keeps each result under its key.
 * A request waits in queue_ until processNextRequest hands it over; finishRequest then files the
 * outcome, signals it and starts the next one.
 */
#include "rendering/HistoryLatexThumbnailStore.h"

#include "rendering/HistoryLatexThumbnailRenderer.h"

#include <QCoreApplication>
#include <QStringList>

#include <algorithm>
#include <iterator>
#include <QPointer>
#include <QTimer>

HistoryLatexThumbnailStore& HistoryLatexThumbnailStore::shared()
{
    // Made on first use and kept for the whole run. It is never deleted: its hidden web view is
    // released before the widgets shut down (see the renderer), and nothing else needs clean-up.
    static HistoryLatexThumbnailStore* instance = new HistoryLatexThumbnailStore;
    return *instance;
}

HistoryLatexThumbnailStore::HistoryLatexThumbnailStore(QObject* parent)
    : QObject(parent), renderer_(new HistoryLatexThumbnailRenderer(this))
{
}

HistoryLatexThumbnailStore::~HistoryLatexThumbnailStore() = default;

void HistoryLatexThumbnailStore::requestThumbnail(const QString& key, const QString& latex, ColorScheme colorScheme)
{
    // A key stays in queuedKeys_ until its render ends, then moves to thumbnails_ or failedKeys_,
    // so repeated calls from repaints add nothing.
    if (thumbnails_.contains(key) || queuedKeys_.contains(key) || failedKeys_.contains(key))
        return;
    queuedKeys_.insert(key);
    queue_.push_back({key, latex, colorScheme});
    processNextRequest();
}

void HistoryLatexThumbnailStore::preferKeys(const QStringList& keys)
{
    std::deque<HistoryLatexThumbnailRequest> preferred;
    for (const QString& key : keys) {
        const auto it = std::find_if(queue_.begin(), queue_.end(), [&](const HistoryLatexThumbnailRequest& r) { return r.key == key; });
        // The request being rendered has already left the queue, and finished keys are not in it
        // either, so both are passed over.
        if (it == queue_.end())
            continue;
        preferred.push_back(std::move(*it));
        queue_.erase(it);
    }
    // With a, b, c, d waiting and keys c, a, the queue becomes c, a, b, d.
    queue_.insert(queue_.begin(), std::make_move_iterator(preferred.begin()), std::make_move_iterator(preferred.end()));
}

void HistoryLatexThumbnailStore::processNextRequest()
{
    if (isRendering_ || queue_.empty())
        return;
    isRendering_ = true;
    HistoryLatexThumbnailRequest request = std::move(queue_.front());
    queue_.pop_front();
    QPointer<HistoryLatexThumbnailStore> self(this);
    renderer_->render(request.latex, request.colorScheme, [self, request](const QImage& image) {
        // The next request starts in a later turn of the event loop, never inside the renderer.
        QTimer::singleShot(0, QCoreApplication::instance(), [self, request, image] {
            if (self)
                self->finishRequest(request, image);
        });
    });
}

void HistoryLatexThumbnailStore::finishRequest(const HistoryLatexThumbnailRequest& request, const QImage& image)
{
    if (!image.isNull())
        thumbnails_.insert(request.key, image);
    else
        failedKeys_.insert(request.key);
    queuedKeys_.remove(request.key);
    isRendering_ = false;
    // The sets and isRendering_ are settled before the signal. A connected slot may therefore
    // request another thumbnail and start it at once; the call below then returns early.
    if (!image.isNull())
        emit thumbnailsChanged(request.key);
    else
        emit thumbnailFailed(request.key);
    processNextRequest();
}
