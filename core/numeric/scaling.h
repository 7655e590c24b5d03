// Scaling formulas: the affine map from the raw value X read from the PLC to the engineering
// value shown to the operator ("X/10", "y = 2*X + 3", "Y=(X-32)*5/9").
#pragma once

#include <cstddef>
#include <string_view>

#include "core/base/error.h"

namespace numeric {

// Errors of ParseScaling; a constant out of the double range fails with json's range error.
inline constexpr char kInvalidFormula[] = "invalid scaling formula";
inline constexpr char kNoInverse[] = "scaling requires one finite inverse";
inline constexpr char kNonFinite[] = "nonfinite scaling";
inline constexpr char kDivideByConstant[] = "divide only by nonzero constant";
inline constexpr char kNonlinear[] = "nonlinear scaling";
inline constexpr char kTooComplex[] = "scaling too complex";
inline constexpr char kUnclosedParenthesis[] = "unclosed scaling parenthesis";
inline constexpr char kUnsupported[] = "scaling accepts X, constants and + - * / only";

// Longest formula in bytes, after the "Y =" prefix and surrounding white space are taken off.
inline constexpr size_t kMaxFormulaBytes = 512;
// Most numbers, X terms and signs one formula may hold.
inline constexpr int kMaxPrimaries = 64;
// Most formulas the process keeps parsed.
inline constexpr size_t kCacheEntries = 2048;

// value = Scale * X + Offset.
struct Affine {
  double Scale = 1;   // "scale": never zero, with a finite inverse
  double Offset = 0;  // "offset"
};

// Reads an affine formula in X: numbers, X (or x), + - * /, parentheses and blanks, with an
// optional leading "Y =" (or "y ="). Results are kept in a process-wide cache of kCacheEntries
// formulas, keyed by the text exactly as given, and each thread keeps the few it read last in
// front of it; failures are never kept.
base::Result<Affine> ParseScaling(std::string_view text);

// Package-private, for tests: how many times ParseScaling has looked a text up in its cache.
size_t ScalingCacheLookups();

}  // namespace numeric
