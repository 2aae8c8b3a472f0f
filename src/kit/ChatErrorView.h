#pragma once

#include "kit/ErrorCard.h"

#include <functional>

// The card of a failed chat message. It always shows the "Buy Credits" button; what a click does
// is the chat view's `action`.
class ChatErrorView : public ErrorCard {
    Q_OBJECT
public:
    using ErrorType = ::ErrorType;

    ChatErrorView(ErrorType type, std::function<void()> action, QWidget* parent = nullptr);

    ErrorType type() const { return errorType(); }

private:
    std::function<void()> action_;
};
