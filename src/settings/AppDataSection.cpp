/*
 * Builds the rows and keeps their figures current by a round trip between two threads.
 * calculateSizes takes a new generation number on the main thread and hands copied paths to the
 * pool; the worker walks the folders and posts the totals back, where publish writes them if that
 * number is still the latest. The deletes run synchronously in the caller, log a failure instead
 * of showing it, and end in calculateSizes either way, so the labels follow what is left on disk.
 * Labels and buttons sit in arrays indexed by Row.
 */
#include "settings/AppDataSection.h"

#include "app/AppViewModel.h"
#include "ocr/MathOCRModelManager.h"
#include "ocr/OCRAssetsDownloadManager.h"
#include "platform/DebugLog.h"
#include "platform/Paths.h"
#include "platform/Preferences.h"
#include "services/LocalLLMService.h"
#include "settings/ByteCountText.h"
#include "settings/OllamaModelRows.h"
#include "settings/SettingsButtons.h"
#include "settings/SettingsRowText.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QPointer>
#include <QShowEvent>
#include <QThreadPool>
#include <QVBoxLayout>

namespace {

const QString calculating = QStringLiteral("Calculating...");

QString countText(qint64 count) { return QString::asprintf("%lld", qlonglong(count)) + QStringLiteral(" items | "); }

}  // namespace

AppDataSection::Folders AppDataSection::foldersOf(const AppViewModel& viewModel)
{
    return {Paths::dataRoot(), viewModel.snipsURL(), viewModel.fileToTextHistoryURL()};
}

// The view model is read once for its paths and not kept; it must not be null.
AppDataSection::AppDataSection(AppViewModel* viewModel, QWidget* parent) : AppDataSection(foldersOf(*viewModel), parent) {}

