#pragma once

#include <QImage>
#include <QSizeF>
#include <QString>

#include <memory>
#include <optional>

// A PDF file's pages as images, through the system's PDF renderer. A document is used from one
// thread at a time (it may be opened on a worker thread and used there).
class PdfDocument {
public:
    ~PdfDocument();
    PdfDocument(const PdfDocument&) = delete;
    PdfDocument& operator=(const PdfDocument&) = delete;

    // None when the file cannot be opened as a PDF: missing, damaged, not a PDF, or locked by a
    // password.
    static std::unique_ptr<PdfDocument> open(const QString& path);

    int pageCount() const;

    // The page's size in points as it is stored, before its own rotation (a page stored upright
    // and turned for display keeps its stored width and height). None when the document has no
    // page at `index`.
    std::optional<QSizeF> pageSize(int index) const;

    // The page drawn upright as stored (its rotation cancelled) at `scale` pixels per point on a
    // white image of exactly `pixelSize`. A null image when the page cannot be drawn.
    QImage render(int index, const QSize& pixelSize, double scale) const;

private:
    struct Impl;
    explicit PdfDocument(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};
