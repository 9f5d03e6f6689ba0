#pragma once

// Overloaded{...}: one visitor for std::visit built from several lambdas, one per alternative.
//
//   std::visit(Overloaded{[](const Text& t) { ... }, [](const ToolUse& u) { ... }}, event);

namespace corvella {

template <typename... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <typename... F>
Overloaded(F...) -> Overloaded<F...>;

} // namespace corvella
