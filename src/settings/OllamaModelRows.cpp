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

// The command's box: medium weight on the card colour, 24 high, 8 of padding each side.
class CommandLabel : public QLabel {
public:
    explicit CommandLabel(QWidget* parent) : QLabel(parent)
    {
        setTextFormat(Qt::PlainText);
        setFont(appFont(12, QFont::Medium));
        setFixedHeight(24);
        setContentsMargins(8, 0, 8, 0);
        setTextInteractionFlags(Qt::TextSelectableByMouse);
    }

protected:
    void paintEvent(QPaintEvent* event) override
    {
        {
            QPainter painter(this);
            QPainterPath path;
            path.addRoundedRect(QRectF(rect()), 6, 6);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.fillPath(path, Color::cardBackground());
        }
        QLabel::paintEvent(event);
    }
};

}  // namespace

OllamaDeleteButton::OllamaDeleteButton(const QString& modelName, QWidget* parent)
    : QWidget(parent),
      modelName_(modelName),
      caption_(settingsTitleLabel(QStringLiteral("Terminal Command:"), this, 12)),
      commandLabel_(new CommandLabel(this)),
      icon_(new CardIconButton(QStringLiteral("trash"), this))
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    QPalette secondary = caption_->palette();
    secondary.setColor(QPalette::WindowText, settingsDetailGrey(this));
    caption_->setPalette(secondary);
    layout->addWidget(caption_);
    layout->addWidget(commandLabel_);
    layout->addWidget(icon_);
    commandLabel_->setText(command());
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
    summary->setSpacing(0);
    summary->addWidget(summaryCount_);
    summary->addWidget(summarySize_);
    layout->addLayout(summary);
    rows_->setContentsMargins(0, 0, 0, 0);
    rows_->setSpacing(8);
    layout->addLayout(rows_);
    setModels({});
}

void OllamaModelRows::setModels(const QList<LocalLLMService::ModelSize>& models)
{
    models_ = models;
    QList<qint64> sizes;
    for (const auto& model : models)
        sizes << model.size;
    const qint64 total = OllamaModelText::totalSize(sizes);
    summaryCount_->setText(QString::asprintf("%lld", qlonglong(models.size())) + QStringLiteral(" items | "));
    summarySize_->setText(byteCountText(total) + QLatin1Char(' '));

    while (QLayoutItem* item = rows_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const auto& model : models) {
        auto* row = new QWidget(this);
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        QLabel* name = settingsDetailLabel(QStringLiteral("  • ") + OllamaModelText::displayName(model.name), row);
        name->setObjectName(QStringLiteral("name"));
        QLabel* size = settingsDetailLabel(byteCountText(model.size), row);
        size->setObjectName(QStringLiteral("size"));
        line->addWidget(name);
        line->addStretch(1);
        line->addWidget(size);
        line->addWidget(new OllamaDeleteButton(model.name, row));
        rows_->addWidget(row);
    }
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
        texts.append({row->findChild<QLabel*>(QStringLiteral("name"))->text(),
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
