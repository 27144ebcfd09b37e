// Record layouts: parsing (once per layout, cached), formatting of the fields, and the
// line-control rules of the two kinds of destination.
//
// A layout is parsed into a flat list of items with every repeat count expanded, so
// formatting one record is a single pass over that list. Parsed layouts are cached by the
// address and length of the layout text; a stored copy of the text guards against a
// different layout that happens to reuse an address (a temporary buffer).
#include "format/record.h"

#include <bit>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace kv {

namespace {

// Item kinds of a parsed layout.
enum : char {
  KINT = 'I',     // Iw
  KFIX = 'F',     // Fw.d
  KEXP = 'E',     // Ew.d
  KTEXT = 'A',    // Aw
  KTEXTALL = 'a', // A without a width
  KBLANK = 'X',   // nX
  KLIT = 'L',     // literal, repeated R times
  KSLASH = '/',   // end of line
  KDOLLAR = '$',  // next line ended without a line end
};

struct ITEM {
  char K;
  short W;    // field width, blank count, literal length
  short D;    // decimals (F), mantissa digits (E); for A without width: the fixed
              // columns that follow it on its line
  int R;      // literal repeat count
  int OFF;    // literal text: offset in CHARPOOL
};

struct ENTRY {
  const char* KEY;  // address of the layout text
  int LEN;          // its length; 0: slot unused
  int COPY;         // offset of the stored copy in CHARPOOL
  int FIRST, N;     // items ITEMPOOL[FIRST .. FIRST+N-1]
};

// Limits of the parser. A run uses fewer than a hundred distinct layouts; when a pool
// fills up the whole cache is emptied and refilled.
constexpr int SLOTS = 1024;             // cache slots, a power of two
constexpr int MAXITEMS = 1024;          // items of one expanded layout
constexpr int ITEMPOOLN = 16 * MAXITEMS;
constexpr int CHARPOOLN = 65536;
constexpr int MAXLAYOUT = 4096;         // characters of one layout text
constexpr int MAXCOUNT = 9999;          // largest repeat count, width or decimal count
constexpr int MAXDEC = 64;              // largest decimal count (F) or mantissa digits (E)
constexpr int MAXDEPTH = 8;             // nesting of groups

ENTRY CACHE[SLOTS];
int NUSED = 0;
ITEM ITEMPOOL[ITEMPOOLN];
int NITEMPOOL = 0;
char CHARPOOL[CHARPOOLN];
int NCHARPOOL = 0;

[[noreturn]] void BADLAYOUT(std::string_view L, int P, const char* WHAT) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::fprintf(stderr, "korvelin: malformed record layout %.*s\n", static_cast<int>(L.size()),
               L.data());
  std::fprintf(stderr, "korvelin: at character %d: %s\n", P + 1, WHAT);
  std::fflush(stderr);
  std::abort();
}

[[noreturn]] void BADVALUES(std::string_view L, const char* WHAT) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::fprintf(stderr, "korvelin: record layout %.*s: %s\n", static_cast<int>(L.size()),
               L.data(), WHAT);
  std::fflush(stderr);
  std::abort();
}

// Recursive-descent parser writing expanded items to the pools.
struct PARSER {
  std::string_view L;
  int P;
  bool FULL;   // a pool ran out: the caller empties the cache and parses again
};

bool isdig(char C) { return C >= '0' && C <= '9'; }

int number(PARSER& S) {
  int v = 0;
  while (S.P < static_cast<int>(S.L.size()) && isdig(S.L[S.P])) {
    v = 10 * v + (S.L[S.P] - '0');
    if (v > MAXCOUNT) BADLAYOUT(S.L, S.P, "number too large");
    ++S.P;
  }
  return v;
}

char peek(const PARSER& S) { return S.P < static_cast<int>(S.L.size()) ? S.L[S.P] : '\0'; }

bool additem(PARSER& S, const ITEM& IT, int START) {
  if (NITEMPOOL - START >= MAXITEMS) BADLAYOUT(S.L, S.P, "too many items after expansion");
  if (NITEMPOOL >= ITEMPOOLN) {
    S.FULL = true;
    return false;
  }
  ITEMPOOL[NITEMPOOL++] = IT;
  return true;
}

