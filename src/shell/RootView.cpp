/*
 * Keeps one screen at a time in the popover and swaps it when the sign-in state or the current
 * view changes. The view model's signals lead to rebuild(), which compares the wanted screen with
 * the shown one, fills a ScreenContext, calls the matching factory and retires the old screen. A
 * request from the status bar manager takes the same path by setting the main view. An outline
 * widget outside the layout must be raised again after each swap.
 */
#include "shell/RootView.h"

#include "app/AppViewModel.h"
#include "kit/Palette.h"
#include "app/ShortcutManager.h"
#include "shell/StatusBarManager.h"
#include "platform/DebugLog.h"

#include <QPainter>
#include <QVBoxLayout>

namespace {

// The popover's edge: a one-pixel outline over every screen, so the frameless popup stands apart
// from a window of the same grey (or white) behind it.
class PopoverEdge : public QWidget {
public:
    explicit PopoverEdge(QWidget* parent) : QWidget(parent)
    {
        // The edge covers the whole screen, so without this it would take the clicks meant for the
        // controls below.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setObjectName(QStringLiteral("popoverEdge"));
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setPen(QPen(Color::cardBorder(), 1));
        painter.setBrush(Qt::NoBrush);
        // The half-pixel inset puts the pen's centre in the middle of the outermost pixels. At 550
        // by 450 the lines run from 0.5 to 549.5 and 449.5, so the full pen width stays inside the
        // widget.
        painter.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
    }
};

}  // namespace

RootView::RootView(AppViewModel* viewModel, StatusBarManager* statusBarManager,
                   std::function<void()> takeScreenshotAction, Screens screens, QWidget* parent)
    : QWidget(parent),
      viewModel_(viewModel),
      statusBarManager_(statusBarManager),
      takeScreenshotAction_(std::move(takeScreenshotAction)),
      screens_(std::move(screens)),
      layout_(new QVBoxLayout(this)),
      edge_(new PopoverEdge(this))
{
    layout_->setContentsMargins(0, 0, 0, 0);
    bindBackground(this, &Color::appBackground);
    connect(viewModel_, &AppViewModel::isLoggedInChanged, this, [this] { rebuild(); });
    connect(viewModel_, &AppViewModel::currentViewChanged, this, [this] {
        if (viewModel_->isLoggedIn())
            rebuild();
    });
    if (statusBarManager_) {
        connect(statusBarManager_, &StatusBarManager::shouldShowPopoverChanged, this, [this](bool value) {
            if (!value)
                return;
            viewModel_->setCurrentView(ViewType::main);
            // The flag works as a one-time request. setShouldShowPopover() ignores an unchanged
            // value, so without this reset the next request would send no signal. The nested
            // signal with false returns at the check above.
            statusBarManager_->setShouldShowPopover(false);
        });
    }
    rebuild();
}

void RootView::rebuild()
{
    const bool loggedIn = viewModel_->isLoggedIn();
    const ViewType view = viewModel_->currentView();
    // While signed out the view is ignored, since the login screen is the same for each.
    if (current_ && loggedIn == shownLoggedIn_ && (!loggedIn || view == shownView_))
        return;
    shownLoggedIn_ = loggedIn;
    shownView_ = view;

    ScreenContext context;
    context.viewModel = viewModel_;
    context.statusBarManager = statusBarManager_;
    context.takeScreenshotAction = takeScreenshotAction_;
    QPointer<StatusBarManager> manager(statusBarManager_);
    context.showPopover = [manager] {
        if (manager && manager->hasStatusItem()) {
            manager->showPopover();
            manager->activateApplication();
        }
    };

    if (loggedIn && view == ViewType::settings)
        context.shortcuts = Shortcuts::load(ShortcutManager::shared().fileURL);

    const ScreenFactory& factory = loggedIn ? screens_.forView(view) : screens_.login;
    // A screen with no factory set becomes an empty widget.
    QWidget* next = factory ? factory(context) : new QWidget;
    if (current_) {
        layout_->removeWidget(current_);
        current_->hide();
        // The switch may come from a button inside the old screen, whose handler is still running,
        // so deletion waits for the event loop.
        current_->deleteLater();
    }
    current_ = next;
    currentName_ = loggedIn ? viewTypeName(view) : QStringLiteral("login");
    debugLog(QStringLiteral("RootView: showing ") + currentName_);
    layout_->addWidget(next);
    next->show();
    // The new screen was added after the edge and would cover it.
    edge_->raise();
    if (loggedIn && view == ViewType::history && statusBarManager_)
        statusBarManager_->activateApplication();
}

void RootView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The edge is not in the layout, so its size has to follow by hand.
    edge_->setGeometry(rect());
    edge_->raise();
}
