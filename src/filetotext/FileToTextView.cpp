/*
 * Builds and runs the screen that turns one chosen PDF or image into text, with a list of earlier
 * conversions below. The converter holds the state of a run: a file picked in the chooser goes to
 * selectFile, the convert button starts the converter, and its changed signal leads to refresh,
 * which sets panels, labels and buttons from it. Finished text reaches a result handler that saves
 * a history record and, if the screen still exists, adds it to the list. History is read in the
 * background, and a change made during a read starts another, so that a stale result doesn't stay.
 */
#include "filetotext/FileToTextView.h"

#include "kit/AppFont.h"
#include "app/AppViewModel.h"
#include "kit/Palette.h"
#include "kit/ProgressSpinner.h"
#include "kit/RoundedCard.h"
#include "kit/SymbolIcon.h"
#include "kit/TopBarButton.h"
#include "kit/SlimScrollBars.h"
#include "app/ViewType.h"
#include "filetotext/FileToTextControls.h"
#include "filetotext/FileToTextConverter.h"
#include "filetotext/FileToTextHistoryRow.h"
#include "ocr/MathOCRModelManager.h"
#include "platform/Clipboard.h"
#include "platform/FileChooser.h"
#include "platform/Preferences.h"
#include "platform/WholeFile.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGraphicsOpacityEffect>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QPainter>
#include <QShowEvent>
#include <QProgressBar>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextBoundaryFinder>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

namespace {

constexpr int resultAreaMaxHeight = 140;

// Text is fixed to plain format, so a file name or message that contains markup shows literally
// instead of being rendered.
QLabel* makeLabel(const QString& text, int pixelSize, QFont::Weight weight, QWidget* parent, bool secondary = false)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(appFont(pixelSize, weight));
    if (secondary)
        bindColor(label, QPalette::WindowText, [] { return Color::secondaryLabel(); });
    return label;
}

// Returns the label it was given, so it can be put straight around a makeLabel call inside
// addWidget.
QLabel* wrapped(QLabel* label)
{
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // A new policy would drop the height-for-width that wrapping set: the label would then take
    // the height of its text wrapped at a guessed, narrower width and leave a gap under it.
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    policy.setHeightForWidth(true);
    label->setSizePolicy(policy);
    return label;
}

// A card of the screen: the palette's card colour on a rounded rectangle, content padded.
RoundedCard* makeCard(qreal radius, int padding, QWidget* parent, QLayout* content)
{
    // The card takes over the layout while it is still empty; the callers add their rows
    // afterwards, with the card as parent of the widgets.
    auto* card = new RoundedCard(radius, parent);
    content->setContentsMargins(padding, padding, padding, padding);
    card->setLayout(content);
    return card;
}

// An empty 16 by 16 slot for a status symbol; refreshSymbols paints the picture, so a label made
// here stays blank until that has run.
QLabel* symbolLabel(QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setFixedSize(16, 16);
    return label;
}

// The text area's rounded background behind a transparent text view.
class TextArea : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        fillRoundedRect(painter, QRectF(rect()), 10, Color::textAreaBackground());
    }
};

}  // namespace

