// Turns a typed operation into a handler of the operations table: decodes the
// JSON array of positional arguments into the parameters, calls the
// operation, and encodes its first result as JSON (null when it has only an
// error result). A missing trailing argument decodes as null; an argument
// that does not fit its parameter fails with "error parsing arguments: %s"
// before the operation runs. A record (TaskConfig) or an id must be given:
// null (or nothing) there is such a failure, since its zero value would
// create an empty map or act on a task nobody named. Texts and the header
// table still take null as their zero value, and so do the members of a
// record.
#pragma once

#include <functional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "app/operation.h"
#include "models/json_codec.h"

namespace velto::app {

namespace detail {

template <class T>
struct IsExpected : std::false_type {};
template <class T, class E>
struct IsExpected<std::expected<T, E>> : std::true_type {};

// The parameter types that have no "absent" value, with their names for
// the reason.
template <class T>
inline constexpr const char* kRequiredType = nullptr;
template <>
inline constexpr const char* kRequiredType<int64_t> = "int64";
template <>
inline constexpr const char* kRequiredType<models::TaskConfig> = "TaskConfig";

template <class T>
Status DecodeArg(const Json& args, size_t index, T& out) {
  static const Json kNull = nullptr;
  const Json& j = index < args.size() ? args[index] : kNull;
  const std::string what = "argument " + std::to_string(index + 1);
  if constexpr (kRequiredType<T> != nullptr) {
    if (j.is_null())
      return Fail("cannot decode null into " + what + " of type " + kRequiredType<T>);
  }
  return models::Decode(j, out, what);
}

inline Json Encode(int64_t v) { return v; }
inline Json Encode(bool v) { return v; }
inline Json Encode(const Json& v) { return v; }
inline Json Encode(const std::string& v) { return models::ValidUtf8(v); }
template <class T>
Json Encode(const T& v)
  requires requires { models::ToJson(v); }
{
  return models::ToJson(v);
}
// An empty list travels as null.
template <class T>
Json Encode(const std::vector<T>& list) {
  if (list.empty()) return nullptr;
  Json out = Json::array();
  for (const auto& item : list) out.push_back(Encode(item));
  return out;
}

template <class R>
Result<Json> EncodeResult(R&& r) {
  using D = std::decay_t<R>;
  if constexpr (IsExpected<D>::value) {
    if (!r) return Fail(r.error());
    if constexpr (std::is_void_v<typename D::value_type>) {
      return Json(nullptr);
    } else {
      return Encode(*r);
    }
  } else {
    return Encode(r);
  }
}

}  // namespace detail

inline Error ArgumentError(const std::string& reason) {
  return Error("error parsing arguments: " + reason);
}

template <class R, class... Args>
Handler Bind(std::function<R(Args...)> fn) {
  return [fn = std::move(fn)](const Json& args) -> Result<Json> {
    if (!args.is_array() && !args.is_null())
      return Fail(ArgumentError("arguments must be a JSON array"));
    if (args.size() > sizeof...(Args))
      return Fail(ArgumentError("expected " + std::to_string(sizeof...(Args)) +
                                " arguments, got " + std::to_string(args.size())));
    std::tuple<std::decay_t<Args>...> values;
    Status decoded = Ok();
    [&]<size_t... I>(std::index_sequence<I...>) {
      ((decoded = decoded ? detail::DecodeArg(args, I, std::get<I>(values)) : decoded), ...);
    }(std::index_sequence_for<Args...>{});
    if (!decoded) return Fail(ArgumentError(decoded.error().message()));
    return detail::EncodeResult(std::apply(fn, std::move(values)));
  };
}

template <class F>
Handler Bind(F fn) {
  return Bind(std::function(std::move(fn)));
}

}  // namespace velto::app
