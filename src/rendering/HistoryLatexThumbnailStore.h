#pragma once

#include "rendering/ColorScheme.h"

#include <QHash>
#include <QImage>
#include <QObject>
#include <QSet>

#include <deque>

class HistoryLatexThumbnailRenderer;

// One thumbnail to make: the row's key, the snip's text and the appearance.
struct HistoryLatexThumbnailRequest {
    QString key;
    QString latex;
    ColorScheme colorScheme = ColorScheme::light;
};

// The history rows' thumbnails: queues requests first in, first out (the rows on screen go
// first), hands them to the one
// off-screen renderer one at a time and keeps every finished image for the rest of the run.
// A key is made at most once; a key whose render failed is not asked for again. Main thread only.
class HistoryLatexThumbnailStore : public QObject {
    Q_OBJECT
public:
    static HistoryLatexThumbnailStore& shared();

    explicit HistoryLatexThumbnailStore(QObject* parent = nullptr);
    ~HistoryLatexThumbnailStore() override;

    // Asks for a thumbnail; returns at once, the image appears later in thumbnails().
    void requestThumbnail(const QString& key, const QString& latex, ColorScheme colorScheme);
    // Moves the waiting requests of `keys` (the rows on screen now) to the front of the queue,
    // in this order: what the user looks at is made first, rows scrolled away wait.
    void preferKeys(const QStringList& keys);

    const QHash<QString, QImage>& thumbnails() const { return thumbnails_; }
    QImage thumbnail(const QString& key) const { return thumbnails_.value(key); }
    bool isQueued(const QString& key) const { return queuedKeys_.contains(key); }
    bool hasFailed(const QString& key) const { return failedKeys_.contains(key); }
    bool isRendering() const { return isRendering_; }

    HistoryLatexThumbnailRenderer& renderer() { return *renderer_; }

signals:
    // A thumbnail was stored under `key`.
    void thumbnailsChanged(const QString& key);
    // The render of `key` gave no image.
    void thumbnailFailed(const QString& key);

private:
    void processNextRequest();
    void finishRequest(const HistoryLatexThumbnailRequest& request, const QImage& image);

    QHash<QString, QImage> thumbnails_;
    HistoryLatexThumbnailRenderer* renderer_;
    std::deque<HistoryLatexThumbnailRequest> queue_;
    QSet<QString> queuedKeys_;
    QSet<QString> failedKeys_;
    bool isRendering_ = false;
};
