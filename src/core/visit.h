// Visits that name every alternative of a variant: an overload set of lambdas with one arm per
// alternative, or one arm per named group of them (`OneOf`). With no catch-all arm, an
// alternative added to the variant without an arm is a compile error, never a silent skip.
//
//   visit_cases(step, Arms{
//       [&](const steps::Send& s) { ... },
//       [&](const OneOf<steps::Delay, steps::Mark> auto&) { ... }});
#pragma once

#include <concepts>
#include <type_traits>
#include <utility>
#include <variant>

namespace kv {

template <class... F> struct Arms : F... { using F::operator()...; };
template <class... F> Arms(F...) -> Arms<F...>;

// An arm's parameter that takes exactly the listed alternatives.
template <class T, class... Cases>
concept OneOf = (std::same_as<std::remove_cvref_t<T>, Cases> || ...);

namespace detail {
struct NoCase {};
}  // namespace detail

// std::visit, refusing at compile time an overload set with a catch-all arm (one that would also
// take a type no variant holds), since such an arm would swallow a forgotten alternative.
template <class Variant, class Visitor> decltype(auto) visit_cases(Variant&& v, Visitor&& arms) {
  static_assert(!std::is_invocable_v<Visitor&, const detail::NoCase&>,
                "every alternative needs its own arm: no catch-all");
  return std::visit(std::forward<Visitor>(arms), std::forward<Variant>(v));
}

}  // namespace kv
