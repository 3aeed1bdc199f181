// The TOML reader, included through here alone so that every part of the program sees it built
// the same way: with its internal assertions off in every build, as in an optimised one. Some
// documents break preconditions the reader asserts (a date's "T" followed by no digit) while the
// code after the assertion still checks and reports a parse error; with the assertions on, a
// settings file that should be refused would end debug and sanitizer builds instead.
#pragma once

#define TOML_ASSERT(expr) static_assert(true)
#include <toml++/toml.h>
