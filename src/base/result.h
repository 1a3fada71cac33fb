#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>
#include <variant>

namespace vistrel {

// A place in our code. std::source_location would do, but clang 14 (the
// fuzz tree) cannot build it against this libstdc++; the builtins both
// compilers have fill the same three fields at the caller.
struct SourcePlace {
    const char* file { "" };
    unsigned line { 0 };
    const char* function { "" };

    static constexpr SourcePlace current(const char* file = __builtin_FILE(), unsigned line = __builtin_LINE(),
        const char* function = __builtin_FUNCTION())
    {
        return { file, line, function };
    }
};

// Why something failed: a sentence for the log, the system's or libav's code
// when there is one, and the place in our code that gave up.
class Error {
public:
    enum class CodeKind {
        None,
        Errno,
        Libav,
    };

    static Error fromMessage(std::string message, SourcePlace where = SourcePlace::current())
    {
        return Error(std::move(message), CodeKind::None, 0, {}, where);
    }

    static Error fromErrno(std::string message, int errnoCode, SourcePlace where = SourcePlace::current())
    {
        return Error(std::move(message), CodeKind::Errno, errnoCode,
            std::error_code(errnoCode, std::generic_category()).message(), where);
    }

    // The caller gives the code's text (av_strerror): base does not link libav.
    static Error fromLibav(
        std::string message, int libavCode, std::string codeText, SourcePlace where = SourcePlace::current())
    {
        return Error(std::move(message), CodeKind::Libav, libavCode, std::move(codeText), where);
    }

    const std::string& message() const { return m_message; }
    CodeKind codeKind() const { return m_codeKind; }
    int code() const { return m_code; }
    const std::string& codeText() const { return m_codeText; }
    const SourcePlace& where() const { return m_where; }

    // The cause as the caller above sees it: "opening film: cannot write
    // header". The code and the place stay those of the first failure.
    Error withContext(std::string_view context) &&
    {
        m_message = std::string(context) + ": " + m_message;
        return std::move(*this);
    }

    // "message: code text (-22) [file.cpp:41]", for a log line.
    std::string describe() const
    {
        std::string text = m_message;
        if (m_codeKind != CodeKind::None) {
            text += ": ";
            text += m_codeText.empty() ? std::string("code") : m_codeText;
            text += " (" + std::to_string(m_code) + ")";
        }
        std::string_view file = m_where.file;
        if (auto slash = file.find_last_of('/'); slash != std::string_view::npos)
            file.remove_prefix(slash + 1);
        if (!file.empty())
            text += " [" + std::string(file) + ":" + std::to_string(m_where.line) + "]";
        return text;
    }

private:
    Error(std::string message, CodeKind kind, int code, std::string codeText, SourcePlace where)
        : m_message(std::move(message))
        , m_codeKind(kind)
        , m_code(code)
        , m_codeText(std::move(codeText))
        , m_where(where)
    {
    }

    std::string m_message;
    CodeKind m_codeKind { CodeKind::None };
    int m_code { 0 };
    std::string m_codeText;
    SourcePlace m_where;
};

// Either the value or the Error that stopped it. Dropping one unread is a
// compiler warning, so a failure cannot vanish silently.
template <typename T> class [[nodiscard]] Result {
    static_assert(!std::is_same_v<std::remove_cvref_t<T>, Error>, "a Result holds a value or an Error, not both");
    static_assert(!std::is_reference_v<T>, "a Result owns its value");

public:
    Result(T value)
        : m_storage(std::in_place_index<0>, std::move(value))
    {
    }
    Result(Error error)
        : m_storage(std::in_place_index<1>, std::move(error))
    {
    }
    // Lets "return \"text\";" make a Result<std::string>.
    template <typename U>
    static constexpr bool makesValue
        = std::conjunction_v<std::is_constructible<T, U&&>, std::negation<std::is_same<std::remove_cvref_t<U>, Error>>,
            std::negation<std::is_same<std::remove_cvref_t<U>, Result>>>;

    template <typename U, typename = std::enable_if_t<makesValue<U>>>
    Result(U&& value)
        : m_storage(std::in_place_index<0>, std::forward<U>(value))
    {
    }

    bool isError() const { return m_storage.index() == 1; }

    T& value() { return std::get<0>(m_storage); }
    const T& value() const { return std::get<0>(m_storage); }
    T releaseValue() { return std::move(std::get<0>(m_storage)); }

    const Error& error() const { return std::get<1>(m_storage); }
    Error releaseError() { return std::move(std::get<1>(m_storage)); }

private:
    std::variant<T, Error> m_storage;
};

template <> class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error error)
        : m_error(std::move(error))
    {
    }

    bool isError() const { return m_error.has_value(); }
    void releaseValue() { }

    const Error& error() const { return *m_error; }
    Error releaseError() { return std::move(*m_error); }

private:
    std::optional<Error> m_error;
};

inline Result<void> Ok() { return {}; }

}

// Evaluates a Result; on an error returns it from the enclosing function
// (whose own Result type takes the Error), otherwise yields the value.
// A GNU statement expression, as gcc and clang both accept.
#define VISTREL_TRY(expression)                                                                                        \
    ({                                                                                                                 \
        auto vistrelTryResult_ = (expression);                                                                         \
        if (vistrelTryResult_.isError())                                                                               \
            return vistrelTryResult_.releaseError();                                                                   \
        vistrelTryResult_.releaseValue();                                                                              \
    })
