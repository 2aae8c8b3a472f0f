/*
 * Builds an error card with its button and passes clicks to the given action, if there is one.
 */
#include "kit/ChatErrorView.h"

ChatErrorView::ChatErrorView(ErrorType type, std::function<void()> action, QWidget* parent)
    : ErrorCard(type, true, parent), action_(std::move(action))
{
    connect(button(), &QAbstractButton::clicked, this, [this] {
        if (action_)
            action_();
    });
}