// Parses the items of a list up to and including its closing parenthesis.
void parselist(PARSER& S, int START, int DEPTH) {
  if (peek(S) == ')') {
    ++S.P;
    return;
  }
  for (;;) {
    const int at = S.P;
    int k = 0;
    if (isdig(peek(S))) {
      k = number(S);
      if (k == 0) BADLAYOUT(S.L, at, "a count must be at least 1");
    }
    const char c = peek(S);
    ITEM it{};
    switch (c) {
      case 'I':
      case 'F':
      case 'E':
      case 'A': {
        ++S.P;
        it.K = c;
        if (isdig(peek(S))) {
          it.W = static_cast<short>(number(S));
          if (it.W < 1 || it.W > LINEMAX) BADLAYOUT(S.L, at, "field width out of range");
        } else if (c == 'A') {
          it.K = KTEXTALL;
        } else {
          BADLAYOUT(S.L, S.P, "field width expected");
        }
        if (c == 'F' || c == 'E') {
          if (peek(S) != '.') BADLAYOUT(S.L, S.P, "'.' and a decimal count expected");
          ++S.P;
          if (!isdig(peek(S))) BADLAYOUT(S.L, S.P, "decimal count expected");
          const int d = number(S);
          if (d > MAXDEC) BADLAYOUT(S.L, at, "decimal count too large");
          if (c == 'E' && d < 1) BADLAYOUT(S.L, at, "an exponent field needs a mantissa digit");
          it.D = static_cast<short>(d);
        }
        const int reps = k == 0 ? 1 : k;
        for (int r = 0; r < reps; ++r)
          if (!additem(S, it, START)) return;
        break;
      }
      case 'X':
        if (k == 0) BADLAYOUT(S.L, at, "blank count expected before X");
        ++S.P;
        if (k > LINEMAX) BADLAYOUT(S.L, at, "too many blanks");
        it.K = KBLANK;
        it.W = static_cast<short>(k);
        if (!additem(S, it, START)) return;
        break;
      case '"': {
        ++S.P;
        it.K = KLIT;
        it.OFF = NCHARPOOL;
        int n = 0;
        for (;;) {
          if (S.P >= static_cast<int>(S.L.size())) BADLAYOUT(S.L, at, "unterminated literal");
          char ch = S.L[S.P++];
          if (ch == '"') {
            if (peek(S) != '"') break;
            ++S.P;   // a doubled quote stands for one
          }
          if (NCHARPOOL >= CHARPOOLN) {
            S.FULL = true;
            return;
          }
          CHARPOOL[NCHARPOOL++] = ch;
          ++n;
        }
        if (n == 0) BADLAYOUT(S.L, at, "empty literal");
        it.R = k == 0 ? 1 : k;
        if (static_cast<long>(n) * it.R > LINEMAX) BADLAYOUT(S.L, at, "literal longer than a line");
        it.W = static_cast<short>(n);
        if (!additem(S, it, START)) return;
        break;
      }
      case '(': {
        ++S.P;
        if (DEPTH >= MAXDEPTH) BADLAYOUT(S.L, at, "groups nested too deeply");
        const int first = NITEMPOOL;
        parselist(S, START, DEPTH + 1);
        if (S.FULL) return;
        const int n = NITEMPOOL - first;
        const int reps = k == 0 ? 1 : k;
        for (int r = 1; r < reps; ++r)
          for (int i = 0; i < n; ++i)
            if (!additem(S, ITEMPOOL[first + i], START)) return;
        break;
      }
      case '/':
      case '$':
        if (k != 0) BADLAYOUT(S.L, at, "no count allowed before '/' or '$'");
        ++S.P;
        it.K = c;
        if (!additem(S, it, START)) return;
        break;
      default:
        BADLAYOUT(S.L, S.P, "item expected");
    }
    const char sep = peek(S);
    ++S.P;
    if (sep == ')') return;
    if (sep != ',') BADLAYOUT(S.L, S.P - 1, "',' or ')' expected");
  }
}

