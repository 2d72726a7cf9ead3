#pragma once
// The one result type of the native code: a value or an error (a text unless said otherwise).
// It cannot be dropped silently: a call whose result is ignored is a build error.
//
//   Result<Config> load(const fs::path& path) {
//     auto text = TRY(read_text(path));   // returns the error to our caller
//     return parse(text);
//   }
#include <expected>
#include <string>
#include <utility>

namespace velquor {

template <typename T = void, typename E = std::string>
class [[nodiscard]] Result : public std::expected<T, E> {
 public:
  using Base = std::expected<T, E>;
  using Base::Base;

  Result() = default;
  Result(const Base& other) : Base(other) {}
  Result(Base&& other) : Base(std::move(other)) {}
};

}  // namespace velquor

// Evaluates a result; on error returns that error from the enclosing function, otherwise the
// expression's value is the result's value (nothing for Result<void>).
#define TRY(expression)                                                 \
  ({                                                                    \
    auto&& velquor_try_result_ = (expression);                          \
    if (!velquor_try_result_) [[unlikely]]                              \
      return ::std::unexpected(std::move(velquor_try_result_).error()); \
    std::move(velquor_try_result_).value();                             \
  })
