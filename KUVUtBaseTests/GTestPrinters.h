// SPDX-License-Identifier: MIT
// Kept so that existing includes go on working; the helpers now live in GTestHelpers.h.
#include "GTestHelpers.h" // IWYU pragma: export