// Parses L into the pools. Returns false when a pool ran out.
bool parse(std::string_view L, ENTRY& E) {
  if (static_cast<int>(L.size()) > MAXLAYOUT) BADLAYOUT(L, 0, "layout too long");
  if (NCHARPOOL + static_cast<int>(L.size()) > CHARPOOLN) return false;
  const int copy = NCHARPOOL;
  std::memcpy(CHARPOOL + NCHARPOOL, L.data(), L.size());
  NCHARPOOL += static_cast<int>(L.size());

  PARSER s{L, 0, false};
  if (peek(s) != '(') BADLAYOUT(L, 0, "'(' expected");
  ++s.P;
  const int first = NITEMPOOL;
  parselist(s, first, 1);
  if (s.FULL) return false;
  if (s.P != static_cast<int>(L.size())) BADLAYOUT(L, s.P, "text after the closing ')'");

  // Line checks: at most LINESMAX lines, fixed columns of a line within LINEMAX. A
  // text field without a width learns how many fixed columns follow it on its line.
  int lines = 1, cols = 0, lastall = -1;
  for (int i = first; i <= NITEMPOOL; ++i) {
    const bool end = i == NITEMPOOL || ITEMPOOL[i].K == KSLASH;
    if (end) {
      if (cols > LINEMAX) BADLAYOUT(L, 0, "a line is longer than LINEMAX columns");
      if (lastall >= 0) ITEMPOOL[lastall].D = static_cast<short>(cols - ITEMPOOL[lastall].W);
      if (i == NITEMPOOL) break;
      if (++lines > LINESMAX) BADLAYOUT(L, 0, "more than LINESMAX lines");
      cols = 0;
      lastall = -1;
      continue;
    }
    const ITEM& it = ITEMPOOL[i];
    switch (it.K) {
      case KLIT: cols += it.W * it.R; break;
      case KTEXTALL:
        if (lastall >= 0) BADLAYOUT(L, 0, "two text fields without width on one line");
        lastall = i;
        ITEMPOOL[i].W = static_cast<short>(cols);   // columns before it, for the moment
        break;
      case KDOLLAR: break;
      default: cols += it.W; break;
    }
  }
  for (int i = first; i < NITEMPOOL; ++i)
    if (ITEMPOOL[i].K == KTEXTALL) ITEMPOOL[i].W = 0;

  E.KEY = L.data();
  E.LEN = static_cast<int>(L.size());
  E.COPY = copy;
  E.FIRST = first;
  E.N = NITEMPOOL - first;
  return true;
}

void clearcache() {
  for (ENTRY& e : CACHE) e = ENTRY{};
  NUSED = 0;
  NITEMPOOL = 0;
  NCHARPOOL = 0;
}

const ENTRY& lookup(std::string_view L) {
  const auto a = reinterpret_cast<std::uintptr_t>(L.data());
  unsigned h = static_cast<unsigned>((a >> 3) ^ (a >> 13) ^ L.size()) & (SLOTS - 1);
  for (;;) {
    const ENTRY& e = CACHE[h];
    if (e.LEN == 0) break;
    if (e.KEY == L.data() && e.LEN == static_cast<int>(L.size()) &&
        std::memcmp(CHARPOOL + e.COPY, L.data(), L.size()) == 0)
      return e;
    h = (h + 1) & (SLOTS - 1);
  }
  // Not cached: parse it into slot h, keeping the table at most half full.
  if (NUSED >= SLOTS / 2) {
    clearcache();
    return lookup(L);
  }
  ENTRY e{};
  if (!parse(L, e)) {
    clearcache();
    if (!parse(L, e)) BADLAYOUT(L, 0, "layout too large for the layout cache");
    return lookup(L);
  }
  CACHE[h] = e;
  ++NUSED;
  return CACHE[h];
}

void stars(char* P, int W) { std::memset(P, '*', static_cast<std::size_t>(W)); }

