#pragma once

#include <QList>
#include <QStringList>
#include <QWidget>

// The names of a message's attached files as small grey chips in rows, aligned trailing. A row
// takes chips while they fit in `maxWidth` widened by `flexFactor`; a chip too wide for any row
// gets a row of its own.
class FileNameGrid : public QWidget {
    Q_OBJECT
public:
    explicit FileNameGrid(const QStringList& fileNames, qreal maxWidth = 250, qreal flexFactor = 0.35,
                          QWidget* parent = nullptr);

    QStringList fileNames() const { return fileNames_; }
    // The names in rows, in order.
    QList<QStringList> makeRows() const;
    // The rows for chips of the given widths (indices into `widths`).
    static QList<QList<int>> rowsForWidths(const QList<qreal>& widths, qreal maxWidth, qreal flexFactor);
    // A chip's width: the name in the chip font plus its padding.
    qreal chipWidth(const QString& name) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int chipHeight() const;

    QStringList fileNames_;
    qreal maxWidth_;
    qreal flexFactor_;
};
