#pragma once

#include "../ocr/TextImages.h"
#include "Fixtures.h"

#include "platform/Paths.h"

#include <QFile>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QString>
#include <QStringList>

#include <vector>

// Files for the file-to-text tests, made in the test: PDFs written by Qt's PDF writer, small
// hand-written PDFs for boxes and rotation, and the local OCR models installed with a formula
// detector that finds nothing (so the mixed OCR reads the text with the real text recogniser).
namespace FileToTextTestSupport {

inline bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A PDF with one A5 page per entry, each entry's lines of text printed large; an empty entry
// is a blank page.
inline bool writeTextPdf(const QString& path, const std::vector<QStringList>& pages)
{
    QPdfWriter writer(path);
    writer.setPageSize(QPageSize(QPageSize::A5));
    writer.setResolution(72);
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    QPainter painter(&writer);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(16);
    painter.setFont(font);
    for (size_t i = 0; i < pages.size(); ++i) {
        if (i > 0)
            writer.newPage();
        int y = 60;
        for (const QString& line : pages[i]) {
            painter.drawText(40, y, line);
            y += 30;
        }
    }
    return painter.end();
}

struct HandPage {
    QString mediaBox;     // e.g. "0 0 612 792"
    int rotate = 0;
    QByteArray content;   // page drawing operators
};

// A minimal PDF; `count` overrides the page tree's /Count, `missingKids` lists pages whose
// object is left out of the file, and `trailerExtra` goes into the trailer dictionary.
inline QByteArray handWrittenPdf(const std::vector<HandPage>& pages, int count = -1, const QList<int>& missingKids = {},
                                 const QByteArray& trailerExtra = {})
{
    QList<QByteArray> objects{"<< /Type /Catalog /Pages 2 0 R >>", QByteArray()};
    QStringList kids;
    for (size_t i = 0; i < pages.size(); ++i) {
        const int pageObject = int(objects.size()) + 1;
        const int contentObject = pageObject + 1;
        objects << QStringLiteral("<< /Type /Page /Parent 2 0 R /MediaBox [%1] /Rotate %2 /Contents %3 0 R >>")
                       .arg(pages[i].mediaBox)
                       .arg(pages[i].rotate)
                       .arg(contentObject)
                       .toLatin1();
        objects << "<< /Length " + QByteArray::number(pages[i].content.size()) + " >>\nstream\n" + pages[i].content +
                       "\nendstream";
        kids << QStringLiteral("%1 0 R").arg(missingKids.contains(int(i)) ? 900 + int(i) : pageObject);
    }
    objects[1] = QStringLiteral("<< /Type /Pages /Kids [%1] /Count %2 >>")
                     .arg(kids.join(QLatin1Char(' ')))
                     .arg(count >= 0 ? count : int(pages.size()))
                     .toLatin1();
    QByteArray out = "%PDF-1.4\n";
    QList<qsizetype> offsets;
    for (qsizetype i = 0; i < objects.size(); ++i) {
        offsets << out.size();
        out += QByteArray::number(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const qsizetype xref = out.size();
    out += "xref\n0 " + QByteArray::number(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (qsizetype offset : offsets)
        out += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    out += "trailer\n<< /Size " + QByteArray::number(objects.size() + 1) + " /Root 1 0 R " + trailerExtra + " >>\nstartxref\n" +
           QByteArray::number(xref) + "\n%%EOF\n";
    return out;
}

// The models in place, the detector answering with one candidate far below its threshold.
inline bool installModelsWithoutFormulas()
{
    const QString dir = Paths::mathOCRDir();
    return Fixtures::installDefaultModels(dir) &&
           Fixtures::generate({QStringLiteral("detector"), QStringLiteral("--out"),
                               dir + QStringLiteral("/pix2text-mfd-1.5/pix2text-mfd-1.5.onnx"), QStringLiteral("--boxes"),
                               QStringLiteral("10,10,4,4,0.01,0.01")});
}

}  // namespace FileToTextTestSupport