// A null converter makes the screen create its own; passing one in lets the caller share it. The
// view model may be null too: the history folder is then an empty string and goBack does nothing.
FileToTextView::FileToTextView(AppViewModel* viewModel, std::function<void()> showPopover, QWidget* parent,
                               std::shared_ptr<FileToTextConverter> converter)
    : QWidget(parent),
      viewModel_(viewModel),
      showPopover_(std::move(showPopover)),
      converter_(converter ? std::move(converter) : FileToTextConverter::create()),
      historyFolder_(viewModel ? viewModel->fileToTextHistoryURL() : QString())
{
    // Each successful conversion becomes a history record, also when it ends after this screen
    // has gone (the converter outlives it while it runs).
    QPointer<FileToTextView> self(this);
    // The folder is copied in and the screen is held only through a QPointer, so the handler uses
    // no member of a destroyed widget. Saving comes first and doesn't depend on the screen; only
    // the list update does. When save gives no item, the list stays as it is.
    converter_->setResultHandler([self, folder = historyFolder_](const QString& sourcePath, const QString& text) {
        const std::optional<FileToTextHistoryItem> item =
            FileToTextHistoryStore::save(folder, QFileInfo(sourcePath).fileName(), text);
        if (item && self)
            self->historyItemSaved(*item);
    });
    // With this screen as the receiver, Qt drops the connection when the screen is destroyed,
    // while the converter may go on running.
    connect(converter_.get(), &FileToTextConverter::changed, this, &FileToTextView::refresh);

    setFixedSize(screenSize);
    bindBackground(this, &Color::appBackground);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(makeHeader());

    scroll_ = new QScrollArea(this);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    useSlimScrollBars(scroll_);
    auto* column = new QWidget(scroll_);
    column->setAutoFillBackground(false);
    scroll_->viewport()->setAutoFillBackground(false);
    auto* content = new QVBoxLayout(column);
    content->setContentsMargins(16, 16, 16, 16);
    content->setSpacing(16);
    // The order of these calls is the order on screen from top to bottom. Hidden panels take no
    // room in the layout, so refresh can show or hide one and the others close up.
    content->addWidget(makeIntroPanel());
    content->addWidget(missingModelsPanel_ = makeMissingModelsPanel());
    content->addWidget(makeAttachPanel());
    content->addWidget(progressPanel_ = makeProgressPanel());
    content->addWidget(errorPanel_ = makeErrorPanel());
    content->addWidget(resultPanel_ = makeResultPanel());
    content->addWidget(historySection_ = makeHistorySection());
    // Takes up the spare height, so that a short column stays at the top instead of spreading its
    // panels over the viewport.
    content->addStretch(1);
    scroll_->setWidget(column);
    layout->addWidget(scroll_, 1);
    // History rows are built as they scroll into view. The lower edge of the visible part, in
    // column coordinates, is the scroll value plus the viewport height; taking off the section's
    // and the list's offsets turns it into list coordinates. With value 300, viewport 400, section
    // at 500 and list at 24, rows are built through 176. The result is negative while the list is
    // still below the visible part.
    connect(scroll_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
        historyList_->buildRowsThrough(value + scroll_->viewport()->height() - historySection_->y() - historyList_->y());
    });

    // Both calls use widgets made by the panel builders, so they have to come after all of them.
    refreshSymbols();
    refresh();
}

FileToTextView::~FileToTextView() = default;

// The button row and the title share one grid cell. That centres the title on the whole header; in
// a common row, the back button's width would push it to the right.
QWidget* FileToTextView::makeHeader()
{
    auto* header = new QWidget(this);
    auto* grid = new QGridLayout(header);
    grid->setContentsMargins(16, 16, 16, 16);
    auto* row = new QHBoxLayout;
    auto* back = new TopBarButton(QStringLiteral("chevron.left"), [this] { goBack(); }, header);
    back->setObjectName(QStringLiteral("backButton"));
    row->addWidget(back);
    row->addStretch(1);
    grid->addLayout(row, 0, 0);
    grid->addWidget(makeLabel(QStringLiteral("File to Text"), 14, QFont::Bold, header), 0, 0, Qt::AlignCenter);
    return header;
}

QWidget* FileToTextView::makeIntroPanel()
{
    auto* panel = new QWidget(this);
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    layout->addWidget(makeLabel(QStringLiteral("Convert PDFs and images to text"), 14, QFont::Bold, panel));
    layout->addWidget(wrapped(makeLabel(
        QStringLiteral("Orbiquell reads each page using Local Mixed OCR and turns text and math into a single .txt "
                       "file. This can be particularly useful for converting PDFs containing math before passing "
                       "them to a LLM."),
        12, QFont::Normal, panel, true)));
    return panel;
}

