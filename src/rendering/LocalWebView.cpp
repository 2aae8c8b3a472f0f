/*
 * Holds the parts of a web view that do not depend on its implementation: creating one backed by
 * the page process, fitting it into an owner widget, and adding the script policy before a load.
 * It also forwards input that a page left unused up the widget tree.
 */
#include "rendering/LocalWebView.h"

#include "rendering/LocalWebPage.h"
#include "rendering/PageProcessConnection.h"
#include "rendering/PageProcessView.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QVBoxLayout>
#include <QWheelEvent>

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

void LocalWebView::passToParents(QWidget* from, QEvent* event)
{
    const auto* wheel = event->type() == QEvent::Wheel ? static_cast<const QWheelEvent*>(event) : nullptr;
    QPointF position = wheel ? wheel->position() : QPointF();
    for (QWidget* target = from; target && !target->isWindow(); target = target->parentWidget()) {
        // Moves the position into the parent's coordinates: a wheel turn at (5, 10) in a widget
        // placed at (20, 30) reaches the parent at (25, 40).
        position += QPointF(target->pos());
        QWidget* parent = target->parentWidget();
        if (!parent)
            break;
        if (wheel) {
            QWheelEvent moved(position, wheel->globalPosition(), wheel->pixelDelta(), wheel->angleDelta(), wheel->buttons(),
                              wheel->modifiers(), wheel->phase(), wheel->inverted(), wheel->source(), wheel->pointingDevice());
            QCoreApplication::sendEvent(parent, &moved);
            if (moved.isAccepted())
                break;
        } else {
            // The same key event goes to each parent, so the refusal of the last one must be
            // cleared before the next is asked.
            event->setAccepted(true);
            QCoreApplication::sendEvent(parent, event);
            if (event->isAccepted())
                break;
        }
    }
}

void LocalWebView::loadLocalHtml(const QString& html)
{
    loadHtml(LocalWebPage::withScriptPolicy(html), LocalWebPage::resourceBaseUrl());
}