// Iw: digits and a leading '-' for negative values, right-aligned.
void putint(char* P, int W, int X) {
  char buf[12];
  unsigned u = X < 0 ? 0u - static_cast<unsigned>(X) : static_cast<unsigned>(X);
  int nd = 0;
  do {
    buf[nd++] = static_cast<char>('0' + u % 10u);
    u /= 10u;
  } while (u != 0u);
  const int need = nd + (X < 0 ? 1 : 0);
  if (need > W) return stars(P, W);
  int p = W - need;
  std::memset(P, ' ', static_cast<std::size_t>(p));
  if (X < 0) P[p++] = '-';
  while (nd > 0) P[p++] = buf[--nd];
}

constexpr std::uint64_t POW10[20] = {1u,
                                     10u,
                                     100u,
                                     1000u,
                                     10000u,
                                     100000u,
                                     1000000u,
                                     10000000u,
                                     100000000u,
                                     1000000000u,
                                     10000000000u,
                                     100000000000u,
                                     1000000000000u,
                                     10000000000000u,
                                     100000000000000u,
                                     1000000000000000u,
                                     10000000000000000u,
                                     100000000000000000u,
                                     1000000000000000000u,
                                     10000000000000000000u};

// A finite float is exactly M * 2^E with an integer M below 2^24.
void split(float X, std::uint64_t& M, int& E, bool& NEG) {
  std::uint32_t bits;
  std::memcpy(&bits, &X, sizeof bits);
  M = bits & 0x7fffffu;
  const int be = static_cast<int>((bits >> 23) & 0xffu);
  E = -149;
  if (be != 0) {
    M |= 0x800000u;
    E = be - 150;
  }
  NEG = (bits >> 31) != 0u;
}

// Q = M * 2^E * 10^P rounded to an integer, to nearest with exact ties to even, done as
// one exact integer fraction. False when that fraction does not fit in 64 bits; the
// callers then use std::to_chars, which is exact as well but several times slower.
bool scaled(std::uint64_t M, int E, int P, std::uint64_t& Q) {
  constexpr std::uint64_t TOP = ~std::uint64_t{0};
  std::uint64_t num = M, den = 1;
  if (P >= 0) {
    if (P > 19 || num > TOP / POW10[P]) return false;
    num *= POW10[P];
  } else {
    if (-P > 19) return false;
    den = POW10[-P];
  }
  if (E >= 0) {
    if (E > 63 || num > (TOP >> E)) return false;
    num <<= E;
  } else if (den == 1) {
    const int sh = -E;
    if (sh >= 64) {   // below half a unit when num < 2^63
      if (num >> 63 != 0u) return false;
      Q = 0;
      return true;
    }
    Q = num >> sh;
    const std::uint64_t rem = num & ((std::uint64_t{1} << sh) - 1u);
    const std::uint64_t half = std::uint64_t{1} << (sh - 1);
    if (rem > half || (rem == half && (Q & 1u) != 0u)) ++Q;
    return true;
  } else {
    if (-E > 62 || den > ((TOP >> 2) >> -E)) return false;
    den <<= -E;
  }
  Q = num / den;
  const std::uint64_t rem2 = 2u * (num % den);
  if (rem2 > den || (rem2 == den && (Q & 1u) != 0u)) ++Q;
  return true;
}

// Writes the decimal digits of U, exactly N of them (leading zeros) when N > 0, else as
// many as it has. Returns the end.
char* digits(char* P, std::uint64_t U, int N) {
  char tmp[24];
  int nt = 0;
  do {
    tmp[nt++] = static_cast<char>('0' + U % 10u);
    U /= 10u;
  } while (U != 0u);
  while (nt < N) tmp[nt++] = '0';
  while (nt > 0) *P++ = tmp[--nt];
  return P;
}

// The text std::to_chars gives for X in fixed form with D decimals ("-0.500", "12.",
// without the point for D = 0), or nullptr outside the integer fast path.
char* fixdigits(char* B, int D, float X) {
  std::uint64_t m, q;
  int e;
  bool neg;
  split(X, m, e, neg);
  if (D > 19 || !scaled(m, e, D, q)) return nullptr;
  char* p = B;
  if (neg) *p++ = '-';
  p = digits(p, q / POW10[D], 0);
  if (D > 0) {
    *p++ = '.';
    p = digits(p, q % POW10[D], D);
  }
  return p;
}