QWidget* FileToTextView::makeMissingModelsPanel()
{
    auto* layout = new QVBoxLayout;
    layout->setSpacing(4);
    auto* card = makeCard(12, 12, this, layout);
    card->setObjectName(QStringLiteral("localOCRMissingPanel"));
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    missingSymbol_ = symbolLabel(card);
    row->addWidget(missingSymbol_, 0, Qt::AlignVCenter);
    row->addWidget(makeLabel(QStringLiteral("Local OCR isn't installed yet."), 12, QFont::Normal, card, true), 1);
    layout->addLayout(row);
    layout->addWidget(wrapped(makeLabel(
        QStringLiteral("Go to Settings → Models → Local OCR → Get Started to download the required models."), 12,
        QFont::Normal, card, true)));
    return card;
}

QWidget* FileToTextView::makeAttachPanel()
{
    auto* row = new QHBoxLayout;
    row->setSpacing(10);
    auto* card = makeCard(14, 14, this, row);
    card->setObjectName(QStringLiteral("attachPanel"));
    fileName_ = new FileToTextElidedLabel(QString(), card);
    fileName_->setObjectName(QStringLiteral("fileName"));
    row->addWidget(fileName_, 1);
    row->addSpacing(8);
    // The attach button stays enabled during a run, so the check is made on each click: a new file
    // would reset the converter in selectFile.
    attachButton_ = new TopBarButton(QStringLiteral("paperclip"), [this] {
        if (!converter_->isRunning())
            presentOpenPanel();
    }, card);
    attachButton_->setObjectName(QStringLiteral("attachButton"));
    row->addWidget(attachButton_);

    convertButton_ = new FileToTextCompactButton(10, 5, card);
    convertButton_->setObjectName(QStringLiteral("convertButton"));
    convertButton_->labelRow()->setSpacing(5);
    auto* spinner = new ProgressSpinner(convertButton_);
    spinner->setFixedSize(12, 12);  // the smallest spinner, scaled down a little
    // Without this the spinner would take the clicks that land on it, and the button below would
    // miss them.
    spinner->setAttribute(Qt::WA_TransparentForMouseEvents);
    convertSpinner_ = spinner;
    convertButton_->labelRow()->addWidget(spinner, 0, Qt::AlignVCenter);
    convertLabel_ = convertButton_->addText(QStringLiteral("Convert"), 11);
    // refresh casts the button's graphics effect to this type without a check, so another kind of
    // effect here needs a change there too. The button owns the effect.
    convertButton_->setGraphicsEffect(new QGraphicsOpacityEffect(convertButton_));
    connect(convertButton_, &QAbstractButton::clicked, this, &FileToTextView::convertSelectedFile);
    row->addWidget(convertButton_, 0, Qt::AlignVCenter);
    return card;
}

QWidget* FileToTextView::makeProgressPanel()
{
    auto* layout = new QVBoxLayout;
    layout->setSpacing(8);
    auto* card = makeCard(14, 14, this, layout);
    card->setObjectName(QStringLiteral("progressPanel"));
    progressBar_ = new QProgressBar(card);
    // Thousandths rather than percent, so the bar moves in finer steps than the label beside it;
    // refresh scales the fraction to match.
    progressBar_->setRange(0, 1000);
    progressBar_->setTextVisible(false);
    progressBar_->setFixedHeight(6);
    layout->addWidget(progressBar_);

    auto* row = new QHBoxLayout;
    statusLabel_ = new FileToTextElidedLabel(QString(), card);
    statusLabel_->setObjectName(QStringLiteral("statusLabel"));
    statusLabel_->setFont(appFont(11));
    bindColor(statusLabel_, QPalette::WindowText, [] { return Color::secondaryLabel(); });
    row->addWidget(statusLabel_, 1);
    percentLabel_ = makeLabel(QString(), 11, QFont::Normal, card, true);
    percentLabel_->setObjectName(QStringLiteral("percentLabel"));
    row->addWidget(percentLabel_);
    cancelButton_ = new FileToTextCompactButton(10, 4, card);
    cancelButton_->setObjectName(QStringLiteral("cancelButton"));
    cancelButton_->addText(QStringLiteral("Cancel"), 11);
    // Only passes the request on. The panel goes away when a later refresh finds that the
    // converter is no longer running.
    connect(cancelButton_, &QAbstractButton::clicked, this, [this] { converter_->cancel(); });
    row->addWidget(cancelButton_);
    layout->addLayout(row);
    return card;
}