AppDataSection::AppDataSection(const Folders& folders, QWidget* parent)
    : QWidget(parent), folders_(folders), ollamaRows_(new OllamaModelRows(this))
{
    setObjectName(QStringLiteral("appDataSection"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(16);
    layout->addWidget(settingsTitleLabel(QStringLiteral("App Data"), this, 14, QFont::Bold));
    auto* rows = new QVBoxLayout;
    rows->setSpacing(8);
    rows->addWidget(makeRow(QStringLiteral("Snips"), Row::snips));
    rows->addWidget(makeRow(QStringLiteral("Chats"), Row::chats));
    rows->addWidget(makeRow(QStringLiteral("File to Text"), Row::fileToText));
    rows->addWidget(makeRow(QStringLiteral("Local OCR"), Row::localOCR));
    rows->addWidget(ollamaRows_);
    layout->addLayout(rows);

    connect(buttons_[int(Row::snips)], &DeleteButton::deleteConfirmed, this, [this] { deleteFolder(QString()); });
    connect(buttons_[int(Row::chats)], &DeleteButton::deleteConfirmed, this,
            [this] { deleteFolder(QStringLiteral("chatHistory")); });
    connect(buttons_[int(Row::fileToText)], &DeleteButton::deleteConfirmed, this, &AppDataSection::deleteFileToTextHistory);
    connect(buttons_[int(Row::localOCR)], &DeleteButton::deleteConfirmed, this, &AppDataSection::deleteLocalOCRFiles);
    // The models may be installed while the section is open: once an installation ends, their
    // size is read again (a failed one may have changed the folders too).
    OCRAssetsDownloadManager& downloads = OCRAssetsDownloadManager::shared();
    connect(&downloads, &OCRAssetsDownloadManager::changed, this, [this, &downloads] {
        // Only the step from running to stopped starts a computation: a change that finds the
        // download still running just stores true again.
        if (installing_ && !downloads.isDownloading())
            calculateSizes();
        installing_ = downloads.isDownloading();
    });
    // A section built in the middle of an installation has to start at true, or the end of that
    // installation would pass unnoticed.
    installing_ = downloads.isDownloading();
}

// A result already posted to the application object is not waited for: when it is delivered later,
// its QPointer is null and it is dropped.
AppDataSection::~AppDataSection() { pool_.waitForDone(); }

QWidget* AppDataSection::makeRow(const QString& title, Row row)
{
    auto* widget = new QWidget(this);
    auto* line = new QHBoxLayout(widget);
    line->setContentsMargins(0, 0, 0, 0);
    line->addWidget(settingsTitleLabel(title, widget));
    line->addStretch(1);
    auto* texts = new QHBoxLayout;
    texts->setSpacing(0);
    const int i = int(row);
    // Local OCR gets no count label, so its entry in counts_ stays null; rowText tests for that.
    if (row != Row::localOCR) {
        counts_[i] = settingsDetailLabel(countText(0), widget);
        texts->addWidget(counts_[i]);
        sizes_[i] = settingsDetailLabel(calculating + QLatin1Char(' '), widget);
    } else {
        sizes_[i] = settingsDetailLabel(calculating, widget);
        alignWithSpacedSizes(sizes_[i]);
    }
    texts->addWidget(sizes_[i]);
    line->addLayout(texts);
    buttons_[i] = new DeleteButton(widget);
    line->addWidget(buttons_[i]);
    return widget;
}

QString AppDataSection::rowText(Row row) const
{
    const int i = int(row);
    return (counts_[i] ? counts_[i]->text() : QString()) + sizes_[i]->text();
}

DeleteButton* AppDataSection::deleteButton(Row row) const { return buttons_[int(row)]; }

QString AppDataSection::chatHistoryFolder() const
{
    // The parent comes from the text of the path: "/data/snips" gives "/data/chatHistory". A
    // trailing slash on the snips path would make the snips folder itself the parent.
    return QFileInfo(folders_.snips).absolutePath() + QStringLiteral("/chatHistory");
}

void AppDataSection::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // A spontaneous show comes from the window system, as when a minimised window is restored;
    // only a show made by the application reads the disk and asks the model server again.
    if (event->spontaneous())
        return;
    calculateSizes();
    QPointer<AppDataSection> self(this);
    LocalLLMService::shared().fetchModelDetails([self](const QList<LocalLLMService::ModelSize>& models) {
        // The client answers on the main thread; a section gone meanwhile is skipped.
        if (self)
            self->ollamaRows_->setModels(models);
    });
}

void AppDataSection::calculateSizes()
{
    // Each call outdates the ones before it. If a delete starts computation 5 while 4 is still
    // walking the folders, 4 finds generation_ at 5 when it returns and is discarded, so sizes
    // from before the delete cannot overwrite newer ones.
    const quint64 generation = ++generation_;
    const QString snips = folders_.snips;
    const QString chats = chatHistoryFolder();
    const QString fileToText = folders_.fileToTextHistory;
    QPointer<AppDataSection> self(this);
    // The worker gets copies of the paths and reads no member of the section; self is only carried
    // along and tested on the main thread.
    pool_.start([self, generation, snips, chats, fileToText] {
        Sizes sizes;
        sizes.snips = AppDataStore::folderStats(snips);
        sizes.chats = AppDataStore::folderStats(chats);
        sizes.fileToText = AppDataStore::folderStats(fileToText);
        const MathOCRModelManager& models = MathOCRModelManager::shared();
        sizes.ocrBytes = AppDataStore::allocatedSize(models.recognizerDirectory()) +
            AppDataStore::allocatedSize(models.detectorDirectory());
        // Back on the main thread, to a section that may be gone; a newer computation wins.
        QMetaObject::invokeMethod(QCoreApplication::instance(), [self, generation, sizes] {
            // The counter is raised and compared on the main thread alone, so it needs no lock.
            if (self && self->generation_ == generation)
                self->publish(sizes);
        });
    });
}

void AppDataSection::publish(const Sizes& sizes)
{
    // The order must match the first three values of Row, because the loop index picks both the
    // statistics and the labels.
    const AppDataStore::FolderStats* stats[] = {&sizes.snips, &sizes.chats, &sizes.fileToText};
    for (int i = 0; i < 3; ++i) {
        sizes_[i]->setText(byteCountText(stats[i]->bytes) + QLatin1Char(' '));
        counts_[i]->setText(countText(stats[i]->count));
    }
    sizes_[int(Row::localOCR)]->setText(byteCountText(sizes.ocrBytes));
    emit sizesPublished();
}

void AppDataSection::deleteFolder(const QString& name)
{
    // The two cases differ in reach: an empty name removes the ".json" items and leaves the snips
    // folder standing, while a name removes that whole folder beside it.
    const std::optional<QString> error = name.isEmpty()
        ? AppDataStore::removeJsonItems(folders_.dataRoot, folders_.snips)
        : AppDataStore::removeItem(folders_.dataRoot, QFileInfo(folders_.snips).absolutePath() + QLatin1Char('/') + name);
    if (error)
        debugLog(QStringLiteral("Error deleting folder: ") + *error);
    calculateSizes();
}

void AppDataSection::deleteFileToTextHistory()
{
    std::optional<QString> error;
    // removeJsonItems reports a missing folder as an error, so the folder is created first;
    // deleting a history that was never written then succeeds with nothing to do.
    if (!Paths::ensureDir(folders_.fileToTextHistory))
        error = QStringLiteral("cannot create ") + folders_.fileToTextHistory;
    else
        error = AppDataStore::removeJsonItems(folders_.dataRoot, folders_.fileToTextHistory);
    if (error)
        debugLog(QStringLiteral("Error deleting file-to-text history: ") + *error);
    calculateSizes();
}

void AppDataSection::deleteLocalOCRFiles()
{
    // Switched off before the files go, and left off even when the removal below fails.
    Preferences::shared().setValue(QString::fromLatin1(PrefKey::useLocalOCR), false);
    if (const OCRResult<void> removed = MathOCRModelManager::shared().removeModels(); !removed)
        debugLog(QStringLiteral("Error deleting OCR files: ") + removed.error().description);
    const QString python = QFileInfo(folders_.snips).absolutePath() + QStringLiteral("/python");
    // exists() follows a link and is false for a dangling one, hence the second test. Without
    // either, removeItem would report an error whenever there is no such folder.
    if (QFileInfo(python).exists() || QFileInfo(python).isSymLink()) {
        if (const std::optional<QString> error = AppDataStore::removeItem(folders_.dataRoot, python))
            debugLog(QStringLiteral("Error deleting legacy OCR files: ") + *error);
    }
    calculateSizes();
}
