/*
 * Builds the "Ollama Models" block: a summary line, and below it one row per model with name, size
 * and a button. setModels is the way in: it stores the list, rewrites the summary, destroys the
 * old rows and builds new ones, then emits modelsChanged. Each button runs a small state machine
 * of two flags and a timer, and redraws its icon, caption and command from the flags in refresh().
 * The query methods read the texts back out of the live widgets through the row layout and object
 * names, so layout and names must stay in step with them.
 */
#include "settings/OllamaModelRows.h"

#include "kit/AppFont.h"
#include "kit/Palette.h"
#include "platform/Clipboard.h"
#include "settings/ByteCountText.h"
#include "settings/OllamaModelText.h"
#include "settings/SettingsButtons.h"
#include "settings/SettingsRowText.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace {

// The command's box: medium weight on the card colour, 24 high, 8 of padding each side; a long
// command is shortened in the middle (the whole of it in the tooltip) so the copy button beside
// it stays in view.
class CommandLabel : public ElidedLabel {
public:
    explicit CommandLabel(QWidget* parent) : ElidedLabel(Qt::ElideMiddle, parent)
    {
        setFont(appFont(12, QFont::Medium));
        setFixedHeight(24);
        setContentsMargins(8, 0, 8, 0);
        setTextInteractionFlags(Qt::TextSelectableByMouse);
    }

protected:
    void paintEvent(QPaintEvent* event) override
    {
        {
            // A widget may have just one active painter, so this inner scope ends the background's
            // painter before the base class paints over it.
            QPainter painter(this);
            QPainterPath path;
            path.addRoundedRect(QRectF(rect()), 6, 6);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.fillPath(path, Color::cardBackground());
        }
        ElidedLabel::paintEvent(event);
    }
};

}  // namespace

void alignWithSpacedSizes(QLabel* label)
{
    // The space is measured once, in the font the label has now, so set the font before calling
    // this.
    label->setContentsMargins(0, 0, label->fontMetrics().horizontalAdvance(QLatin1Char(' ')), 0);
}

OllamaDeleteButton::OllamaDeleteButton(const QString& modelName, QWidget* parent)
    : QWidget(parent),
      modelName_(modelName),
      caption_(settingsTitleLabel(QStringLiteral("Terminal Command:"), this, 12)),
      commandLabel_(new CommandLabel(this)),
      icon_(new CardIconButton(QStringLiteral("trash"), this))
{
    // The icon stands where the delete buttons of the rows above have their card; the caption and
    // the command go on a line of their own under the row (see OllamaModelRows), so the sizes
    // and the buttons keep their columns whatever the command's length.
    setFixedWidth(DeleteButton::slotWidth());
    auto* layout = new QHBoxLayout(this);
    // An icon button wider than 24 would sit off centre. With a width of 30, (30 - 24) / 2 = 3
    // comes off the inset, which puts its centre where that of a 24-wide card would be.
    layout->setContentsMargins(0, 0, DeleteButton::cardRightInset() - (icon_->width() - 24) / 2, 0);
    layout->addStretch(1);
    layout->addWidget(icon_);
    bindColor(caption_, QPalette::WindowText, &Color::secondaryText);
    static_cast<CommandLabel*>(commandLabel_)->setFullText(command());
    timer_.setSingleShot(true);
    timer_.setInterval(resetMs);
    connect(&timer_, &QTimer::timeout, this, [this] {
        isConfirming_ = false;
        showCopiedFeedback_ = false;
        refresh();
    });
    connect(icon_, &QAbstractButton::clicked, this, &OllamaDeleteButton::tapped);
    // Without a command there is nothing to show or copy.
    icon_->setEnabled(!command().isEmpty());
    refresh();
}

QString OllamaDeleteButton::command() const
{
    return OllamaModelText::removeCommand(modelName_).value_or(QString());
}

// The first tap reveals the command and starts the timer; each later tap before the timeout copies
// it. Copying does not restart the timer: a tap 9 s after the first shows the checkmark for about
// 1 s.
void OllamaDeleteButton::tapped()
{
    if (command().isEmpty())
        return;
    if (!isConfirming_) {
        isConfirming_ = true;
        timer_.start();
    } else {
        copyToClipboard(command());
        showCopiedFeedback_ = true;
    }
    refresh();
}

// Two flags give three looks: trash, copy symbol, green checkmark. The copied flag counts only
// while confirming, and the timeout clears both together.
void OllamaDeleteButton::refresh()
{
    caption_->setVisible(isConfirming_);
    commandLabel_->setVisible(isConfirming_);
    if (!isConfirming_)
        icon_->setSymbol(QStringLiteral("trash"));
    else if (!showCopiedFeedback_)
        icon_->setSymbol(QStringLiteral("doc.on.doc"));
    else
        icon_->setSymbol(QStringLiteral("checkmark.circle.fill"), Color::systemGreen());
}