QWidget* FileToTextView::makeErrorPanel()
{
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    auto* card = makeCard(12, 12, this, row);
    card->setObjectName(QStringLiteral("errorPanel"));
    errorSymbol_ = symbolLabel(card);
    row->addWidget(errorSymbol_, 0, Qt::AlignTop);
    errorLabel_ = wrapped(makeLabel(QString(), 12, QFont::Normal, card, true));
    errorLabel_->setObjectName(QStringLiteral("errorMessage"));
    errorLabel_->setTextFormat(Qt::PlainText);
    row->addWidget(errorLabel_, 1, Qt::AlignTop);
    return card;
}

QWidget* FileToTextView::makeResultPanel()
{
    auto* layout = new QVBoxLayout;
    layout->setSpacing(10);
    auto* card = makeCard(14, 14, this, layout);
    card->setObjectName(QStringLiteral("resultPanel"));

    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    auto* title = new QHBoxLayout;
    title->setSpacing(6);
    resultSymbol_ = symbolLabel(card);
    title->addWidget(resultSymbol_);
    title->addWidget(makeLabel(QStringLiteral("Conversion complete"), 13, QFont::DemiBold, card));
    characterCount_ = makeLabel(QString(), 11, QFont::Normal, card, true);
    characterCount_->setObjectName(QStringLiteral("characterCount"));
    title->addWidget(characterCount_);
    header->addLayout(title);
    header->addStretch(1);
    auto* actions = new QHBoxLayout;
    actions->setSpacing(10);
    // The output is looked up at the click rather than captured here, because the panel is built
    // once, before there is any text, and serves every later conversion.
    auto* copy = new FileToTextCopyIconButton([this] {
        if (converter_->output())
            copyToPasteboard(*converter_->output());
    }, card);
    copy->setObjectName(QStringLiteral("copyButton"));
    actions->addWidget(copy);
    auto* download = new FileToTextDownloadButton([this] {
        if (converter_->output())
            saveOutput(*converter_->output());
    }, card);
    download->setObjectName(QStringLiteral("downloadButton"));
    actions->addWidget(download);
    header->addLayout(actions);
    layout->addLayout(header);

    auto* area = new TextArea(card);
    auto* areaLayout = new QVBoxLayout(area);
    areaLayout->setContentsMargins(0, 0, 0, 0);
    resultText_ = new QTextEdit(area);
    resultText_->setObjectName(QStringLiteral("resultText"));
    resultText_->setReadOnly(true);
    resultText_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    resultText_->setFrameShape(QFrame::NoFrame);
    resultText_->setAcceptRichText(false);
    resultText_->viewport()->setAutoFillBackground(false);
    resultText_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    useSlimScrollBars(resultText_);
    // The margin serves as the text's padding. It counts in the document's size, so
    // refreshResultHeight needs no allowance of its own for it.
    resultText_->document()->setDocumentMargin(10);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPixelSize(11);
    resultText_->setFont(mono);
    areaLayout->addWidget(resultText_);
    // The text is laid out again whenever the area's width changes (the panel first shows before
    // the column has its width): its height follows, so a short text never stands in a tall box.
    connect(resultText_->document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
            &FileToTextView::refreshResultHeight);
    layout->addWidget(area);
    return card;
}

