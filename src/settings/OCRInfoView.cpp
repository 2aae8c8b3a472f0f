/*
 * Builds the sheet that explains local OCR, installs its models and tests the chosen mode. The
 * changing parts are set in refresh(), which works out texts and visibility from the current mode,
 * the installed models, the download manager and validationState_. Download progress, model
 * availability, a changed mode and the reset timer all end there. A test moves the state from idle
 * to testing and then to ready or failed; a failure falls back to idle after a delay, while ready
 * stays until the mode changes or another test starts.
 */
#include "settings/OCRInfoView.h"

#include "kit/AppFont.h"
#include "kit/Palette.h"
#include "kit/ProgressSpinner.h"
#include "kit/SymbolIcon.h"
#include "ocr/OCRAssetsDownloadManager.h"
#include "platform/Endpoints.h"
#include "platform/NotificationCenter.h"
#include "platform/Preferences.h"
#include "settings/LocalOCRSettings.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QVBoxLayout>

namespace {

void paintCard(QWidget* widget)
{
    QPainter painter(widget);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // A pen one unit wide is centred on its path, so the path is moved in by half of that to keep
    // the whole border inside. On a button 120 wide it runs from 0.5 to 119.5 and the stroke
    // covers 0 to 120.
    path.addRoundedRect(QRectF(widget->rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    painter.fillPath(path, Color::cardBackground());
    painter.setPen(QPen(Color::cardBorder(), 1));
    painter.drawPath(path);
}

// The colour comes as a function so that it is asked for each time the pixmap is drawn; a plain
// QColor would keep the shade of the palette in force at construction.
QLabel* symbolLabel(const QString& symbol, std::function<QColor()> colour, int size)
{
    auto* label = new QLabel;
    followPalette(label, [label, symbol, colour = std::move(colour), size] {
        label->setPixmap(symbolPixmap(symbol, colour(), size, label->devicePixelRatioF()));
    });
    label->setFixedSize(size, size);
    return label;
}

// "Installed": a check and a title on the action card.
class InstalledIndicator : public QWidget {
public:
    explicit InstalledIndicator(const QString& title)
    {
        setObjectName(QStringLiteral("installedIndicator"));
        setFixedHeight(40);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(16, 0, 16, 0);
        row->setSpacing(8);
        // This stretch and the equal one at the end keep the check and title centred at any width.
        row->addStretch(1);
        row->addWidget(symbolLabel(QStringLiteral("checkmark.circle.fill"), [] { return Color::systemGreen(); }, 14));
        auto* label = new QLabel(title);
        label->setFont(appFont(12, QFont::Medium));
        row->addWidget(label);
        row->addStretch(1);
    }

protected:
    void paintEvent(QPaintEvent*) override { paintCard(this); }
};

// "• Name: description".
QWidget* modeBullet(const QString& name, const QString& description)
{
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    auto* bullet = new QLabel(QStringLiteral("•"));
    bullet->setFont(appFont(14));
    bullet->setForegroundRole(QPalette::PlaceholderText);
    auto* text = new QLabel;
    text->setTextFormat(Qt::RichText);
    // The description's colour is written into the HTML, where a palette change cannot reach it,
    // so the whole text is built again. Name and description are escaped, as they are plain text
    // placed inside markup. Passing the three values in one arg() call also keeps a "%2" inside a
    // name from being taken for a placeholder.
    followPalette(text, [text, name, description] {
        text->setText(QStringLiteral("<span style=\"font-weight:600\">%1:</span><span style=\"color:%2\"> %3</span>")
                          .arg(name.toHtmlEscaped(), Color::secondaryText().name(), description.toHtmlEscaped()));
    });
    text->setFont(appFont(14));
    text->setWordWrap(true);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Keeps the bullet beside the first line when the description wraps.
    layout->addWidget(bullet, 0, Qt::AlignTop);
    layout->addWidget(text, 1);
    return row;
}

// The bullets come without a parent and become children of the block once their layout joins its
// stack, so the caller must not delete them.
QWidget* titledBlock(const QString& title, const QList<QWidget*>& bullets)
{
    auto* block = new QWidget;
    auto* stack = new QVBoxLayout(block);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(8);
    auto* label = new QLabel(title);
    label->setFont(appFont(14, QFont::Bold));
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    stack->addWidget(label);
    auto* list = new QVBoxLayout;
    list->setSpacing(4);
    for (QWidget* bullet : bullets)
        list->addWidget(bullet);
    stack->addLayout(list);
    return block;
}

}  // namespace

// Lays out an icon, a title and a spinner as child widgets inside a button that paints only its
// card. Icon and spinner start hidden, and setContent() decides which parts show.
GuideActionButton::GuideActionButton(QWidget* parent)
    : QAbstractButton(parent), icon_(new QLabel), title_(new QLabel), spinner_(new ProgressSpinner)
{
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
    setFixedHeight(40);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 0, 16, 0);
    row->setSpacing(6);
    title_->setFont(appFont(12, QFont::Medium));
    spinner_->setFixedSize(16, 16);
    row->addStretch(1);
    for (QWidget* part : {static_cast<QWidget*>(icon_), static_cast<QWidget*>(title_), static_cast<QWidget*>(spinner_)}) {
        // Otherwise the child widgets would take the presses meant for the button, and a click on
        // the title might not count.
        part->setAttribute(Qt::WA_TransparentForMouseEvents);
        row->addWidget(part);
    }
    row->addStretch(1);
    spinner_->hide();
    icon_->hide();
}

// Sets the whole look of the button at once, so nothing of the previous state remains. A running
// test passes an empty title and shows the spinner alone; a running installation shows
// "Installing..." with the spinner beside it. The symbol is left out while loading, even when one
// is given.
void GuideActionButton::setContent(const QString& title, const QString& symbol, const QColor& symbolColour, bool isLoading)
{
    isLoading_ = isLoading;
    // A loading button cannot be clicked, which keeps a second test or download from being started
    // through it.
    setEnabled(!isLoading);
    // The button paints no text of its own; the visible title is the label set next.
    setText(title);
    title_->setText(title);
    title_->setVisible(!title.isEmpty());
    const bool showIcon = !symbol.isEmpty() && !isLoading;
    if (showIcon)
        icon_->setPixmap(symbolPixmap(symbol, symbolColour, 13, devicePixelRatioF()));
    icon_->setVisible(showIcon);
    spinner_->setVisible(isLoading);
    spinner_->setContentsMargins(title.isEmpty() ? 0 : 8, 0, 0, 0);
    setAccessibleName(title);
}

void GuideActionButton::paintEvent(QPaintEvent*) { paintCard(this); }

// Gives the address of the model page without trailing slashes, or nothing unless it is a valid
// http or https address with a host. An address made only of slashes shrinks to an empty string,
// which is no valid URL, so it gives nothing as well.
std::optional<QUrl> OCRInfoView::modelRepositoryPage()
{
    QString address = Endpoints::modelRepositoryBaseURL();
    while (address.endsWith(QLatin1Char('/')))
        address.chop(1);
    const QUrl url(address);
    if (!url.isValid() || url.host().isEmpty() || (url.scheme() != QLatin1String("https") && url.scheme() != QLatin1String("http")))
        return std::nullopt;
    return url;
}

OCRInfoView::OCRInfoView(QWidget* parent)
    : GuideSheet(QStringLiteral("Local OCR"), QSize(500, 420), 16, parent),
      installedRow_(new QWidget),
      testButton_(new GuideActionButton),
      installButton_(new GuideActionButton),
      progress_(new QWidget),
      progressBar_(new QProgressBar),
      progressMessage_(new QLabel),
      progressPercent_(new QLabel),
      downloadFailure_(new QLabel),
      validateTextButton_(new GuideActionButton)
{
    setObjectName(QStringLiteral("ocrInfoView"));
    QVBoxLayout* column = this->column();
    column->addWidget(new InfoSection(QStringLiteral("What is Local OCR?"),
                                      QStringLiteral("Local Optical Character Recognition (OCR) runs math and text "
                                                     "recognition directly on your computer using on-device models. "
                                                     "Nothing is sent to our servers, so usage is free and unlimited.")));
    column->addWidget(titledBlock(QStringLiteral("Requirements"),
                                  {modeBullet(QStringLiteral("64-bit Linux"),
                                              QStringLiteral("with Tesseract and its English data, required to run the "
                                                             "OCR models."))}));
    column->addWidget(titledBlock(QStringLiteral("Modes"),
                                  {modeBullet(QStringLiteral("Text"), QStringLiteral("plain text only, slightly faster.")),
                                   modeBullet(QStringLiteral("Math"), QStringLiteral("formulas only, slightly faster.")),
                                   modeBullet(QStringLiteral("Mixed"),
                                              QStringLiteral("text and formulas together (recommended)."))}));
    column->addWidget(new InfoSection(QStringLiteral("Installation & Testing"),
                                      QStringLiteral("Install the Local OCR assets once to enable Local OCR.")));

    // The action area: one of the installed row, the installation, or the text validation.
    auto* actions = new QWidget;
    auto* actionStack = new QVBoxLayout(actions);
    actionStack->setContentsMargins(0, 0, 0, 0);
    actionStack->setSpacing(12);
    auto* installedLayout = new QHBoxLayout(installedRow_);
    installedLayout->setContentsMargins(0, 0, 0, 0);
    installedLayout->setSpacing(12);
    installedLayout->addWidget(new InstalledIndicator(QStringLiteral("Local OCR Downloaded")), 1);
    testButton_->setObjectName(QStringLiteral("ocrTest"));
    // With a fixed width the button does not jump as its content goes from "Test" to the spinner
    // and on to "Ready" or "Error".
    testButton_->setFixedWidth(120);
    installedLayout->addWidget(testButton_);
    installButton_->setObjectName(QStringLiteral("ocrInstall"));
    validateTextButton_->setObjectName(QStringLiteral("ocrValidateText"));

    progress_->setObjectName(QStringLiteral("downloadProgress"));
    auto* progressStack = new QVBoxLayout(progress_);
    progressStack->setContentsMargins(0, 0, 0, 0);
    progressStack->setSpacing(6);
    // Counts in thousandths to match progressPermille(), so the bar moves in finer steps than
    // whole percents.
    progressBar_->setRange(0, 1000);
    progressBar_->setTextVisible(false);
    progressBar_->setFixedHeight(6);
    progressStack->addWidget(progressBar_);
    auto* progressRow = new QHBoxLayout;
    progressMessage_->setFont(appFont(11));
    progressMessage_->setForegroundRole(QPalette::PlaceholderText);
    progressPercent_->setFont(appFont(11));
    progressPercent_->setForegroundRole(QPalette::PlaceholderText);
    progressRow->addWidget(progressMessage_, 1);
    progressRow->addWidget(progressPercent_);
    progressStack->addLayout(progressRow);

    downloadFailure_->setObjectName(QStringLiteral("downloadFailure"));
    // The failure text is shown as it comes; characters that look like markup are not interpreted.
    downloadFailure_->setTextFormat(Qt::PlainText);
    downloadFailure_->setWordWrap(true);
    downloadFailure_->setFont(appFont(11));
    bindColor(downloadFailure_, QPalette::WindowText, [] { return Color::systemRed(); });

    actionStack->addWidget(installedRow_);
    actionStack->addWidget(installButton_);
    actionStack->addWidget(progress_);
    actionStack->addWidget(downloadFailure_);
    actionStack->addWidget(validateTextButton_);
    column->addWidget(actions);

    const std::optional<QUrl> page = modelRepositoryPage();
    // Without its scheme the URL still begins with two slashes, which mid(2) drops, so the link
    // reads as host and path. With no page, the section gets neither link text nor target.
    const QString pageText = page ? page->toString(QUrl::RemoveScheme).mid(2) : QString();
    column->addWidget(new InfoSection(
        QStringLiteral("Model Information"),
        QStringLiteral("Local OCR uses models for formula detection and formula recognition. The detector identifies "
                       "math regions in an image, and the recognizer converts those regions into LaTeX."),
        page ? std::optional<QString>(pageText) : std::nullopt, page));
    column->addStretch(1);

    validationReset_.setSingleShot(true);
    validationReset_.setInterval(validationResetMs);
    // Started only after a failed test. It brings the button back from "Error" to its idle title.
    connect(&validationReset_, &QTimer::timeout, this, [this] {
        validationState_ = ValidationState::idle;
        refresh();
    });
    // Both test buttons start the same validation. They are never shown together, as one belongs
    // to the modes that need models and the other to text only.
    connect(testButton_, &QAbstractButton::clicked, this, &OCRInfoView::runValidation);
    connect(validateTextButton_, &QAbstractButton::clicked, this, &OCRInfoView::runValidation);
    connect(installButton_, &QAbstractButton::clicked, this, [] { OCRAssetsDownloadManager::shared().startDownload(); });
    connect(&OCRAssetsDownloadManager::shared(), &OCRAssetsDownloadManager::changed, this, &OCRInfoView::refresh);
    NotificationCenter::shared().addObserverOnMain(QString::fromLatin1(NotificationName::mathOCRModelAvailabilityDidChange),
                                                   this, [this](const Notification&) {
                                                       ++refreshTick_;
                                                       refresh();
                                                   });
    // Taken before listening for changes, so that modeChanged() can tell a new mode from the one
    // the sheet opened with.
    lastMode_ = LocalOCRSettings::storedModeText();
    connect(&Preferences::shared(), &Preferences::changed, this, [this](const QString& key) {
        // Queued, so the mode is read after the preference's setter has returned. Several quick
        // changes then compare against the last stored value.
        if (key == QLatin1String(PrefKey::localOCRMode))
            QMetaObject::invokeMethod(this, &OCRInfoView::modeChanged, Qt::QueuedConnection);
    });
    refresh();
}

// Text only is the one mode that works without the downloaded models, so it needs no installation
// here.
bool OCRInfoView::modeNeedsModels() const { return LocalOCRSettings::currentMode() != LocalOCRMode::textOnly; }

bool OCRInfoView::modelsInstalled() const
{
    return MathOCRModelManager::shared().assetsAvailability().modelsInstalled();
}

QString OCRInfoView::downloadPercentText() const
{
    return LocalOCRSettings::percentText(OCRAssetsDownloadManager::shared().fraction());
}

void OCRInfoView::modeChanged()
{
    const QString mode = LocalOCRSettings::storedModeText();
    // Storing the same mode again must not wipe the result of a test.
    if (mode == lastMode_)
        return;
    lastMode_ = mode;
    // The result on the button belonged to the old mode, and so did a pending reset.
    validationReset_.stop();
    validationState_ = ValidationState::idle;
    refresh();
}

// Safe to call at any time with the same outcome for the same sources, as it sets each part
// outright. In text only mode just the validation button shows. Otherwise installed models show
// the installed row, and missing ones the install button, joined by the progress while a download
// runs. A failure line can come under either of the last two arrangements.
void OCRInfoView::refresh()
{
    const OCRAssetsDownloadManager& download = OCRAssetsDownloadManager::shared();
    const bool needsModels = modeNeedsModels();
    // In text only mode this is false even when the models are on disk, which keeps the installed
    // row hidden.
    const bool installed = needsModels && modelsInstalled();

    QString title;
    QString symbol;
    QColor colour;
    switch (validationState_) {
    case ValidationState::idle:
        title = needsModels ? QStringLiteral("Test") : QStringLiteral("Validate Text OCR");
        break;
    case ValidationState::testing:
        // Title and symbol stay empty, so the button shows only its spinner.
        break;
    case ValidationState::ready:
        title = QStringLiteral("Ready");
        symbol = QStringLiteral("checkmark.circle.fill");
        colour = Color::systemGreen();
        break;
    case ValidationState::failed:
        title = QStringLiteral("Error");
        symbol = QStringLiteral("xmark.circle.fill");
        colour = Color::systemRed();
        break;
    }
    const bool testing = validationState_ == ValidationState::testing;
    // Both buttons get the same content although one of them is hidden, so the right one is up to
    // date as soon as the mode changes.
    testButton_->setContent(title, symbol, colour, testing);
    validateTextButton_->setContent(title, symbol, colour, testing);
    installButton_->setContent(download.isDownloading() ? QStringLiteral("Installing...") : QStringLiteral("Install Local OCR"),
                               QString(), QColor(), download.isDownloading());

    progressBar_->setValue(LocalOCRSettings::progressPermille(download.fraction()));
    progressMessage_->setText(download.message().isEmpty() ? QStringLiteral("Downloading...") : download.message());
    progressPercent_->setText(downloadPercentText());

    installedRow_->setVisible(installed);
    installButton_->setVisible(needsModels && !installed);
    const bool downloading = needsModels && !installed && download.isDownloading();
    // Must be read before setVisible() below. isHidden() tells the widget's own flag, while
    // isVisible() is also false when a parent is not shown. Only the change from hidden to shown
    // counts, so later progress updates do not pull the sheet back after the user has scrolled
    // away.
    const bool progressAppears = downloading && progress_->isHidden();
    progress_->setVisible(downloading);
    // The progress comes under the button the user pressed, at the bottom of the sheet: all of it
    // is brought into view.
    if (progressAppears && isVisible())
        scrollIntoView(progress_);
    validateTextButton_->setVisible(!needsModels);
    // The last status counts as a failure only once no download is running, so starting a new
    // attempt clears the old message.
    const std::optional<QString> failure = download.isDownloading() ? std::nullopt : download.lastStatus();
    downloadFailure_->setText(failure.value_or(QString()));
    downloadFailure_->setVisible(needsModels && failure.has_value());
}

void OCRInfoView::runValidation()
{
    // A reset still pending from an earlier failure would otherwise fire during this test and turn
    // the button back to idle.
    validationReset_.stop();
    validationState_ = ValidationState::testing;
    // Shows the spinner and disables the buttons before the validation begins.
    refresh();
    LocalOCRSettings::validate(LocalOCRSettings::currentMode(), this, [this](bool ok) {
        validationState_ = ok ? ValidationState::ready : ValidationState::failed;
        // Only "Error" is timed to go away; "Ready" stays.
        if (!ok)
            scheduleValidationReset();
        refresh();
    });
}

// Starting a running timer begins its interval afresh, so the delay counts from the latest
// failure.
void OCRInfoView::scheduleValidationReset() { validationReset_.start(); }
