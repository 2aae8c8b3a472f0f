#pragma once

#include <optional>

// The kinds of failure that reach the user, shown as error cards. No error is expressed by an
// empty std::optional<ErrorType>, never by a case.
enum class ErrorType {
    usageLimit,  // the server refused the request: the user's usage limit is reached
    apiError,    // the request failed or its reply was not usable
    unknown,     // no usable response at all
    recitation,  // the model refused the content on safety grounds
    authError,   // no signed-in user, no token, or the credentials were refused
};

using OptionalErrorType = std::optional<ErrorType>;
