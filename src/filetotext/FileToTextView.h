#pragma once

#include "filetotext/FileToTextHistoryItem.h"
#include "platform/NewestRead.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

class AppViewModel;
class FileToTextCompactButton;
class FileToTextConverter;
class FileToTextElidedLabel;
class FileToTextHistoryList;
class QLabel;
class QFileDialog;
class QProgressBar;
class QScrollArea;
class QTextEdit;
class QVBoxLayout;
class TopBarButton;

// The file-to-text screen: pick a PDF or an image, convert it with the local mixed OCR while
// following its progress, cancel it, copy the text or save it as a .txt file, and find earlier
// conversions in the history below. What it shows follows from the chosen file and the
// converter's state; it converts nothing itself.
class FileToTextView : public QWidget {
    Q_OBJECT
public:
    // `converter`: the screen's own (a new one when not given).
    FileToTextView(AppViewModel* viewModel, std::function<void()> showPopover, QWidget* parent = nullptr,
                   std::shared_ptr<FileToTextConverter> converter = nullptr);
    ~FileToTextView() override;

    static constexpr QSize screenSize{550, 450};

    FileToTextConverter& converter() const { return *converter_; }
    const QString& selectedFilePath() const { return selectedFilePath_; }
    const QList<FileToTextHistoryItem>& historyItems() const { return historyItems_; }

    void goBack();
    void presentOpenPanel();
    void selectFile(const QString& path);
    void convertSelectedFile();
    bool isConvertDisabled() const;
    double convertButtonOpacity() const;
    QString progressPercentText() const;
    QString suggestedOutputFileName() const;
    void copyToPasteboard(const QString& text);
    void saveOutput(const QString& text);

    // The history records (read on every showing, written when a conversion succeeds).
    void loadHistory();
    void deleteHistoryItem(const FileToTextHistoryItem& item);
    void copyHistoryItem(const FileToTextHistoryItem& item);
    void downloadHistoryItem(const FileToTextHistoryItem& item);

    // Qt's open or save panel on screen, if one stands in for the desktop's.
    QFileDialog* openPanel() const;
    QFileDialog* savePanel() const;

    // Whether the local OCR models (formula recogniser and detector) are installed now.
    static bool localOCRModelsInstalled();
    // "Orbiquell.txt" for no name; else the name's last path part without its last extension,
    // followed by ".txt".
    static QString textFileName(const QString& sourceName);
    // The open panel's name patterns: PDF and the picture types the converter reads.
    static QStringList openPanelPatterns();
    // "2417 characters": user-perceived characters, no grouping.
    static QString characterCountText(const QString& text);
    // fraction × 100 rounded half away from zero, then "%".
    static QString percentText(double fraction);

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool event(QEvent* event) override;

private:
    QWidget* makeHeader();
    QWidget* makeIntroPanel();
    QWidget* makeMissingModelsPanel();
    QWidget* makeAttachPanel();
    QWidget* makeProgressPanel();
    QWidget* makeErrorPanel();
    QWidget* makeResultPanel();
    QWidget* makeHistorySection();
    void refresh();
    void refreshSymbols();
    void refreshResultHeight();
    void setHistoryItems(QList<FileToTextHistoryItem> items);
    void historyItemSaved(const FileToTextHistoryItem& item);
    // Shows a save panel proposing `name`; the text is written when the user confirms.
    void saveTextAs(const QString& text, const QString& name);

    AppViewModel* viewModel_;
    std::function<void()> showPopover_;
    std::shared_ptr<FileToTextConverter> converter_;
    QString historyFolder_;
    QString selectedFilePath_;
    QList<FileToTextHistoryItem> historyItems_;
    NewestRead<std::optional<QList<FileToTextHistoryItem>>> historyRead_{this};

    QScrollArea* scroll_ = nullptr;
    QWidget* missingModelsPanel_ = nullptr;
    QLabel* missingSymbol_ = nullptr;
    FileToTextElidedLabel* fileName_ = nullptr;
    TopBarButton* attachButton_ = nullptr;
    FileToTextCompactButton* convertButton_ = nullptr;
    QWidget* convertSpinner_ = nullptr;
    QLabel* convertLabel_ = nullptr;
    QWidget* progressPanel_ = nullptr;
    QProgressBar* progressBar_ = nullptr;
    FileToTextElidedLabel* statusLabel_ = nullptr;
    QLabel* percentLabel_ = nullptr;
    FileToTextCompactButton* cancelButton_ = nullptr;
    QWidget* errorPanel_ = nullptr;
    QLabel* errorSymbol_ = nullptr;
    QLabel* errorLabel_ = nullptr;
    QWidget* resultPanel_ = nullptr;
    QLabel* resultSymbol_ = nullptr;
    QLabel* characterCount_ = nullptr;
    QTextEdit* resultText_ = nullptr;
    QWidget* historySection_ = nullptr;
    FileToTextHistoryList* historyList_ = nullptr;
    QString shownStatus_;
};
