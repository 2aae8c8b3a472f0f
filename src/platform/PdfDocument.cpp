#include "platform/PdfDocument.h"

#include "platform/WholeFile.h"

#include <QFile>
#include <QPainter>

#include <poppler-qt6.h>

#include <limits>

namespace {

// Quarter turns clockwise the page asks for when it is displayed.
int displayQuarterTurns(Poppler::Page::Orientation orientation)
{
    switch (orientation) {
    case Poppler::Page::Landscape: return 1;
    case Poppler::Page::UpsideDown: return 2;
    case Poppler::Page::Seascape: return 3;
    case Poppler::Page::Portrait: break;
    }
    return 0;
}

void silencePopplerMessages()
{
    // The renderer reports every oddity of a damaged file on stderr; the caller reports failures.
    static const bool done = [] {
        Poppler::setDebugErrorFunction([](const QString&, const QVariant&) {}, QVariant());
        return true;
    }();
    (void)done;
}

}  // namespace

struct PdfDocument::Impl {
    QFile file;  // read by the document, so it outlives it
    std::unique_ptr<Poppler::Document> document;
};

PdfDocument::PdfDocument(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
PdfDocument::~PdfDocument() = default;

std::unique_ptr<PdfDocument> PdfDocument::open(const QString& path)
{
    silencePopplerMessages();
    // Only a regular file: a FIFO or a device would block the reader for ever. The document
    // reads the very file that was checked.
    auto impl = std::make_unique<Impl>();
    if (openRegularFile(impl->file, path, std::numeric_limits<qint64>::max()))
        return nullptr;
    std::unique_ptr<Poppler::Document> document = Poppler::Document::load(&impl->file);
    if (!document || document->isLocked())
        return nullptr;
    document->setRenderHint(Poppler::Document::Antialiasing, true);
    document->setRenderHint(Poppler::Document::TextAntialiasing, true);
    impl->document = std::move(document);
    return std::unique_ptr<PdfDocument>(new PdfDocument(std::move(impl)));
}

int PdfDocument::pageCount() const { return impl_->document->numPages(); }

std::optional<QSizeF> PdfDocument::pageSize(int index) const
{
    if (index < 0 || index >= pageCount())
        return std::nullopt;
    const std::unique_ptr<Poppler::Page> page = impl_->document->page(index);
    if (!page)
        return std::nullopt;
    // The renderer gives the size as displayed; turn it back to the stored orientation.
    const QSizeF shown = page->pageSizeF();
    return displayQuarterTurns(page->orientation()) % 2 ? shown.transposed() : shown;
}

QImage PdfDocument::render(int index, const QSize& pixelSize, double scale) const
{
    if (index < 0 || index >= pageCount() || pixelSize.isEmpty())
        return {};
    const std::unique_ptr<Poppler::Page> page = impl_->document->page(index);
    if (!page)
        return {};
    const int undo = (4 - displayQuarterTurns(page->orientation())) % 4;
    const QImage drawn = page->renderToImage(72.0 * scale, 72.0 * scale, 0, 0, pixelSize.width(), pixelSize.height(),
                                             static_cast<Poppler::Page::Rotation>(undo));
    if (drawn.isNull())
        return {};
    if (drawn.size() == pixelSize && drawn.format() == QImage::Format_RGB32)
        return drawn;
    // Rounding may leave the renderer a pixel short or over: the page goes on white of the exact size.
    QImage exact(pixelSize, QImage::Format_RGB32);
    if (exact.isNull())
        return {};
    exact.fill(Qt::white);
    QPainter painter(&exact);
    painter.drawImage(0, 0, drawn);
    return exact;
}