QWidget* FileToTextView::makeHistorySection()
{
    auto* section = new QWidget(this);
    section->setObjectName(QStringLiteral("historySection"));
    auto* layout = new QVBoxLayout(section);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    auto* heading = makeLabel(QStringLiteral("History"), 12, QFont::DemiBold, section);
    bindColor(heading, QPalette::WindowText, &Color::systemGray);
    heading->setContentsMargins(5, 0, 0, 0);
    layout->addWidget(heading);
    // The list gets its three actions as callbacks into this screen, which keeps the items and
    // does the copying, saving and deleting.
    FileToTextHistoryList::Actions actions;
    actions.copy = [this](const FileToTextHistoryItem& item) { copyHistoryItem(item); };
    actions.download = [this](const FileToTextHistoryItem& item) { downloadHistoryItem(item); };
    actions.remove = [this](const FileToTextHistoryItem& item) { deleteHistoryItem(item); };
    historyList_ = new FileToTextHistoryList(actions, section);
    historyList_->setObjectName(QStringLiteral("historyList"));
    layout->addWidget(historyList_);
    return section;
}

// Colour and pixel ratio are baked into the pixmaps, so they don't follow a change of theme by
// themselves; changeEvent calls this again on a new palette.
void FileToTextView::refreshSymbols()
{
    const QPalette pal = palette();
    const qreal ratio = devicePixelRatioF();
    missingSymbol_->setPixmap(symbolPixmap(QStringLiteral("exclamationmark.triangle"), Color::systemOrange(appearanceOf(pal)), 16, ratio));
    errorSymbol_->setPixmap(symbolPixmap(QStringLiteral("xmark.octagon.fill"), Color::systemRed(appearanceOf(pal)), 16, ratio));
    resultSymbol_->setPixmap(symbolPixmap(QStringLiteral("checkmark.circle.fill"), Color::systemGreen(appearanceOf(pal)), 16, ratio));
}

// Derives what the panels show from the converter, the selected path and the installed models, not
// from what was shown before. It can therefore run at any time after construction and as often as
// wanted: on a converter change, a new file, a show or a window activation.
void FileToTextView::refresh()
{
    const FileToTextConverter& c = *converter_;
    const bool running = c.isRunning();
    missingModelsPanel_->setVisible(!localOCRModelsInstalled());

    if (selectedFilePath_.isEmpty()) {
        fileName_->setFullText(QStringLiteral("Attach a PDF or image"));
        fileName_->setFont(appFont(13));
        bindColor(fileName_, QPalette::WindowText, [] { return Color::secondaryLabel(); });
    } else {
        fileName_->setFullText(QFileInfo(selectedFilePath_).fileName());
        fileName_->setFont(appFont(13, QFont::DemiBold));
        bindColor(fileName_, QPalette::WindowText, &Color::primaryText);
    }
    convertButton_->setVisible(!selectedFilePath_.isEmpty());
    convertButton_->setEnabled(!isConvertDisabled());
    static_cast<QGraphicsOpacityEffect*>(convertButton_->graphicsEffect())->setOpacity(convertButtonOpacity());
    convertSpinner_->setVisible(running);
    convertLabel_->setText(running ? QStringLiteral("Converting…") : QStringLiteral("Convert"));

    progressPanel_->setVisible(running);
    if (running) {
        // The clamp keeps a fraction outside 0 to 1 from giving the bar a value beyond its range,
        // which QProgressBar would ignore. A fraction of 0.4567 sets 457.
        progressBar_->setValue(int(std::lround(std::clamp(c.progressFraction(), 0.0, 1.0) * 1000)));
        statusLabel_->setFullText(c.statusMessage().value_or(QStringLiteral("Working…")));
        percentLabel_->setText(progressPercentText());
    }
    cancelButton_->setVisible(running);

    // Independent of the running state, since messages also come from the file choosers: a refused
    // file or a failed save is shown here as well.
    errorPanel_->setVisible(c.errorMessage().has_value());
    errorLabel_->setText(c.errorMessage().value_or(QString()));

    const bool showResult = c.output().has_value() && !running;
    resultPanel_->setVisible(showResult);
    // The text is set only when it differs. refresh runs often, for instance on each window
    // activation, and setting the same text again would lose the user's selection and scroll
    // position.
    if (showResult && resultText_->toPlainText() != *c.output()) {
        resultText_->setPlainText(*c.output());
        characterCount_->setText(characterCountText(*c.output()));
    }
    // The panel may have become visible just now and not have its final width yet. Waiting for the
    // event loop lets the layout run first, so that the height is measured at the real width.
    if (showResult)
        QTimer::singleShot(0, this, &FileToTextView::refreshResultHeight);

    historySection_->setVisible(!historyItems_.isEmpty());
}

