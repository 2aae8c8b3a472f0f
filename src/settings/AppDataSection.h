#pragma once

#include "settings/AppDataStore.h"

#include <QThreadPool>
#include <QWidget>

class AppViewModel;
class DeleteButton;
class OllamaModelRows;
class QLabel;

// The "App Data" block of the settings: how many snips, chats and file-to-text records the app
// keeps and how much space they and the local OCR models take, each with a two-step delete,
// then the models of the local Ollama server. Counts and sizes are computed off the main thread
// each time the block is shown, after every delete and after every installation of the local OCR
// models; only the newest computation is shown.
class AppDataSection : public QWidget {
    Q_OBJECT
public:
    enum class Row { snips, chats, fileToText, localOCR };

    struct Folders {
        QString dataRoot;           // the app's data folder: nothing outside it is deleted
        QString snips;              // the chat history lives beside it, in "chatHistory"
        QString fileToTextHistory;
    };
    static Folders foldersOf(const AppViewModel& viewModel);

    explicit AppDataSection(AppViewModel* viewModel, QWidget* parent = nullptr);
    AppDataSection(const Folders& folders, QWidget* parent);
    ~AppDataSection() override;

    // The grey text of a row as shown ("3 items | 12 KB ", or the size alone for Local OCR).
    QString rowText(Row row) const;
    DeleteButton* deleteButton(Row row) const;
    QLabel* sizeLabel(Row row) const { return sizes_[int(row)]; }
    OllamaModelRows* ollamaRows() const { return ollamaRows_; }

    // Starts a computation of every count and size.
    void calculateSizes();
    // The deletes of the rows; each is followed by a new computation.
    void deleteFolder(const QString& name);  // "" is the snip history
    void deleteFileToTextHistory();
    void deleteLocalOCRFiles();

signals:
    // A computation's values are on screen.
    void sizesPublished();

protected:
    void showEvent(QShowEvent* event) override;

private:
    struct Sizes {
        AppDataStore::FolderStats snips, chats, fileToText;
        qint64 ocrBytes = 0;
    };
    void publish(const Sizes& sizes);
    QString chatHistoryFolder() const;
    QWidget* makeRow(const QString& title, Row row);

    Folders folders_;
    quint64 generation_ = 0;
    bool installing_ = false;  // a model installation was running at its last announcement
    QLabel* counts_[4] = {};  // none for Local OCR
    QLabel* sizes_[4] = {};
    DeleteButton* buttons_[4] = {};
    OllamaModelRows* ollamaRows_;
    // The computations; a section waits for its own before it goes.
    QThreadPool pool_;
};
