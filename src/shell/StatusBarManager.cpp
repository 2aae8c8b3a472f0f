#include "shell/StatusBarManager.h"

#include "app/AppViewModel.h"
#include "kit/Palette.h"
#include "kit/SymbolIcon.h"
#include "shell/RootView.h"
#include "platform/DebugLog.h"
#include "platform/Preferences.h"
#include "platform/TrayPopoverHost.h"

#include <QShortcut>
#include <QTimer>
#include <QPointer>

// The status icon is drawn in one colour like a template image: light on a dark panel, dark on a
// light one. The panel is judged by its pixels around the icon; the desktop's appearance stands
// in while there is none to see.
static QColor statusBarInk(const QColor& panel)
{
    const bool darkPanel = panel.isValid() ? qGray(panel.rgb()) < 128 : currentAppearance() == Appearance::dark;
    return darkPanel ? QColor(240, 240, 240) : QColor(30, 30, 30);
}

static QIcon statusBarIcon(const QColor& ink) { return symbolIcon(QStringLiteral("StatusBarIcon"), ink, 22); }

StatusBarManager::StatusBarManager(std::function<void()> takeScreenshotAction, AppViewModel* viewModel,
                                   Options options)
    : takeScreenshotAction_(std::move(takeScreenshotAction)), viewModel_(viewModel)
{
    rootView_ = new RootView(viewModel_, this, takeScreenshotAction_, std::move(options.screens));
    rootView_->resize(popoverSize(ViewType::history, false));
    trayInk_ = statusBarInk(QColor());
    host_ = new TrayPopoverHost(rootView_, statusBarIcon(trayInk_), options.forceWindowMode, this);
    connect(host_, &TrayPopoverHost::trayClicked, this, &StatusBarManager::togglePopover);
    connect(host_, &TrayPopoverHost::shownChanged, this, [this](bool shown) {
        debugLog(shown ? QStringLiteral("StatusBarManager: popover shown") : QStringLiteral("StatusBarManager: popover closed"));
        // A panel may change its colour with the desktop's theme: it is looked at again whenever
        // the user opens the popover.
        if (shown)
            refreshTrayIcon();
    });
    // The panel draws itself around the icon some time after the icon was docked.
    for (int ms : {1000, 3000})
        QTimer::singleShot(ms, this, &StatusBarManager::refreshTrayIcon);
    // The "Settings…" command.
    auto* settings = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma), host_->window());
    settings->setContext(Qt::WindowShortcut);
    connect(settings, &QShortcut::activated, this, &StatusBarManager::openSettings);
    connect(&AppearanceObserver::shared(), &AppearanceObserver::appearanceChanged, this,
            [this] { refreshTrayIcon(); });

    QPointer<StatusBarManager> self(this);
    connect(viewModel_, &AppViewModel::currentViewChanged, this, [self](ViewType view) {
        QMetaObject::invokeMethod(
            self.data(), [self, view] { if (self) self->resizePopover(view); }, Qt::QueuedConnection);
    });
    connect(&Preferences::shared(), &Preferences::changed, this, [self](const QString& key) {
        if (key != QLatin1String(PrefKey::chatWindowSizeLarge))
            return;
        QMetaObject::invokeMethod(
            self.data(), [self] { if (self) self->applySizeSetting(); }, Qt::QueuedConnection);
    });
}

StatusBarManager::~StatusBarManager() = default;

void StatusBarManager::refreshTrayIcon()
{
    const QColor panel = host_->panelColour();
    const QColor ink = statusBarInk(panel);
    if (panel.isValid())
        debugLog(QStringLiteral("StatusBarManager: tray panel colour ") + panel.name());
    if (ink == trayInk_)
        return;
    trayInk_ = ink;
    host_->setTrayIcon(statusBarIcon(ink));
}

QSize StatusBarManager::popoverSize(ViewType view, bool chatWindowSizeLarge)
{
    if (view == ViewType::chat || view == ViewType::chatHistory)
        return chatWindowSizeLarge ? QSize(750, 550) : QSize(650, 450);
    return QSize(550, 450);
}

bool StatusBarManager::chatWindowSizeLarge() const
{
    return Preferences::shared().boolValue(QString::fromLatin1(PrefKey::chatWindowSizeLarge), false);
}

bool StatusBarManager::hasStatusItem() const
{
    // Without a tray host the popover is a normal window, which can always be shown.
    return true;
}

bool StatusBarManager::isPopoverShown() const
{
    return host_ && host_->isShown();
}

void StatusBarManager::showPopover()
{
    host_->show(popoverSize(viewModel_->currentView(), chatWindowSizeLarge()));
}

void StatusBarManager::closePopover()
{
    // The host ends the popover's dialogs first.
    host_->close();
}

void StatusBarManager::togglePopover()
{
    if (host_->isShown()) {
        closePopover();
        return;
    }
    showPopover();
    activateApplication();
}

void StatusBarManager::showHistory()
{
    viewModel_->setCurrentView(ViewType::history);
    showPopover();
    activateApplication();
}

void StatusBarManager::showResult(const QString& text)
{
    viewModel_->setLatexContent(text);
    showPopover();
    activateApplication();
}

void StatusBarManager::showCaptureFailure(const QString& reason)
{
    viewModel_->setCaptureFailure(reason);
    viewModel_->setCurrentView(ViewType::main);
    showPopover();
    activateApplication();
}

void StatusBarManager::openSettings()
{
    if (!host_->isShown()) {
        showPopover();
        activateApplication();
    }
    viewModel_->setCurrentView(ViewType::settings);
}

void StatusBarManager::showLoading()
{
    viewModel_->setCaptureFailure(std::nullopt);
    viewModel_->setIsLoading(true);
    viewModel_->setOcrError(std::nullopt);
    viewModel_->setCurrentView(ViewType::main);
    setShouldShowPopover(true);
}

void StatusBarManager::setShouldShowPopover(bool value)
{
    if (shouldShowPopover_ == value)
        return;
    shouldShowPopover_ = value;
    emit shouldShowPopoverChanged(value);
}

void StatusBarManager::activateApplication()
{
    // The root view asks for this while it is built, before the host exists.
    if (host_)
        host_->activate();
}

void StatusBarManager::resizePopover(ViewType view)
{
    if (!host_->isShown())
        return;
    host_->resizeShown(popoverSize(view, chatWindowSizeLarge()), 200);
}

void StatusBarManager::applySizeSetting()
{
    resizePopover(viewModel_->currentView());
}