// The D significant digits of X != 0, correctly rounded, and the exponent K of the
// mantissa form 0.d1d2..dd * 10^K, or false outside the integer fast path. K starts
// from an estimate by the binary exponent and moves until the rounded digits number D;
// a value that rounds up to 10^D at exponent K rounds to 10^(D-1) at K+1, so the
// carry into the exponent needs no separate case.
bool expdigits(float X, int D, char* DIG, int& K) {
  if (D > 18) return false;
  std::uint64_t m, q = 0;
  int e;
  bool neg;
  split(X, m, e, neg);
  const int b = e + std::bit_width(m) - 1;   // floor(log2 |X|)
  // floor(b * log10(2)) + 1, within one of floor(log10 |X|) + 1
  int k = (b >= 0 ? b * 30103 / 100000 : -((-b * 30103 + 99999) / 100000)) + 1;
  for (int tries = 0;; ++tries) {
    if (tries == 4 || !scaled(m, e, D - k, q)) return false;
    if (q >= POW10[D])
      ++k;
    else if (q < POW10[D - 1])
      --k;
    else
      break;
  }
  digits(DIG, q, D);
  K = k;
  return true;
}

// Fw.d: correctly rounded fixed-point digits of the exact value (ties to even), no
// sign when every printed digit is zero, the "0" before the point dropped only when the
// field is exactly one column too narrow for it.
void putfix(char* P, int W, int D, float X) {
  if (!std::isfinite(X)) return stars(P, W);
  // Up to 9 decimals, where the exact integer fraction fits: the digits are written
  // straight into the field from the right, by the same rules as below.
  std::uint64_t m, q;
  int e;
  bool neg;
  split(X, m, e, neg);
  if (D <= 9 && scaled(m, e, D, q) && q < POW10[19]) {
    std::uint64_t ip = q / POW10[D], fp = q % POW10[D];
    neg = neg && q != 0u;   // no sign when every printed digit is zero
    int nint = 1;
    while (nint < 19 && ip >= POW10[nint]) ++nint;
    int need = (neg ? 1 : 0) + nint + 1 + D;
    bool lead = true;
    if (need > W) {
      if (ip != 0u || need - 1 != W) return stars(P, W);
      lead = false;   // "0" before the point dropped when just one column short
      need = W;
    }
    char* p = P + W;
    for (int k = 0; k < D; ++k) {
      *--p = static_cast<char>('0' + fp % 10u);
      fp /= 10u;
    }
    *--p = '.';
    if (lead) {
      do {
        *--p = static_cast<char>('0' + ip % 10u);
        ip /= 10u;
      } while (ip != 0u);
    }
    if (neg) *--p = '-';
    std::memset(P, ' ', static_cast<std::size_t>(p - P));
    return;
  }
  char buf[48 + MAXDEC];   // sign, 39 integer digits of the largest float, point, decimals
  char* end = fixdigits(buf, D, X);
  if (end == nullptr)
    end = std::to_chars(buf, buf + sizeof buf, X, std::chars_format::fixed, D).ptr;
  const char* s = buf;
  neg = false;
  if (*s == '-') {
    neg = true;
    ++s;
  }
  const char* point = end;
  bool zero = true;
  for (const char* q = s; q < end; ++q) {
    if (*q == '.')
      point = q;
    else if (*q != '0')
      zero = false;
  }
  if (zero) neg = false;
  int nint = static_cast<int>(point - s);
  const int nfrac = D;   // digits after the point
  const char* frac = point < end ? point + 1 : end;
  int need = (neg ? 1 : 0) + nint + 1 + nfrac;
  if (need > W) {
    if (nint == 1 && s[0] == '0' && need - 1 == W) {
      nint = 0;
      need = W;
    } else {
      return stars(P, W);
    }
  }
  int p = W - need;
  std::memset(P, ' ', static_cast<std::size_t>(p));
  if (neg) P[p++] = '-';
  std::memcpy(P + p, s, static_cast<std::size_t>(nint));
  p += nint;
  P[p++] = '.';
  std::memcpy(P + p, frac, static_cast<std::size_t>(nfrac));
}