OllamaModelRows::OllamaModelRows(QWidget* parent)
    : QWidget(parent),
      summaryCount_(settingsDetailLabel({}, this)),
      summarySize_(settingsDetailLabel({}, this)),
      rows_(new QVBoxLayout)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    auto* summary = new QHBoxLayout;
    summary->addWidget(settingsTitleLabel(QStringLiteral("Ollama Models"), this));
    summary->addStretch(1);
    auto* texts = new QHBoxLayout;
    // Without spacing the two labels read as one text, the separator being part of the strings;
    // summaryText() joins them the same way.
    texts->setSpacing(0);
    texts->addWidget(summaryCount_);
    texts->addWidget(summarySize_);
    summary->addLayout(texts);
    // No button here: an empty slot keeps the total in the column of the sizes below and above.
    auto* slot = new QWidget(this);
    slot->setFixedSize(DeleteButton::slotWidth(), 1);
    summary->addWidget(slot);
    layout->addLayout(summary);
    rows_->setContentsMargins(0, 0, 0, 0);
    rows_->setSpacing(8);
    // rows_ was made without a parent; from here the outer layout owns it.
    layout->addLayout(rows_);
    // Comes last because it writes to both summary labels and empties rows_, so these must exist.
    // It leaves the block at "0 items | " until a real list arrives.
    setModels({});
}

// Nothing is carried over from the old rows: a button that was confirming starts again at the
// trash symbol, even for the same model.
void OllamaModelRows::setModels(const QList<LocalLLMService::ModelSize>& models)
{
    models_ = models;
    QList<qint64> sizes;
    for (const auto& model : models)
        sizes << model.size;
    const qint64 total = OllamaModelText::totalSize(sizes);
    summaryCount_->setText(QString::asprintf("%lld", qlonglong(models.size())) + QStringLiteral(" items | "));
    summarySize_->setText(byteCountText(total) + QLatin1Char(' '));

    // takeAt hands over the item, and deleting an item does not delete its widget, so both are
    // deleted here. This happens at once, not through deleteLater, so setModels must not run
    // inside a signal sent by one of these rows' own widgets.
    while (QLayoutItem* item = rows_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const auto& model : models) {
        auto* row = new QWidget(this);
        auto* lines = new QVBoxLayout(row);
        lines->setContentsMargins(0, 0, 0, 0);
        lines->setSpacing(6);
        auto* line = new QHBoxLayout;
        QLabel* name = settingsElidedDetailLabel(QStringLiteral("  • ") + OllamaModelText::displayName(model.name),
                                                 Qt::ElideMiddle, row);
        // rowTexts() finds this label by its object name, which also tells it apart from the
        // command label, another ElidedLabel in the same row. The name "size" below serves
        // rowTexts() and sizeLabels() in the same way.
        name->setObjectName(QStringLiteral("name"));
        QLabel* size = settingsDetailLabel(byteCountText(model.size), row);
        size->setObjectName(QStringLiteral("size"));
        alignWithSpacedSizes(size);
        auto* button = new OllamaDeleteButton(model.name, row);
        line->addWidget(name);
        line->addStretch(1);
        line->addWidget(size);
        line->addWidget(button);
        lines->addLayout(line);
        auto* command = new QHBoxLayout;
        command->setContentsMargins(0, 0, DeleteButton::cardRightInset(), 0);
        command->setSpacing(8);
        command->addStretch(1);
        command->addWidget(button->captionLabel());
        command->addWidget(button->commandLabel(), 1);
        // Adding this line to the row's layout makes the row the parent of the caption and the
        // command, although the button created them. The button keeps plain pointers to both, so
        // they must live as long as it does; here they go together with the row.
        lines->addLayout(command);
        rows_->addWidget(row);
        row->show();  // in this turn, not a later one: the list is on screen as soon as it is set
    }
    // Emitted once the rows stand, so a listener can already read the new texts and buttons.
    emit modelsChanged();
}

QString OllamaModelRows::summaryText() const
{
    return summaryCount_->text() + summarySize_->text();
}

QList<QPair<QString, QString>> OllamaModelRows::rowTexts() const
{
    QList<QPair<QString, QString>> texts;
    for (int i = 0; i < rows_->count(); ++i) {
        const QWidget* row = rows_->itemAt(i)->widget();
        // Takes the full name, not the shortened one on screen, with its bullet: "llama3:latest"
        // gives "  • llama3".
        texts.append({row->findChild<ElidedLabel*>(QStringLiteral("name"))->fullText(),
                      row->findChild<QLabel*>(QStringLiteral("size"))->text()});
    }
    return texts;
}

QList<OllamaDeleteButton*> OllamaModelRows::deleteButtons() const
{
    QList<OllamaDeleteButton*> buttons;
    for (int i = 0; i < rows_->count(); ++i)
        buttons.append(rows_->itemAt(i)->widget()->findChild<OllamaDeleteButton*>());
    return buttons;
}

QList<QLabel*> OllamaModelRows::sizeLabels() const
{
    QList<QLabel*> labels{summarySize_};
    for (int i = 0; i < rows_->count(); ++i)
        labels.append(rows_->itemAt(i)->widget()->findChild<QLabel*>(QStringLiteral("size")));
    return labels;
}
