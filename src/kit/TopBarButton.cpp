/*
 * Builds a square icon button that runs its stored callback on click. The symbol is rendered in
 * the text colour of the current palette, so a palette change renders it again.
 */
#include "kit/TopBarButton.h"

#include "kit/AnimatedButtonStyle.h"
#include "kit/AppFont.h"
#include "kit/Palette.h"
#include "kit/SymbolIcon.h"

#include <QEvent>

TopBarButton::TopBarButton(const QString& systemName, std::function<void()> action, QWidget* parent)
    : QAbstractButton(parent), systemName_(systemName), action_(std::move(action))
{
    setFocusPolicy(Qt::NoFocus);
    setFont(appFont(14));
    setIconSize(QSize(16, 16));
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(systemName);
    style_ = AnimatedButtonStyle::apply(this);
    // Must follow setIconSize, because the symbol is rendered at the icon's width.
    refreshIcon();
    connect(this, &QAbstractButton::clicked, this, [this] {
        // Calling an empty std::function would throw, so a button without an action ignores the
        // click.
        if (action_)
            action_();
    });
}

QSize TopBarButton::sizeHint() const
{
    return QSize(AnimatedButtonStyle::side, AnimatedButtonStyle::side);
}

void TopBarButton::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::PaletteChange)
        refreshIcon();
    QAbstractButton::changeEvent(event);
}

void TopBarButton::refreshIcon()
{
    setIcon(symbolIcon(systemName_, palette().color(QPalette::WindowText), iconSize().width()));
}