// The same as expdigits through std::to_chars: "[-]d.ddde[+-]xx" gives the digits and
// the exponent xx + 1 of the mantissa form.
void expchars(float X, int D, char* DIG, int& K) {
  char buf[MAXDEC + 16];
  const auto r = std::to_chars(buf, buf + sizeof buf, X, std::chars_format::scientific, D - 1);
  const char* s = buf + (buf[0] == '-' ? 1 : 0);
  DIG[0] = *s++;
  if (D > 1) {
    ++s;   // the point
    std::memcpy(DIG + 1, s, static_cast<std::size_t>(D - 1));
    s += D - 1;
  }
  ++s;     // 'e'
  const bool eneg = *s++ == '-';
  int x10 = 0;
  while (s < r.ptr) x10 = 10 * x10 + (*s++ - '0');
  K = (eneg ? -x10 : x10) + 1;
}

// Ew.d: mantissa 0.d1d2..dd (d1 not zero unless the value is zero), correctly rounded,
// then "E", the exponent sign and two digits (three digits without the "E" beyond 99).
void putexp(char* P, int W, int D, float X) {
  if (!std::isfinite(X)) return stars(P, W);
  char dig[MAXDEC + 2];
  int e = 0;
  bool neg = false;
  if (X == 0.0f) {
    std::memset(dig, '0', static_cast<std::size_t>(D));
  } else {
    neg = std::signbit(X);
    if (!expdigits(X, D, dig, e)) expchars(X, D, dig, e);
  }
  int need = (neg ? 1 : 0) + 2 + D + 4;
  bool lead = true;
  if (need > W) {
    if (need - 1 != W) return stars(P, W);
    lead = false;
    need = W;
  }
  int p = W - need;
  std::memset(P, ' ', static_cast<std::size_t>(p));
  if (neg) P[p++] = '-';
  if (lead) P[p++] = '0';
  P[p++] = '.';
  std::memcpy(P + p, dig, static_cast<std::size_t>(D));
  p += D;
  const int ea = e < 0 ? -e : e;
  if (ea <= 99) {
    P[p++] = 'E';
    P[p++] = e < 0 ? '-' : '+';
    P[p++] = static_cast<char>('0' + ea / 10);
    P[p++] = static_cast<char>('0' + ea % 10);
  } else {
    P[p++] = e < 0 ? '-' : '+';
    P[p++] = static_cast<char>('0' + ea / 100);
    P[p++] = static_cast<char>('0' + ea / 10 % 10);
    P[p++] = static_cast<char>('0' + ea % 10);
  }
}

// Aw: shorter texts right-aligned after blanks, longer ones cut to their first W characters.
void puttext(char* P, int W, std::string_view A) {
  const int n = static_cast<int>(A.size());
  if (n >= W) {
    std::memcpy(P, A.data(), static_cast<std::size_t>(W));
  } else {
    std::memset(P, ' ', static_cast<std::size_t>(W - n));
    std::memcpy(P + (W - n), A.data(), static_cast<std::size_t>(n));
  }
}

void needkind(std::string_view L, const VALUE& V, char K) {
  if (V.K != K) {
    BADVALUES(L, K == 'I'   ? "an integer field was given a value that is not an integer"
                 : K == 'R' ? "a real field was given a value that is not a real"
                            : "a text field was given a value that is not a text");
  }
}

// Appends the output of one line to B: the line control of a window or the line end of
// a file.
int putline(const DEST& D, const char* T, int LEN, bool NOEND, char* B) {
  int n = 0;
  if (D.KIND == DEST::FILEDEST) {
    std::memcpy(B, T, static_cast<std::size_t>(LEN));
    n = LEN;
    if (!NOEND) {
      B[n++] = '\r';
      B[n++] = '\n';
    }
    return n;
  }
  if (LEN > 0) {
    if (T[0] == '0') B[n++] = '\n';
    std::memcpy(B + n, T + 1, static_cast<std::size_t>(LEN - 1));
    n += LEN - 1;
  }
  if (!NOEND) B[n++] = '\n';
  return n;
}