void FileToTextView::refreshResultHeight()
{
    // As high as the text and its padding, at most 140; longer text scrolls inside.
    QTextDocument* document = resultText_->document();
    // The height depends on where lines wrap, so the document is first laid out at the viewport's
    // width and only then measured.
    document->setTextWidth(resultText_->viewport()->width());
    // Rounded up so that the last line isn't cut by a fraction of a pixel: 61.2 gives 62, while
    // 600 is held to 140. The lower bound of 1 keeps the view from collapsing to nothing.
    const int wanted = int(std::ceil(document->size().height()));
    resultText_->setFixedHeight(qBound(1, wanted, resultAreaMaxHeight));
}

// Asks the manager on each call and keeps no copy, so a refresh is enough to notice models that
// were installed or removed.
bool FileToTextView::localOCRModelsInstalled()
{
    return MathOCRModelManager::shared().assetsAvailability().modelsInstalled();
}

// The dialog is found by its name under this window, so the name must equal the dialogName set in
// presentOpenPanel; savePanel relies on saveTextAs in the same way.
QFileDialog* FileToTextView::openPanel() const { return FileChooser::shownDialog(window(), QStringLiteral("openPanel")); }

QFileDialog* FileToTextView::savePanel() const { return FileChooser::shownDialog(window(), QStringLiteral("savePanel")); }

// Leaving is refused during a run, so the user stays on the screen that shows the progress and the
// cancel button.
void FileToTextView::goBack()
{
    if (converter_->isRunning() || !viewModel_)
        return;
    viewModel_->setCurrentView(ViewType::history);
}

// PDF is offered regardless of Qt's image formats, because it isn't read by an image plugin. An
// image type is offered only if a decoder is present: without one for HEIC, "*.heic" is left out.
QStringList FileToTextView::openPanelPatterns()
{
    QStringList patterns{QStringLiteral("*.pdf")};
    // Pictures a user means to read text from; other types Qt happens to decode are left out.
    const QList<QByteArray> readable = QImageReader::supportedImageFormats();
    for (const char* format : {"png", "jpg", "jpeg", "heic", "heif", "tif", "tiff", "bmp", "webp", "gif"})
        if (readable.contains(QByteArray(format)))
            patterns << QStringLiteral("*.") + QString::fromLatin1(format);
    return patterns;
}

void FileToTextView::presentOpenPanel()
{
    FileChooserRequest request;
    request.title = QStringLiteral("Choose a PDF or image");
    request.filterName = QStringLiteral("PDFs and images");
    request.patterns = openPanelPatterns();
    request.folderKey = QString::fromLatin1(PrefKey::fileToTextOpenFolder);
    request.dialogName = QStringLiteral("openPanel");
    // When the choice has neither paths nor refused entries, nothing happens: the file selected
    // before and its result stay.
    FileChooser::choose(window(), request, this, [this](const FileChoice& choice) {
        if (!choice.paths.isEmpty()) {
            // Only the first path is used. The selection waits for the event loop, so the
            // chooser's callback has returned before windows are raised; with this screen as
            // context, the call is dropped if the screen is destroyed first.
            QTimer::singleShot(0, this, [this, path = choice.paths.first()] { selectFile(path); });
        } else if (!choice.refused.isEmpty()) {
            // A place the desktop offers that is no file here (a network location): never read.
            converter_->setErrorMessage(QStringLiteral("Could not open file: only files on this computer can be converted"));
        }
    });
}

