#include "rendering/LocalWebView.h"

#include "rendering/LocalWebPage.h"
#include "rendering/PageProcessConnection.h"
#include "rendering/PageProcessView.h"

#include <QVBoxLayout>

LocalWebView* LocalWebView::create(QWidget* parent)
{
    // The page process inherits the engine's settings.
    LocalWebPage::prepareWebEngine();
    if (!PageProcessConnection::shared())
        return nullptr;
    return new PageProcessView(parent);
}

LocalWebView* LocalWebView::createFilling(QWidget* owner)
{
    auto* layout = new QVBoxLayout(owner);
    layout->setContentsMargins(0, 0, 0, 0);
    LocalWebView* web = create(owner);
    if (!web)
        return nullptr;
    QWidget* view = web->widget();
    view->setContextMenuPolicy(Qt::NoContextMenu);
    view->setAttribute(Qt::WA_TranslucentBackground);
    owner->setFocusProxy(view);
    layout->addWidget(view);
    return web;
}

void LocalWebView::loadLocalHtml(const QString& html)
{
    loadHtml(LocalWebPage::withScriptPolicy(html), LocalWebPage::resourceBaseUrl());
}