void emit(DEST& D, const char* B, int N) {
  if (D.FP == nullptr || N == 0) return;
  if (std::fwrite(B, 1, static_cast<std::size_t>(N), D.FP) != static_cast<std::size_t>(N)) {
    if (!D.FAILED) D.ERRNO = errno;
    D.FAILED = true;
  }
}

}  // namespace

void FMTREC(std::string_view LAYOUT, const VALUE* V, int NV, LINES& OUT) {
  const ENTRY& e = lookup(LAYOUT);
  const ITEM* it = ITEMPOOL + e.FIRST;
  const ITEM* const itend = it + e.N;
  int n = 0;          // current line
  char* t = OUT.T[0];
  int len = 0;        // its length
  int keep = 0;       // its length without the blank columns at its end
  bool dollar = false;
  int iv = 0;
  for (; it < itend; ++it) {
    switch (it->K) {
      case KBLANK:
        std::memset(t + len, ' ', static_cast<std::size_t>(it->W));
        len += it->W;
        continue;
      case KLIT:
        if (it->W == 1) {   // k"c"
          std::memset(t + len, CHARPOOL[it->OFF], static_cast<std::size_t>(it->R));
          len += it->R;
        } else {
          for (int r = 0; r < it->R; ++r) {
            std::memcpy(t + len, CHARPOOL + it->OFF, static_cast<std::size_t>(it->W));
            len += it->W;
          }
        }
        keep = len;
        continue;
      case KSLASH:
        OUT.LEN[n] = len;
        OUT.NOEND[n] = dollar;
        dollar = false;
        t = OUT.T[++n];
        len = keep = 0;
        continue;
      case KDOLLAR:
        dollar = true;
        continue;
      default:
        break;
    }
    // A value field: processing stops here when the values are used up.
    if (iv >= NV) break;
    const VALUE& v = V[iv++];
    switch (it->K) {
      case KINT:
        needkind(LAYOUT, v, 'I');
        putint(t + len, it->W, v.I);
        len += it->W;
        break;
      case KFIX:
        needkind(LAYOUT, v, 'R');
        putfix(t + len, it->W, it->D, v.R);
        len += it->W;
        break;
      case KEXP:
        needkind(LAYOUT, v, 'R');
        putexp(t + len, it->W, it->D, v.R);
        len += it->W;
        break;
      case KTEXT:
        needkind(LAYOUT, v, 'A');
        puttext(t + len, it->W, v.A);
        len += it->W;
        break;
      default: {   // KTEXTALL
        needkind(LAYOUT, v, 'A');
        const int room = LINEMAX - len - it->D;
        const int w = static_cast<int>(v.A.size()) < room ? static_cast<int>(v.A.size()) : room;
        std::memcpy(t + len, v.A.data(), static_cast<std::size_t>(w));
        len += w;
        break;
      }
    }
    keep = len;
  }
  if (it < itend) {
    // Stopped for want of a value: blank columns just before the stop are not written,
    // nothing follows them.
    len = keep;
  } else if (iv < NV) {
    BADVALUES(LAYOUT, "more values than value fields");
  }
  OUT.LEN[n] = len;
  OUT.NOEND[n] = dollar;
  OUT.N = n + 1;
}

void PUTREC(DEST& D, const LINES& L) {
  if (D.FP == nullptr) return;
  char b[LINESMAX * (LINEMAX + 2)];
  int n = 0;
  for (int i = 0; i < L.N; ++i) n += putline(D, L.T[i], L.LEN[i], L.NOEND[i], b + n);
  emit(D, b, n);
}

void PUTBYTES(DEST& D, const char* B, int N) { emit(D, B, N); }

void FIXFIELD(char* P, int W, int D, float X) { putfix(P, W, D, X); }

void PUTTEXT(DEST& D, std::string_view TEXT) {
  if (D.FP == nullptr) return;
  char t[LINEMAX];
  t[0] = ' ';
  const int n = static_cast<int>(TEXT.size()) < LINEMAX - 1 ? static_cast<int>(TEXT.size())
                                                            : LINEMAX - 1;
  std::memcpy(t + 1, TEXT.data(), static_cast<std::size_t>(n));
  char b[LINEMAX + 2];
  emit(D, b, putline(D, t, n + 1, false, b));
}

}  // namespace kv