void FileToTextView::selectFile(const QString& path)
{
    // The path is set before the reset, so that a refresh set off by the reset already shows the
    // new file. The explicit refresh then updates the name in any case.
    selectedFilePath_ = path;
    converter_->reset();
    refresh();
    // The callback is optional, and calling an empty std::function would throw. It comes before
    // the raise below, which applies only to a window that is visible by then.
    if (showPopover_)
        showPopover_();
    if (QWidget* top = window(); top && top->isVisible()) {
        top->raise();
        top->activateWindow();
    }
}

void FileToTextView::convertSelectedFile()
{
    if (!selectedFilePath_.isEmpty())
        converter_->start(selectedFilePath_);
}

// Three conditions block a conversion: no file, a run in progress, or missing models. refresh puts
// the answer on the button, and convertSelectedFile itself checks only the path.
bool FileToTextView::isConvertDisabled() const
{
    return selectedFilePath_.isEmpty() || converter_->isRunning() || !localOCRModelsInstalled();
}

// Dimmed only when missing models are the reason for being disabled. During a run the button is
// disabled as well but stays at full strength, since it then carries the spinner and
// "Converting…".
double FileToTextView::convertButtonOpacity() const
{
    if (converter_->isRunning() || selectedFilePath_.isEmpty())
        return 1;
    return localOCRModelsInstalled() ? 1 : 0.45;
}

// Rounds to the nearest whole percent: 0.456 gives "46%", and 0.997 already gives "100%" before
// the work is complete.
QString FileToTextView::percentText(double fraction)
{
    return QString::number(std::llround(fraction * 100)) + QLatin1Char('%');
}

QString FileToTextView::progressPercentText() const { return percentText(converter_->progressFraction()); }

QString FileToTextView::textFileName(const QString& sourceName)
{
    // Only the name's last part: a stored record's name never leads the panel elsewhere.
    const QString name = sourceName.section(QLatin1Char('/'), -1);
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return QStringLiteral("Orbiquell.txt");
    // Only the last extension is replaced: "a.b.pdf" becomes "a.b.txt", and "README" becomes
    // "README.txt". A dot in first place doesn't count as the start of an extension, so ".notes"
    // becomes ".notes.txt" rather than a bare ".txt".
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString base = dot > 0 ? name.left(dot) : name;
    return base + QStringLiteral(".txt");
}

QString FileToTextView::suggestedOutputFileName() const
{
    return selectedFilePath_.isEmpty() ? QStringLiteral("Orbiquell.txt") : textFileName(QFileInfo(selectedFilePath_).fileName());
}

// Counts what a reader sees as characters, not UTF-16 units. For an "e" with a separate combining
// accent followed by "a", the boundaries are 2 and 3, then -1 ends the loop: "2 characters". Empty
// text gives 0.
QString FileToTextView::characterCountText(const QString& text)
{
    qsizetype count = 0;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    while (finder.toNextBoundary() > 0)
        ++count;
    return QString::number(count) + QStringLiteral(" characters");
}

void FileToTextView::copyToPasteboard(const QString& text)
{
    copyToClipboard(text);
}

void FileToTextView::saveOutput(const QString& text) { saveTextAs(text, suggestedOutputFileName()); }

