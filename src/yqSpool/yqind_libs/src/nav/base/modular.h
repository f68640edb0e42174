#pragma once
// Index arithmetic on a ring of n slots (sectors of a circle, cells of a ring buffer).

namespace yqind_libs {

// The remainder of a divided by |n|, made non-negative; n = 0 gives a.
inline int modulo(int a, int n) {
    if (n == 0) return a;
    int const m = n < 0 ? -n : n;
    int const r = a % m;
    return r < 0 ? r + m : r;
}

// The circular distance of indices a and b among n: the smaller of modulo(a - b, n) and modulo(b - a, n).
inline int modular_dist(int a, int b, int n) {
    int const d1 = modulo(a - b, n), d2 = modulo(b - a, n);
    return d1 < d2 ? d1 : d2;
}

}  // namespace yqind_libs
