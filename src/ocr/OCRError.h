#pragma once

#include <QString>

#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

// An error of the local OCR engine as it reaches a caller: either one of a recogniser's own cases
// (an enum class with `errorDomain(E)` and `localizedDescription(E)` found by argument lookup) or
// an error of the runtime, the file system, JSON decoding or the network, passed on with its own
// description.
struct OCRError {
    QString domain;       // "LocalMathOCRError", "onnxruntime", "file", "json", "network", ...
    int code = 0;         // the enum case, or the foreign error's code
    QString description;  // the text a user sees

    template <typename E, typename = std::enable_if_t<std::is_enum_v<E>>>
    static OCRError of(E e)
    {
        return OCRError{errorDomain(e), static_cast<int>(e), localizedDescription(e)};
    }

    // Whether this is the case `e` of a recogniser's own enumeration.
    template <typename E, typename = std::enable_if_t<std::is_enum_v<E>>>
    bool is(E e) const
    {
        return domain == errorDomain(e) && code == static_cast<int>(e);
    }

    static OCRError file(const QString& description, int code = 0) { return {QStringLiteral("file"), code, description}; }
    static OCRError json(const QString& description, int code = 0) { return {QStringLiteral("json"), code, description}; }

    bool operator==(const OCRError&) const = default;
};

// The value of a call that can fail with an OCRError (no exceptions leave the engine).
template <typename T>
class OCRResult {
public:
    OCRResult(T value) : v_(std::move(value)) {}
    OCRResult(OCRError error) : v_(std::move(error)) {}
    template <typename E, typename = std::enable_if_t<std::is_enum_v<E>>>
    OCRResult(E e) : v_(OCRError::of(e)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    T* operator->() { return &std::get<0>(v_); }
    const T* operator->() const { return &std::get<0>(v_); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    const OCRError& error() const { return std::get<1>(v_); }

private:
    std::variant<T, OCRError> v_;
};

// Success or an error, for calls that return nothing.
template <>
class OCRResult<void> {
public:
    OCRResult() = default;
    OCRResult(OCRError error) : error_(std::move(error)) {}
    template <typename E, typename = std::enable_if_t<std::is_enum_v<E>>>
    OCRResult(E e) : error_(OCRError::of(e)) {}

    bool ok() const { return !error_.has_value(); }
    explicit operator bool() const { return ok(); }
    const OCRError& error() const { return *error_; }

private:
    std::optional<OCRError> error_;
};
