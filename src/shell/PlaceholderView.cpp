/*
 * Builds a simple screen entirely in its constructor: a header row picked by the screen's name,
 * then the name itself centred in the space left. The name is all the widget stores. Its buttons
 * act through the view model or the context's snip action, so the screen never swaps itself for
 * another one.
 */
#include "shell/PlaceholderView.h"

#include "kit/AppFont.h"
#include "app/AppViewModel.h"
#include "kit/Palette.h"
#include "kit/TopBarButton.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

PlaceholderView::PlaceholderView(const QString& screenName, const ScreenContext& context, QWidget* parent)
    : QWidget(parent), screenName_(screenName)
{
    setObjectName(screenName);
    bindBackground(this, &Color::appBackground);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 10, 12, 12);
    auto* header = new QHBoxLayout;
    header->setSpacing(6);
    AppViewModel* viewModel = context.viewModel;
    // The buttons are made without a parent. Adding `header` to `layout` below makes them children
    // of this widget, because `layout` is already installed on it.
    auto add = [header](const QString& symbol, std::function<void()> action) {
        header->addWidget(new TopBarButton(symbol, std::move(action)));
    };
    if (screenName == QLatin1String("history")) {
        header->addStretch();
        add(QStringLiteral("plus.bubble"), [viewModel] { viewModel->newChat(); });
        add(QStringLiteral("gearshape"), [viewModel] { viewModel->setCurrentView(ViewType::settings); });
        add(QStringLiteral("doc.viewfinder"), [viewModel] { viewModel->setCurrentView(ViewType::fileToText); });
        add(QStringLiteral("plus"), context.takeScreenshotAction);
    } else if (screenName != QLatin1String("login")) {
        // Screens other than "history" and "login" get only the way back, and the stretch after it
        // holds it at the left edge.
        add(QStringLiteral("chevron.left"), [viewModel] { viewModel->setCurrentView(ViewType::history); });
        header->addStretch();
    }
    layout->addLayout(header);
    auto* title = new QLabel(screenName);
    // Plain text keeps QLabel from reading markup into the name.
    title->setTextFormat(Qt::PlainText);
    title->setFont(appFont(16, QFont::DemiBold));
    title->setAlignment(Qt::AlignCenter);
    layout->addStretch();
    layout->addWidget(title);
    if (screenName == QLatin1String("login")) {
        auto* signIn = new QPushButton(QStringLiteral("Sign in"));
        connect(signIn, &QPushButton::clicked, this, [viewModel] { viewModel->signIn(); });
        layout->addWidget(signIn, 0, Qt::AlignCenter);
    }
    layout->addStretch();
}