void FileToTextView::saveTextAs(const QString& text, const QString& name)
{
    FileChooserRequest request;
    request.mode = FileChooserRequest::Mode::saveFile;
    request.title = QStringLiteral("Save text");
    request.filterName = QStringLiteral("Plain text");
    request.patterns = {QStringLiteral("*.txt")};
    request.folderKey = QString::fromLatin1(PrefKey::fileToTextSaveFolder);
    request.suggestedName = name;
    request.defaultSuffix = QStringLiteral("txt");
    request.dialogName = QStringLiteral("savePanel");
    // The text is written also when the screen has gone meanwhile: the user chose where.
    std::weak_ptr<FileToTextConverter> converter = converter_;
    // The callback owns a copy of the text, so it still has it if the record is deleted or the
    // screen closed while the dialog is open. The converter is held weakly: a pending dialog
    // doesn't keep it alive.
    FileChooser::choose(window(), request, nullptr, [converter, text](const FileChoice& choice) {
        std::optional<QString> failure;
        if (!choice.paths.isEmpty()) {
            // writeFileWhole returns an error only on failure; an empty result means the text was
            // written, and failure stays unset.
            if (const std::optional<FileError> error = writeFileWhole(choice.paths.first(), text.toUtf8()))
                failure = error->description;
        } else if (!choice.refused.isEmpty()) {
            failure = QStringLiteral("only files on this computer can be written");
        }
        if (!failure)
            return;
        // Uses the application as context because the screen may be gone by now. The converter is
        // locked only when the timer fires; if it no longer exists, the message is dropped.
        QTimer::singleShot(0, qApp, [converter, message = QStringLiteral("Could not save file: ") + *failure] {
            if (auto c = converter.lock())
                c->setErrorMessage(message);
        });
    });
}

void FileToTextView::loadHistory()
{
    // Records may be hundreds of megabytes: they are read off the main thread, and the list
    // shows what the newest read found when it ends.
    const QString folder = historyFolder_;
    // The folder is copied into the job, so the reading thread doesn't touch the screen's members.
    historyRead_.start([folder] { return FileToTextHistoryStore::load(folder); },
                       [this](std::optional<QList<FileToTextHistoryItem>> items) {
                           // A read that delivers no list leaves the shown items as they are
                           // instead of emptying them.
                           if (items)
                               setHistoryItems(std::move(*items));
                       });
}

void FileToTextView::historyItemSaved(const FileToTextHistoryItem& item)
{
    QList<FileToTextHistoryItem> items = historyItems_;
    // The new record goes on top and is shown at once, without waiting for a read of the whole
    // folder.
    items.prepend(item);
    setHistoryItems(std::move(items));
    // A read under way may have missed the new record: it is read again.
    if (historyRead_.running())
        loadHistory();
}

void FileToTextView::deleteHistoryItem(const FileToTextHistoryItem& item)
{
    // The stored record is removed before any new read is started below, so that read can't find
    // it again. Matching by id keeps other records of the same source file.
    FileToTextHistoryStore::remove(historyFolder_, item);
    QList<FileToTextHistoryItem> items = historyItems_;
    items.removeIf([&item](const FileToTextHistoryItem& other) { return other.id == item.id; });
    setHistoryItems(std::move(items));
    // A read under way may have picked up the record before it was removed and would bring it back
    // to the list, so a new read replaces it.
    if (historyRead_.running())
        loadHistory();
}

// Changes to the items after construction go through here, which keeps the stored list, the rows
// and the section's visibility in step. With no items the heading disappears too.
void FileToTextView::setHistoryItems(QList<FileToTextHistoryItem> items)
{
    historyItems_ = std::move(items);
    historyList_->setItems(historyItems_);
    historySection_->setVisible(!historyItems_.isEmpty());
}

void FileToTextView::copyHistoryItem(const FileToTextHistoryItem& item) { copyToPasteboard(item.text); }

// The file name comes from the record's own source, not from the file now selected.
void FileToTextView::downloadHistoryItem(const FileToTextHistoryItem& item)
{
    saveTextAs(item.text, textFileName(item.sourceName));
}

void FileToTextView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // A spontaneous show comes from the window system, as when a minimised window is restored. The
    // history is then not read again, while the cheaper refresh still runs.
    if (!event->spontaneous())
        loadHistory();
    refresh();
}

void FileToTextView::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // A palette change can arrive while the constructor is still building, before missingSymbol_
    // exists. Nothing is lost by skipping it, since the constructor paints the symbols at its end.
    if (event->type() == QEvent::PaletteChange && missingSymbol_)
        refreshSymbols();
}

bool FileToTextView::event(QEvent* event)
{
    // The models may have been installed or removed elsewhere meanwhile.
    if (event->type() == QEvent::WindowActivate)
        refresh();
    return QWidget::event(event);
}
