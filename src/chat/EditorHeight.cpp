/*
 * Measures the text in a throwaway QTextDocument, so the height comes without touching the live
 * editor.
 */
#include "chat/EditorHeight.h"

#include "kit/AppFont.h"

#include <QTextDocument>
#include <QTextOption>

#include <cmath>

int EditorHeight::forText(const QString& text, qreal boxWidth)
{
    QTextDocument document;
    document.setDocumentMargin(0);
    document.setDefaultFont(appFont(12));
    QTextOption option = document.defaultTextOption();
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    document.setDefaultTextOption(option);
    // At least 1, since a negative text width would turn wrapping off in QTextDocument.
    document.setTextWidth(qMax<qreal>(1, boxWidth - horizontalInset));
    document.setPlainText(text);
    const int height = int(std::ceil(document.size().height())) + verticalPadding;
    return qBound(minimum, height, maximum);
}
