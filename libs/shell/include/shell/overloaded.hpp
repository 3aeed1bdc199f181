#pragma once
// One visitor out of several lambdas, for std::visit over a variant of alternatives.

namespace shell {

template <typename... F>
struct Overloaded : F... {
    using F::operator()...;
};

}  // namespace shell
