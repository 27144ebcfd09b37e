// The fill of the segment model's matrix, row by row on the core's pool of threads, and its
// solution: Eigen's LU for small systems (no threads, no global state); for large ones a
// blocked factorisation on the pool with OpenBLAS's kernels, L D L^T where the matrix is
// symmetric (no networks) and safe to factor without pivoting, else LU.
//
// Entry (m, n) is the sum, over the pieces of basis m on segments T and of basis n on
// segments S, of the half-basis reactions of T and S, minus those with S's image over a
// perfect ground. Each pair of segments is computed in one canonical role (the segment that
// sorts first by its geometry is the test segment, both oriented from their lower end), so
// the matrix is symmetric to the last bit and does not depend on the order of the wires.
#include "segments/model.h"

#include <Eigen/Dense>
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "core/cexp.h"
#include "core/isa.h"
#include "core/pool.h"

// BLAS and LAPACK through their Fortran interfaces, from OpenBLAS's threaded build (linked
// statically; it guards its work buffers, so the pool's threads may call it at once, and each
// call runs on its caller's thread: see factor). The trailing lengths are those of the
// character arguments.
extern "C" {
void openblas_set_num_threads(int N);
void zgetrf_(const int* M, const int* N, void* A, const int* LDA, int* PIV, int* INFO);
void zlaswp_(const int* N, void* A, const int* LDA, const int* K1, const int* K2, const int* PIV,
             const int* INCX);
void zgetrs_(const char* TR, const int* N, const int* NRHS, const void* A, const int* LDA,
             const int* PIV, void* B, const int* LDB, int* INFO, std::size_t);
void zgecon_(const char* NORM, const int* N, const void* A, const int* LDA, const double* ANORM,
             double* RCOND, void* WORK, double* RWORK, int* INFO, std::size_t);
void zgemm_(const char* TA, const char* TB, const int* M, const int* N, const int* K,
            const void* ALPHA, const void* A, const int* LDA, const void* B, const int* LDB,
            const void* BETA, void* C, const int* LDC, std::size_t, std::size_t);
void zgemv_(const char* TA, const int* M, const int* N, const void* ALPHA, const void* A,
            const int* LDA, const void* X, const int* INCX, const void* BETA, void* Y,
            const int* INCY, std::size_t);
void ztrsv_(const char* UPLO, const char* TA, const char* DIAG, const int* N, const void* A,
            const int* LDA, void* X, const int* INCX, std::size_t, std::size_t, std::size_t);
void zlacn2_(const int* N, void* V, void* X, double* EST, int* KASE, int* ISAVE);
void zsyrk_(const char* UPLO, const char* TR, const int* N, const int* K, const void* ALPHA, const void* A,
            const int* LDA, const void* BETA, void* C, const int* LDC, std::size_t, std::size_t);
void ztrsm_(const char* SIDE, const char* UPLO, const char* TA, const char* DIAG, const int* M,
            const int* N, const void* ALPHA, const void* A, const int* LDA, void* B,
            const int* LDB, std::size_t, std::size_t, std::size_t, std::size_t);
}

namespace kvseg {
namespace {

// Large tables that the pool's threads write first: where the system allows it, in
// transparent huge pages (Linux's madvise; elsewhere, or if refused, ordinary pages), so that
// the threads' first writes do not queue on the lock of the page table of every 4 KB page
// (the general 60-dipole array: a fifth of the process's time on 15 threads).
constexpr std::size_t HUGE_PAGE = std::size_t(2) << 20;

void advise_huge(void* P, std::size_t BYTES) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  const std::uintptr_t a = (reinterpret_cast<std::uintptr_t>(P) + 4095) & ~std::uintptr_t(4095);
  const std::uintptr_t e = (reinterpret_cast<std::uintptr_t>(P) + BYTES) & ~std::uintptr_t(4095);
  if (e > a && e - a >= HUGE_PAGE) madvise(reinterpret_cast<void*>(a), e - a, MADV_HUGEPAGE);
#else
  (void)P;
  (void)BYTES;
#endif
}

// Uninitialised doubles for a table, on huge-page boundaries where they pay.
class Table {
 public:
  Table() = default;
  Table(const Table&) = delete;
  Table& operator=(const Table&) = delete;
  ~Table() { release(); }
  double* get(std::size_t N) {
    release();
    const std::size_t bytes = std::max<std::size_t>(N, 1) * sizeof(double);
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    if (bytes >= HUGE_PAGE) {
      void* m = mmap(nullptr, bytes + HUGE_PAGE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (m != MAP_FAILED) {
        map_ = m;
        len_ = bytes + HUGE_PAGE;
        const std::uintptr_t a = (reinterpret_cast<std::uintptr_t>(m) + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
        advise_huge(reinterpret_cast<void*>(a), bytes);
        return reinterpret_cast<double*>(a);
      }
    }
#endif
    heap_.reset(new double[bytes / sizeof(double)]);
    return heap_.get();
  }

 private:
  void release() {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    if (map_) munmap(map_, len_);
#endif
    map_ = nullptr;
    heap_.reset();
  }
  void* map_ = nullptr;
  std::size_t len_ = 0;
  std::unique_ptr<double[]> heap_;
};

// A segment as the kernel sees it: from its lower end point to its upper one.
struct Canon {
  Segment g;
  Segment img;   // its image in the plane z = 0
  bool flip;
};

bool key_less(const Canon& a, const Canon& b) {
  if (!(a.g.p1 == b.g.p1)) return a.g.p1 < b.g.p1;
  if (!(a.g.p2 == b.g.p2)) return a.g.p2 < b.g.p2;
  return a.g.radius < b.g.radius;
}

V3 mirror(const V3& v) { return {v.x, v.y, -v.z}; }

std::vector<Canon> canon(const Structure& st) {
  std::vector<Canon> c(st.segs.size());
  for (std::size_t i = 0; i < st.segs.size(); ++i) {
    const Segment& s = st.segs[i];
    const bool f = s.p2 < s.p1;
    c[i].flip = f;
    c[i].g = f ? make_segment(s.p2, s.p1, s.radius) : s;
    c[i].img = make_segment(mirror(c[i].g.p1), mirror(c[i].g.p2), s.radius);
  }
  return c;
}

// The reaction of test segment T with source segment S. The reduced kernel takes the field
// on T's surface: the squared distance from S's axis increased by T's radius squared, the
// same for every source, so that the point charges of two source halves meeting at a
// junction cancel there whatever their radii. Where the radii differ the two one-sided
// forms differ; their mean keeps the matrix symmetric.
void pair_reaction(const Segment& T, const Segment& S, cd B[2][2]) {
  const double at2 = T.radius * T.radius;
  reaction(T, S, at2, B);
  if (S.radius == T.radius) return;
  cd Bt[2][2];
  reaction(S, T, S.radius * S.radius, Bt);
  for (int a = 0; a < 2; ++a)
    for (int b = 0; b < 2; ++b) B[a][b] = 0.5 * (B[a][b] + Bt[b][a]);
}

void sym(cd B[2][2]) {
  const cd o = 0.5 * (B[0][1] + B[1][0]);
  B[0][1] = B[1][0] = o;
}

// Block of test segment i against source segment j, in their own orientations.
void block(const std::vector<Canon>& C, bool ground, int i, int j, cd out[2][2]) {
  const Canon &T = C[i], &S = C[j];
  const double a2 = T.g.radius * T.g.radius;
  cd B[2][2], I[2][2] = {{0.0, 0.0}, {0.0, 0.0}};
  if (i == j) {
    reaction(T.g, T.g, a2, B);
    sym(B);
    if (ground) {
      reaction(T.g, T.img, a2, I);
      sym(I);
    }
  } else if (!key_less(S, T)) {
    pair_reaction(T.g, S.g, B);
    if (ground) pair_reaction(T.g, S.img, I);
  } else {
    cd Bt[2][2], It[2][2] = {{0.0, 0.0}, {0.0, 0.0}};
    pair_reaction(S.g, T.g, Bt);
    if (ground) pair_reaction(S.g, T.img, It);
    for (int a = 0; a < 2; ++a)
      for (int b = 0; b < 2; ++b) {
        B[a][b] = Bt[b][a];
        I[a][b] = It[b][a];
      }
  }
  // Back to the segments' own orientations: a flipped segment swaps its halves and reverses
  // its current.
  const double sg = (T.flip ? -1.0 : 1.0) * (S.flip ? -1.0 : 1.0);
  for (int a = 0; a < 2; ++a)
    for (int b = 0; b < 2; ++b)
      out[a][b] = sg * (B[T.flip ? 1 - a : a][S.flip ? 1 - b : b] -
                        I[T.flip ? 1 - a : a][S.flip ? 1 - b : b]);
}

// integral over a segment of f_a f_b
void overlap(double L, double O[2][2]) {
  const double kL = K0 * L, s = std::sin(kL), c = std::cos(kL);
  const double same = (0.5 * L - std::sin(2.0 * kL) / (4.0 * K0)) / (s * s);
  const double cross = (s / (2.0 * K0) - 0.5 * L * c) / (s * s);
  O[0][0] = O[1][1] = same;
  O[0][1] = O[1][0] = cross;
}

struct Fill {
  const Problem& P;
  std::vector<Canon> C;
  int n, ns;
  cd* Z;   // column-major n x n; column m is row m (symmetric)
  int chunk;
  // Every block of the segment pairs is kept when they fit (raw below, each pair of ranks
  // i <= j once, row by row): each pair is then computed once; else each test segment's
  // blocks are computed for the rows that need them.
  std::vector<int> rank;   // of every segment in order
  // The lowest basis that each segment's currents belong to: column m keeps only the
  // entries of the bases up to m (the rest is copied from the other triangle), so that the
  // segments whose bases all lie beyond m are left out of it.
  std::vector<int> first;
  bool multi = false;   // a half-basis current in more than one basis (a junction of three)
  std::size_t offset(int i) const {
    return static_cast<std::size_t>(i) * ns - static_cast<std::size_t>(i) * (i - 1) / 2;
  }

  // Segments in the order of their canonical keys: in row i the segment order[i] is the
  // test segment of every pair with the segments after it.
  std::vector<int> order;

  // Pairs of the same relative geometry have the same block: the parallel dipoles of a grid,
  // the equally cut elements of a Yagi. A pair's key is the shape of its test segment (the
  // vector from its lower end to its upper one, its radius and, over a ground, the height of
  // its lower end), the shape of its source segment and the vector between their lower
  // ends, as their coordinates give them. The first pair of a key in the order of the
  // kept blocks (row by row, each row from its test segment on) is computed; the others
  // take its block. The choice does not depend on the threads, so neither do the bits.
  std::vector<int> shape;     // of every segment
  std::vector<int> base;      // the first block id of each test shape, and the total
  // Both left uninitialised: the keys write every pair's entries, on the pool's threads,
  // which are then the first to touch their pages (in huge pages: many threads faulting in
  // 4 KB pages at once queue on the system's locks).
  Table pair_mem;
  int* id = nullptr;       // per kept pair: its block among those of its test shape
  char* own = nullptr;     // per kept pair: the first of its key, computed
  // Per block id: B - I in the canonical orientations. Left uninitialised (every block is
  // written by the pair that owns it before any is read): zeroing tens of megabytes on one
  // thread cost more than a tenth of the fill.
  Table raw_mem;
  cd* raw = nullptr;

  struct Key {
    int shape;
    double x, y, z;
    bool operator==(const Key& o) const { return shape == o.shape && x == o.x && y == o.y && z == o.z; }
  };
  std::vector<V3> low;        // per rank: the lower end of its segment
  std::vector<int> rshape;    // per rank: the shape of its segment
  Key key(int i, int j) const {
    const V3& a = low[static_cast<std::size_t>(i)];
    const V3& b = low[static_cast<std::size_t>(j)];
    // + 0.0: a difference of -0 is the same place as one of +0
    return {rshape[static_cast<std::size_t>(j)], b.x - a.x + 0.0, b.y - a.y + 0.0, b.z - a.z + 0.0};
  }
  // The table's place of a key (the keys' numbers follow their first pairs, whatever the
  // hash): the coordinates' bits times odd constants side by side, then one round of
  // splitmix64's finaliser, which brings the high bits down to the low ones that pick the
  // slot. (A finaliser round per coordinate, one after the other, was a third of the keys'
  // time.)
  static std::uint64_t hash(const Key& k) {
    std::uint64_t x, y, z;
    std::memcpy(&x, &k.x, sizeof x);
    std::memcpy(&y, &k.y, sizeof y);
    std::memcpy(&z, &k.z, sizeof z);
    std::uint64_t h = (static_cast<std::uint64_t>(k.shape) * 0x9E3779B97F4A7C15ull) ^ (x * 0xC2B2AE3D27D4EB4Full) ^
                      (y * 0x165667B19E3779F9ull) ^ (z * 0xD6E8FEB86659FD93ull);
    h ^= h >> 30;
    h *= 0xBF58476D1CE4E5B9ull;
    h ^= h >> 27;
    h *= 0x94D049BB133111EBull;
    h ^= h >> 31;
    return h;
  }

  // The shapes of the segments, numbered in the order of the ranks.
  void shapes() {
    struct Sh {
      V3 d;
      double r, z;
      int rank;
    };
    std::vector<Sh> v(static_cast<std::size_t>(ns));
    for (int r = 0; r < ns; ++r) {
      const Segment& g = C[static_cast<std::size_t>(order[static_cast<std::size_t>(r)])].g;
      v[static_cast<std::size_t>(r)] = {{g.p2.x - g.p1.x + 0.0, g.p2.y - g.p1.y + 0.0, g.p2.z - g.p1.z + 0.0},
                                        g.radius, P.st.ground ? g.p1.z + 0.0 : 0.0, r};
    }
    auto less = [](const Sh& a, const Sh& b) {
      if (!(a.d == b.d)) return a.d < b.d;
      if (a.r != b.r) return a.r < b.r;
      if (a.z != b.z) return a.z < b.z;
      return a.rank < b.rank;
    };
    std::sort(v.begin(), v.end(), less);
    std::vector<int> lead(static_cast<std::size_t>(ns));   // rank of the first of its shape
    for (std::size_t k = 0; k < v.size(); ++k) {
      const bool same = k > 0 && v[k].d == v[k - 1].d && v[k].r == v[k - 1].r && v[k].z == v[k - 1].z;
      lead[static_cast<std::size_t>(v[k].rank)] = same ? lead[static_cast<std::size_t>(v[k - 1].rank)] : v[k].rank;
    }
    shape.assign(static_cast<std::size_t>(ns), -1);
    rshape.resize(static_cast<std::size_t>(ns));
    low.resize(static_cast<std::size_t>(ns));
    std::vector<int> num(static_cast<std::size_t>(ns), -1);
    int next = 0;
    for (int r = 0; r < ns; ++r) {
      int& k = num[static_cast<std::size_t>(lead[static_cast<std::size_t>(r)])];
      if (k < 0) k = next++;
      shape[static_cast<std::size_t>(order[static_cast<std::size_t>(r)])] = k;
      rshape[static_cast<std::size_t>(r)] = k;
      low[static_cast<std::size_t>(r)] = C[static_cast<std::size_t>(order[static_cast<std::size_t>(r)])].g.p1;
    }
    base.assign(static_cast<std::size_t>(next) + 1, 0);
  }

  // The keys of the pairs whose test segments have shape C and whose source segments have
  // shape D, numbered from FIRST row by row and along each row; returns their count.
  // GROUP(c) lists the ranks of shape c in order. Two pairs of one key have the same source
  // shape and different test segments, so only shapes of two segments or more need a table.
  // The blocks of shape C are numbered source shape by source shape (keys below).
  template <class G>
  int keys_of(int c, int d, const G& group, int first) {
    const auto [r0, r1] = group(c);
    int next = first;
    // Open addressing, at most half full; a slot of another generation is empty, so that a
    // table is not cleared for every pair of shapes.
    struct Slot {
      Key k;
      int id;
      unsigned gen;
    };
    thread_local std::vector<Slot> tab;
    thread_local unsigned gen = 0;
    const auto [m0, m1] = group(d);
    const bool shared = r1 - r0 > 1 && m1 - m0 > 1;
    std::size_t cap = 16;
    if (shared) {
      const std::size_t most = static_cast<std::size_t>(r1 - r0) * static_cast<std::size_t>(m1 - m0);
      while (cap < 2 * most && cap < 4096) cap *= 2;
      if (tab.size() < cap) tab.assign(cap, Slot{{-1, 0.0, 0.0, 0.0}, 0, 0});
      if (++gen == 0) {   // wrapped: every stamp is stale only after a clear
        std::fill(tab.begin(), tab.end(), Slot{{-1, 0.0, 0.0, 0.0}, 0, 0});
        gen = 1;
      }
    }
    const unsigned cur = gen;
    auto put = [&cap, cur](const Key& k, int v) -> int {
      std::size_t h = static_cast<std::size_t>(hash(k)) & (cap - 1);
      for (;; h = (h + 1) & (cap - 1)) {
        Slot& sl = tab[h];
        if (sl.gen != cur) {
          sl = {k, v, cur};
          return v;
        }
        if (sl.k == k) return sl.id;
      }
    };
    for (const int* ip = r0; ip != r1; ++ip) {
      const int i = *ip;
      for (const int* jp = std::lower_bound(m0, m1, i); jp != m1; ++jp) {
        const int j = *jp;
        const std::size_t at = offset(i) + static_cast<std::size_t>(j - i);
        if (!shared) {
          id[at] = next++;
          own[at] = 1;
          continue;
        }
        const int v = put(key(i, j), next);
        id[at] = v;
        own[at] = v == next;
        if (v == next && 2 * static_cast<std::size_t>(++next - first) > cap) {
          std::vector<Slot> old(tab.begin(), tab.begin() + static_cast<std::ptrdiff_t>(cap));
          cap *= 2;
          if (tab.size() < cap) tab.resize(cap);
          std::fill(tab.begin(), tab.begin() + static_cast<std::ptrdiff_t>(cap), Slot{{-1, 0.0, 0.0, 0.0}, 0, 0});
          for (const Slot& sl : old)
            if (sl.gen == cur) put(sl.k, sl.id);
        }
      }
    }
    return next - first;
  }
  template <class G>
  void keys(int c, int nsh, const G& group) {
    int next = 0;
    for (int d = 0; d < nsh; ++d) next += keys_of(c, d, group, next);
    base[static_cast<std::size_t>(c)] = next;   // the count, until the offsets are summed
  }

  // The block of the pair of ranks I <= J, once the offsets are summed.
  std::vector<int> rbase;    // per rank: base[] of its shape
  int block_id(int i, int j) const {
    return rbase[static_cast<std::size_t>(i)] + id[offset(i) + static_cast<std::size_t>(j - i)];
  }

  // Block B of the pair of ranks I <= J in the segments' own orientations, to OUT: a
  // flipped segment swaps its halves and reverses its current.
  std::vector<char> rflip;   // per rank: its segment runs from its upper end
  void kept(int i, int j, int b, cd* out) const {
    const bool ft = rflip[static_cast<std::size_t>(i)], fs = rflip[static_cast<std::size_t>(j)];
    const cd* B = raw + 4 * static_cast<std::size_t>(b);
    const double sg = ft == fs ? 1.0 : -1.0;
    for (int a = 0; a < 2; ++a)
      for (int b = 0; b < 2; ++b) out[2 * a + b] = sg * B[2 * (ft ? 1 - a : a) + (fs ? 1 - b : b)];
  }

  // The blocks of the segment ranked I against every segment ranked after it: far sources
  // in batches on fixed rules with shared end-point terms, near ones by the graded rule.
  void block_row(int i) {
    const Structure& st = P.st;
    const int t = order[static_cast<std::size_t>(i)];
    const Canon& T = C[static_cast<std::size_t>(t)];
    const int nn = static_cast<int>(st.nodes.size());
    const double at2 = T.g.radius * T.g.radius;
    // One per thread, kept from row to row (its tables are as large as the structure).
    thread_local FarRow far;
    far.reset(T.g, at2, 2 * nn);
    auto ends = [&](int s, int& n1, int& n2) {
      const bool f = C[static_cast<std::size_t>(s)].flip;
      n1 = f ? st.seg_n2[static_cast<std::size_t>(s)] : st.seg_n1[static_cast<std::size_t>(s)];
      n2 = f ? st.seg_n1[static_cast<std::size_t>(s)] : st.seg_n2[static_cast<std::size_t>(s)];
    };
    // The blocks of the row (B, and I of the image), then the graded ones, then the batches.
    thread_local std::vector<cd> blk;
    if (blk.size() < static_cast<std::size_t>(ns - i) * 8) blk.resize(static_cast<std::size_t>(ns - i) * 8);
    for (int j = i; j < ns; ++j) {
      if (!own[offset(i) + static_cast<std::size_t>(j - i)]) continue;
      const int s = order[static_cast<std::size_t>(j)];
      const Canon& S = C[static_cast<std::size_t>(s)];
      cd* B = &blk[static_cast<std::size_t>(j - i) * 8];
      cd* I = B + 4;
      std::fill(B, B + 8, cd(0.0, 0.0));
      int n1, n2;
      ends(s, n1, n2);
      const bool same = S.g.radius == T.g.radius;
      auto graded = [&](const Segment& src, cd* out, bool self) {
        cd R[2][2];
        if (src.radius == T.g.radius)
          reaction(T.g, src, at2, R);
        else
          pair_reaction(T.g, src, R);
        if (self) sym(R);
        out[0] = R[0][0];
        out[1] = R[0][1];
        out[2] = R[1][0];
        out[3] = R[1][1];
      };
      const double dg = s == t || !same ? -1.0 : far.far(S.g);
      if (dg >= 0.0)
        far.add(S.g, n1, n2, dg, B);
      else
        graded(S.g, B, s == t);
      if (st.ground) {
        const double di = s == t || !same ? -1.0 : far.far(S.img);
        if (di >= 0.0)
          far.add(S.img, nn + n1, nn + n2, di, I);
        else
          graded(S.img, I, s == t);
      }
    }
    far.run();
    for (int j = i; j < ns; ++j) {
      if (!own[offset(i) + static_cast<std::size_t>(j - i)]) continue;
      const cd* B = &blk[static_cast<std::size_t>(j - i) * 8];
      const cd* I = B + 4;
      cd* r = raw + 4 * static_cast<std::size_t>(block_id(i, j));
      for (int k = 0; k < 4; ++k) r[k] = B[k] - I[k];
    }
  }

  void rows(int item) {
    const Structure& st = P.st;
    const int m0 = item * chunk, m1 = std::min(n, m0 + chunk);
    // With every block kept: the rows of the test segments of these columns, built at once
    // in the order in which the blocks are kept (block (t, s) is in the row of the lower
    // rank, transposed when that is s's), so that the reads run along the stored rows.
    thread_local std::vector<cd> panel;
    thread_local std::vector<int> slot;
    std::vector<std::pair<int, int>> need;   // (rank, segment)
    if (raw) {
      for (int m = m0; m < m1; ++m)
        for (int k = 0; k < st.bases[m].npieces; ++k) {
          const int t = st.bases[m].p[k].seg;
          need.push_back({rank[static_cast<std::size_t>(t)], t});
        }
      std::sort(need.begin(), need.end());
      need.erase(std::unique(need.begin(), need.end()), need.end());
      const std::size_t nr = need.size();
      panel.resize(nr * 4 * static_cast<std::size_t>(ns));
      slot.assign(static_cast<std::size_t>(ns), -1);
      for (std::size_t k = 0; k < nr; ++k) slot[static_cast<std::size_t>(need[k].second)] = static_cast<int>(k);
      // Each source's blocks with the rows: their ids first, each block's fetch started,
      // then the blocks read (the blocks of shared keys lie anywhere in their table, and one
      // cache miss after another was most of the gathering's time).
      thread_local std::vector<int> ids;
      ids.resize(nr);
      for (int rs = 0; rs < ns; ++rs) {
        const std::size_t s = static_cast<std::size_t>(order[static_cast<std::size_t>(rs)]);
        if (first[s] >= m1) continue;
        for (std::size_t k = 0; k < nr; ++k) {
          const int rt = need[k].first;
          const int b = block_id(std::min(rt, rs), std::max(rt, rs));
          ids[k] = b;
          __builtin_prefetch(raw + 4 * static_cast<std::size_t>(b));
        }
        for (std::size_t k = 0; k < nr; ++k) {
          const int rt = need[k].first;
          cd* r = &panel[(k * ns + s) * 4];
          if (rt <= rs) {
            kept(rt, rs, ids[k], r);
          } else {
            cd b[4];
            kept(rs, rt, ids[k], b);
            r[0] = b[0];
            r[1] = b[2];
            r[2] = b[1];
            r[3] = b[3];
          }
        }
      }
    }
    // Else the blocks of a few test segments against every segment, most recent last.
    constexpr int CACHE = 4;
    std::vector<cd> cache(!raw ? static_cast<std::size_t>(CACHE) * 4 * ns : 0);
    int seg_of[CACHE] = {-1, -1, -1, -1};
    int next = 0;
    auto row_of = [&](int t) -> const cd* {
      if (raw) return &panel[static_cast<std::size_t>(slot[static_cast<std::size_t>(t)]) * 4 * ns];
      for (int k = 0; k < CACHE; ++k)
        if (seg_of[k] == t) return &cache[static_cast<std::size_t>(k) * 4 * ns];
      const int k = next;
      next = (next + 1) % CACHE;
      seg_of[k] = t;
      cd* r = &cache[static_cast<std::size_t>(k) * 4 * ns];
      for (int s = 0; s < ns; ++s) {
        cd B[2][2];
        block(C, st.ground, t, s, B);
        r[4 * s + 0] = B[0][0];
        r[4 * s + 1] = B[0][1];
        r[4 * s + 2] = B[1][0];
        r[4 * s + 3] = B[1][1];
      }
      return r;
    };
    const bool loaded = !P.zpul.empty();
    for (int m = m0; m < m1; ++m) {
      cd* col = Z + static_cast<std::size_t>(m) * n;
      std::fill(col, col + n, cd(0.0, 0.0));
      const Basis& bm = st.bases[m];
      for (int k = 0; k < bm.npieces; ++k) {
        const Piece& pc = bm.p[k];
        const cd* r = row_of(pc.seg);
        if (!loaded && !multi) {
          // Every half-basis current in one basis: one product and one sum per entry.
          for (int s = 0; s < ns; ++s) {
            if (first[static_cast<std::size_t>(s)] > m) continue;
            for (int e = 0; e < 2; ++e) {
              const int q = 2 * s + e;
              const int u = st.member_begin[q];
              if (u == st.member_begin[q + 1]) continue;
              const cd v = pc.coef * r[4 * s + 2 * pc.end + e];
              col[st.member_basis[u]] += st.member_coef[u] * v;
            }
          }
          continue;
        }
        for (int s = 0; s < ns; ++s) {
          if (first[static_cast<std::size_t>(s)] > m) continue;
          for (int e = 0; e < 2; ++e) {
            cd v = pc.coef * r[4 * s + 2 * pc.end + e];
            if (s == pc.seg && !P.zpul.empty() && P.zpul[s] != cd(0.0, 0.0)) {
              double O[2][2];
              overlap(st.segs[s].len, O);
              v += pc.coef * P.zpul[s] * O[pc.end][e];
            }
            const int q = 2 * s + e;
            for (int u = st.member_begin[q]; u < st.member_begin[q + 1]; ++u)
              col[st.member_basis[u]] += st.member_coef[u] * v;
          }
        }
      }
    }
  }
};

constexpr int STORE = 2000;   // segments: up to 128 MB of blocks (64 bytes a pair)

// Z: n x n entries, of any content: every column is cleared by the thread that fills it, so
// that the pages of the matrix are first touched by the pool (touching 25 MB of fresh pages
// on one thread took more time than the whole fill of a 60-dipole array).
void fill(const Problem& P, cd* Z) {
  const int n = static_cast<int>(P.st.bases.size());
  const int ns = static_cast<int>(P.st.segs.size());
  Fill F{P, canon(P.st), n, ns, Z, 1, {}, {}, false, {}, {}, {}, {}, nullptr, nullptr, {}, nullptr, {}, {}, {}, {}};
  const int thr = kv::LOOPTHREADS(P.threads, ns, POOL_SEGMENTS);
  if (ns <= STORE) {
    F.order.resize(static_cast<std::size_t>(ns));
    for (int s = 0; s < ns; ++s) F.order[static_cast<std::size_t>(s)] = s;
    // Wire by wire, so that the test segments of a group of columns (neighbours on a wire)
    // are neighbours in the kept rows too and the gathering reads each source's blocks of
    // them in one run: the wires in the order of their lowest segment, each wire's
    // segments in their own order. Both are orders of the geometry alone, so the roles of
    // the pairs do not depend on the order of the wires.
    const int nw = static_cast<int>(P.st.wire_nseg.size());
    std::vector<int> wlow(static_cast<std::size_t>(nw), -1);
    for (int s = 0; s < ns; ++s) {
      int& w = wlow[static_cast<std::size_t>(P.st.seg_wire[static_cast<std::size_t>(s)])];
      if (w < 0 || key_less(F.C[static_cast<std::size_t>(s)], F.C[static_cast<std::size_t>(w)])) w = s;
    }
    std::sort(F.order.begin(), F.order.end(), [&F, &wlow, &P](int a, int b) {
      const Canon& wa = F.C[static_cast<std::size_t>(wlow[static_cast<std::size_t>(P.st.seg_wire[static_cast<std::size_t>(a)])])];
      const Canon& wb = F.C[static_cast<std::size_t>(wlow[static_cast<std::size_t>(P.st.seg_wire[static_cast<std::size_t>(b)])])];
      if (key_less(wa, wb)) return true;
      if (key_less(wb, wa)) return false;
      return key_less(F.C[static_cast<std::size_t>(a)], F.C[static_cast<std::size_t>(b)]);
    });
    F.rank.resize(static_cast<std::size_t>(ns));
    for (int r = 0; r < ns; ++r) F.rank[static_cast<std::size_t>(F.order[static_cast<std::size_t>(r)])] = r;
    F.shapes();
    const int nsh = static_cast<int>(F.base.size()) - 1;
    std::vector<int> at(static_cast<std::size_t>(nsh) + 1, 0), rows_of(static_cast<std::size_t>(ns));
    for (int i = 0; i < ns; ++i) ++at[static_cast<std::size_t>(F.shape[static_cast<std::size_t>(F.order[static_cast<std::size_t>(i)])]) + 1];
    for (int c = 0; c < nsh; ++c) at[static_cast<std::size_t>(c) + 1] += at[static_cast<std::size_t>(c)];
    {
      std::vector<int> put(at.begin(), at.end() - 1);
      for (int i = 0; i < ns; ++i)
        rows_of[static_cast<std::size_t>(put[static_cast<std::size_t>(F.shape[static_cast<std::size_t>(F.order[static_cast<std::size_t>(i)])])]++)] = i;
    }
    const std::size_t pairs = static_cast<std::size_t>(ns) * (ns + 1) / 2;
    double* pm = F.pair_mem.get((pairs * 5 + 7) / 8 + 1);
    F.id = reinterpret_cast<int*>(pm);
    F.own = reinterpret_cast<char*>(F.id + pairs);
    auto group = [&](int c) {
      return std::pair<const int*, const int*>{rows_of.data() + at[static_cast<std::size_t>(c)],
                                               rows_of.data() + at[static_cast<std::size_t>(c) + 1]};
    };
    if (nsh > 1 && nsh <= 64) {
      // Few shapes (a large array of equal dipoles has a handful, told apart by the last bits
      // of their coordinates): one item per pair of shapes, each numbered from 0, then
      // moved to its place among its test shape's blocks.
      std::vector<int> count(static_cast<std::size_t>(nsh) * nsh);
      auto block = [&](int q) { count[static_cast<std::size_t>(q)] = F.keys_of(q / nsh, q % nsh, group, 0); };
      kv::PARFOR(nsh * nsh, thr, block);
      std::vector<int> from(count.size());
      for (int c = 0; c < nsh; ++c) {
        int next = 0;
        for (int d = 0; d < nsh; ++d) {
          from[static_cast<std::size_t>(c) * nsh + d] = next;
          next += count[static_cast<std::size_t>(c) * nsh + d];
        }
        F.base[static_cast<std::size_t>(c)] = next;
      }
      auto shift = [&](int q) {
        const int add = from[static_cast<std::size_t>(q)];
        if (add == 0) return;
        const auto [r0, r1] = group(q / nsh);
        const auto [m0, m1] = group(q % nsh);
        for (const int* ip = r0; ip != r1; ++ip)
          for (const int* jp = std::lower_bound(m0, m1, *ip); jp != m1; ++jp)
            F.id[F.offset(*ip) + static_cast<std::size_t>(*jp - *ip)] += add;
      };
      kv::PARFOR(nsh * nsh, thr, shift);
    } else {
      auto keys = [&](int c) { F.keys(c, nsh, group); };
      kv::PARFOR(nsh, thr, keys);
    }
    int total = 0;
    for (int c = 0; c <= nsh; ++c) {
      const int k = F.base[static_cast<std::size_t>(c)];
      F.base[static_cast<std::size_t>(c)] = total;
      if (c < nsh) total += k;
    }
    // std::complex's storage is an array of two doubles
    F.raw = reinterpret_cast<cd*>(F.raw_mem.get(static_cast<std::size_t>(total) * 8));
    F.rflip.resize(static_cast<std::size_t>(ns));
    F.rbase.resize(static_cast<std::size_t>(ns));
    for (int r = 0; r < ns; ++r) {
      F.rflip[static_cast<std::size_t>(r)] = F.C[static_cast<std::size_t>(F.order[static_cast<std::size_t>(r)])].flip;
      F.rbase[static_cast<std::size_t>(r)] = F.base[static_cast<std::size_t>(F.rshape[static_cast<std::size_t>(r)])];
    }
    // Row t holds ns - t pairs: rows taken from both ends keep the items even.
    auto rows = [&F, ns](int k) {
      F.block_row(k);
      if (ns - 1 - k > k) F.block_row(ns - 1 - k);
    };
    kv::PARFOR((ns + 1) / 2, thr, rows);

  }
  for (int q = 0; q < 2 * ns; ++q)
    if (P.st.member_begin[q + 1] - P.st.member_begin[q] > 1) F.multi = true;
  F.first.assign(static_cast<std::size_t>(ns), n);
  for (int s = 0; s < ns; ++s)
    for (int u = P.st.member_begin[2 * s]; u < P.st.member_begin[2 * s + 2]; ++u)
      F.first[static_cast<std::size_t>(s)] = std::min(F.first[static_cast<std::size_t>(s)], P.st.member_basis[u]);
  F.chunk = std::max(1, n / std::max(1, 8 * thr));
  // Kept blocks: columns in small groups, so that their rows stay in the cache.
  if (F.raw) F.chunk = std::min(F.chunk, 24);
  const int items = (n + F.chunk - 1) / F.chunk;
  auto body = [&F](int k) { F.rows(k); };
  kv::PARFOR(items, thr, body);
  // Entry (m, n) and (n, m) hold the same terms summed in another order: one of them is
  // kept for both, so the matrix is symmetric to the bit.
  auto lower = [Z, n](int k) {
    // Columns k and n - 1 - k: items of even work.
    for (int j : {k, n - 1 - k}) {
      for (int i = j + 1; i < n; ++i)
        Z[static_cast<std::size_t>(j) * n + i] = Z[static_cast<std::size_t>(i) * n + j];
      if (j == n - 1 - k) break;
    }
  };
  kv::PARFOR((n + 1) / 2, thr, lower);
  for (const Problem::Lumped& L : P.loads) Z[static_cast<std::size_t>(L.basis) * n + L.basis] += L.value;
}

constexpr int SMALL = 400;   // below: Eigen's LU on the calling thread

// LU factorisation with partial pivoting (as LAPACK's zgetrf: A = P L U in place, PIV
// 1-based, the return value LAPACK's info), blocked and right-looking on the core's pool:
// each panel of NB columns is factored on the calling thread, then the columns to its right
// are swapped, solved and updated in tiles of TW columns, one tile an item, each by
// OpenBLAS on one thread. The tiles do not depend on the thread count, so neither do the
// bits. A threaded OpenBLAS is not used: its threads wait for work by spinning, which
// costs far more than it saves when the machine has other work (1260 unknowns: over a
// second on 15 threads of a loaded machine, against 0.1 s on one), and they start, and
// spin, when the library is loaded.
int factor(int n, cd* A, int* piv, int thr) {
  constexpr int NB = 128, TW = 128;
  const cd one(1.0, 0.0), minus(-1.0, 0.0);
  const int inc = 1;
  int info = 0;
  // Look-ahead: the item of the first tile, which holds the next panel's columns, factors
  // that panel as soon as it is updated, while the other tiles are still being updated.
  // The panel's factors are the same (the same operations on the same numbers).
  static_assert(TW == NB, "the first tile is the next panel");
  bool ahead = false;
  int ahead_info = 0;
  for (int k0 = 0; k0 < n; k0 += NB) {
    const int kb = std::min(NB, n - k0), m = n - k0;
    cd* D = A + static_cast<std::size_t>(k0) * n + k0;
    int pi = ahead_info;
    if (!ahead) zgetrf_(&m, &kb, D, &n, piv + k0, &pi);
    ahead = false;
    if (pi < 0) return pi;
    if (pi > 0 && info == 0) info = pi + k0;
    for (int i = k0; i < k0 + kb; ++i) piv[i] += k0;
    const int k1 = k0 + 1, k2 = k0 + kb;
    if (k0 > 0) zlaswp_(&k0, A, &n, &k1, &k2, piv, &inc);
    const int c0 = k0 + kb;
    if (c0 >= n) break;
    const int mr = n - c0;
    auto tile = [&](int t) {
      const int j0 = c0 + t * TW, w = std::min(TW, n - j0);
      cd* C = A + static_cast<std::size_t>(j0) * n;
      zlaswp_(&w, C, &n, &k1, &k2, piv, &inc);
      ztrsm_("L", "L", "N", "U", &kb, &w, &one, D, &n, C + k0, &n, 1, 1, 1, 1);
      zgemm_("N", "N", &mr, &w, &kb, &minus, D + kb, &n, C + k0, &n, &one, C + c0, &n, 1, 1);
      if (t == 0) {
        zgetrf_(&mr, &w, C + c0, &n, piv + c0, &ahead_info);
        ahead = true;
      }
    };
    kv::PARFOR((mr + TW - 1) / TW, thr, tile);
  }
  return info;
}

// L D L^T factorisation of a symmetric matrix without pivoting (A's lower triangle in place:
// L below the diagonal, unit diagonal implied, D on the diagonal; LAPACK's zsytrf layout
// with every pivot a 1 x 1 block and no interchange), in tiles of LT on the core's pool. Its
// work is half of LU's. The strict upper triangle is neither read nor written, so the matrix
// can be restored from it (and its diagonal, saved in DIAG) for the residual's check or for
// LU.
//
// With S = D^1/2 (each pivot's principal root) and V = L S, the update of the trailing
// matrix is A_IJ -= V_I V_J^T: one product of OpenBLAS's, and on a diagonal tile its
// symmetric one (zsyrk), which writes the lower half only. Panel k's tiles below the
// diagonal hold V until every update that reads them is done, then L = V S^-1. The tasks,
// each one call (or a few) of OpenBLAS on one thread:
//   F(k)      factor the diagonal tile k (ldlt_tile: recursively, by the same products),
//   S(k, I)   its rows in tile I: W = A_Ik L_kk^-T, V_Ik = W S_k^-1,
//   U(k, I, J) A_IJ -= V_Ik V_Jk^T, for k < J <= I,
//   C(k, I)   L_Ik = V_Ik S_k^-1, and the growth of those factors.
// They run on the pool in the order of their dependencies, the most urgent first (the
// tasks that lead to the next diagonal tile, then those of the tiles further right), so
// the next panel is factored while the rest of the trailing matrix is still being updated.
// Every tile receives its updates in the order of the panels, each task's numbers are
// those of its inputs only, and the tiles depend on N only: the bits do not depend on the
// thread count, nor on which thread ran what.
//
// Without pivoting the factors are only as good as their growth: the factorisation gives
// up (returns false) at a pivot that is not finite or not above EPS times the largest entry
// AMAX, or when an entry of |L| |D| |L|^T's bound, max(|d_k|, |l_ik|^2 |d_k|), exceeds
// GROWTH times AMAX. Its caller then restores the matrix and factors it by LU.
constexpr double LDLT_GROWTH = 1e6;

// The pivots of the factorisation as its tasks use them: 1 / d, 1 / d^1/2 and |d|.
struct Pivots {
  cd* dinv;
  cd* sinv;
  double* dmod;
  double tiny, bound;
  // Pivot d of column j: false when it is not finite, not above TINY or above BOUND.
  bool set(int j, cd d) {
    const double dr = d.real(), di = d.imag(), dm = std::sqrt(dr * dr + di * di);
    if (!(dm > tiny) || !(dm <= bound)) return false;
    const double s = 1.0 / (dr * dr + di * di);
    dinv[j] = cd(dr * s, -di * s);
    const cd r = std::sqrt(d);
    const double t = 1.0 / (r.real() * r.real() + r.imag() * r.imag());
    sinv[j] = cd(r.real() * t, -r.imag() * t);
    dmod[j] = dm;
    return true;
  }
};

// The M x K block X (leading dimension LD) times S^-1 of columns J0 ..., in place. FINAL
// (X then holds L): false when a factor's growth, |l|^2 |d|, exceeds the bound or is not
// finite. Else (X then holds V = L S, |v|^2 = |l|^2 |d| to rounding): false only when that
// is beyond four times the bound or not finite, an early end of a factorisation that the
// final check would refuse. The products written out: the plain complex product checks for
// infinities on every call.
bool ldlt_scale(int m, int k, cd* X, int ld, const Pivots& P, int j0, bool final) {
  for (int c = 0; c < k; ++c) {
    const double ir = P.sinv[j0 + c].real(), ii = P.sinv[j0 + c].imag();
    double* x = reinterpret_cast<double*>(X + static_cast<std::size_t>(c) * ld);
    // two rows at a time, each its own largest |l|^2; BAD is not 0 after a factor that is
    // not finite (v - v is 0 for every finite v)
    double b0 = 0.0, b1 = 0.0, bad = 0.0;
    int i = 0;
    for (; i + 1 < m; i += 2) {
      const double r0 = x[2 * i], i0 = x[2 * i + 1], r1 = x[2 * i + 2], i1 = x[2 * i + 3];
      const double lr0 = r0 * ir - i0 * ii, li0 = r0 * ii + i0 * ir;
      const double lr1 = r1 * ir - i1 * ii, li1 = r1 * ii + i1 * ir;
      x[2 * i] = lr0;
      x[2 * i + 1] = li0;
      x[2 * i + 2] = lr1;
      x[2 * i + 3] = li1;
      const double v0 = lr0 * lr0 + li0 * li0, v1 = lr1 * lr1 + li1 * li1;
      b0 = v0 > b0 ? v0 : b0;
      b1 = v1 > b1 ? v1 : b1;
      bad += (v0 - v0) + (v1 - v1);
    }
    if (i < m) {
      const double r0 = x[2 * i], i0 = x[2 * i + 1];
      const double lr0 = r0 * ir - i0 * ii, li0 = r0 * ii + i0 * ir;
      x[2 * i] = lr0;
      x[2 * i + 1] = li0;
      const double v0 = lr0 * lr0 + li0 * li0;
      b0 = v0 > b0 ? v0 : b0;
      bad += v0 - v0;
    }
    const double big = std::max(b0, b1);
    if (bad != 0.0 || (final ? !(big * P.dmod[j0 + c] <= P.bound) : !(big <= 4.0 * P.bound))) return false;
  }
  return true;
}

// L D L^T of the M x M diagonal block A (leading dimension LD, its first column J0 of the
// matrix), in place: the leading half, its rows below (W = A21 L11^-T, V = W S^-1), the
// trailing half less V V^T, the trailing half, and V S^-1 for the rows below. Blocks of 16
// and less column by column.
bool ldlt_tile(int m, cd* A, int ld, Pivots& P, int j0) {
  const cd one(1.0, 0.0), minus(-1.0, 0.0);
  if (m <= 16) {
    double* a = reinterpret_cast<double*>(A);
    for (int j = 0; j < m; ++j) {
      const std::size_t cj = static_cast<std::size_t>(j) * ld;
      const double dr = a[2 * (cj + j)], di = a[2 * (cj + j) + 1];
      if (!P.set(j0 + j, cd(dr, di))) return false;
      const double ir = P.dinv[j0 + j].real(), ii = P.dinv[j0 + j].imag();
      double big = 0.0, bad = 0.0;
      for (int i = j + 1; i < m; ++i) {
        const double wr = a[2 * (cj + i)], wi = a[2 * (cj + i) + 1];
        const double lr = wr * ir - wi * ii, li = wr * ii + wi * ir;
        a[2 * (cj + i)] = lr;
        a[2 * (cj + i) + 1] = li;
        const double v = lr * lr + li * li;
        big = v > big ? v : big;
        bad += v - v;
      }
      if (bad != 0.0 || !(big * P.dmod[j0 + j] <= P.bound)) return false;
      // the columns c after j, rows i >= c: a(i, c) -= l(i, j) w(c), w(c) = l(c, j) d
      for (int c = j + 1; c < m; ++c) {
        const double lr = a[2 * (cj + c)], li = a[2 * (cj + c) + 1];
        const double wr = lr * dr - li * di, wi = lr * di + li * dr;
        double* col = a + 2 * static_cast<std::size_t>(c) * ld;
        for (int i = c; i < m; ++i) {
          const double xr = a[2 * (cj + i)], xi = a[2 * (cj + i) + 1];
          col[2 * i] -= xr * wr - xi * wi;
          col[2 * i + 1] -= xr * wi + xi * wr;
        }
      }
    }
    return true;
  }
  const int m1 = m / 2, m2 = m - m1;
  cd* A21 = A + m1;
  cd* A22 = A + static_cast<std::size_t>(m1) * ld + m1;
  if (!ldlt_tile(m1, A, ld, P, j0)) return false;
  ztrsm_("R", "L", "T", "U", &m2, &m1, &one, A, &ld, A21, &ld, 1, 1, 1, 1);
  if (!ldlt_scale(m2, m1, A21, ld, P, j0, false)) return false;
  zsyrk_("L", "N", &m2, &m1, &minus, A21, &ld, &one, A22, &ld, 1, 1);
  if (!ldlt_tile(m2, A22, ld, P, j0 + m1)) return false;
  return ldlt_scale(m2, m1, A21, ld, P, j0, true);
}

// The tasks of ldlt and the order in which they may run, kept under one lock: each
// finished task makes ready those that waited for it only. A ready task's key orders it:
// first its stage (F(k) 3k, S(k, .) 3k + 1, the updates of column tile J 3J - 1; C at
// once, while its tile is still in the cache of the thread that read it last), then k, I, J
// (16 bits each, J 14: up to 16,384 tiles a side).
class LdltTasks {
 public:
  enum Kind { F, S, U, C };
  struct Task {
    Kind kind;
    int k, I, J;
  };
  explicit LdltTasks(int nt)
      : nt_(nt), applied_(static_cast<std::size_t>(nt) * nt), solved_(static_cast<std::size_t>(nt) * nt),
        read_(static_cast<std::size_t>(nt) * nt) {
    // F nt, S and C nt (nt - 1) / 2 each, U the sum of (nt - k - 1) (nt - k) / 2
    left_ = nt + nt * (nt - 1);
    for (int k = 0; k < nt; ++k) left_ += (nt - k - 1) * (nt - k) / 2;
    heap_.reserve(static_cast<std::size_t>(nt) * nt);
    push(F, 0, 0, 0);
  }

  // The next task for a thread that has finished DONE (none: nullptr); false when there is
  // none left or the factorisation has failed.
  bool next(const Task* done, bool ok, Task* out) {
    for (;;) {
      {
        std::lock_guard<std::mutex> lock(mu_);
        if (done) {
          if (!ok) stop_.store(true);
          if (!stop_.load(std::memory_order_relaxed)) finished(*done);
          done = nullptr;
        }
        if (stop_.load(std::memory_order_relaxed)) return false;
        if (!heap_.empty()) {
          std::pop_heap(heap_.begin(), heap_.end(), std::greater<>());
          const std::uint64_t key = heap_.back();
          heap_.pop_back();
          ready_.store(static_cast<int>(heap_.size()), std::memory_order_relaxed);
          *out = decode(key);
          return true;
        }
      }
      // Nothing ready: wait for another thread's task (briefly by polling, then yielding
      // the processor between looks).
      for (int spin = 0; ready_.load(std::memory_order_acquire) == 0 && !stop_.load(std::memory_order_acquire);
           ++spin) {
        if (spin < 2000)
          RELAX();
        else
          std::this_thread::yield();
      }
    }
  }

 private:
  static void RELAX() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }
  std::size_t at(int I, int J) const { return static_cast<std::size_t>(I) * nt_ + J; }

  void push(Kind kind, int k, int I, int J) {
    std::uint64_t stage = 0;
    switch (kind) {
      case F: stage = 3 * static_cast<std::uint64_t>(k); break;
      case S: stage = 3 * static_cast<std::uint64_t>(k) + 1; break;
      case U: stage = 3 * static_cast<std::uint64_t>(J) - 1; break;
      case C: stage = 0; break;
    }
    heap_.push_back(stage << 48 | static_cast<std::uint64_t>(k) << 32 | static_cast<std::uint64_t>(I) << 16 |
                    static_cast<std::uint64_t>(J) << 2 | static_cast<std::uint64_t>(kind));
    std::push_heap(heap_.begin(), heap_.end(), std::greater<>());
    ready_.store(static_cast<int>(heap_.size()), std::memory_order_release);
  }
  Task decode(std::uint64_t key) const {
    const int k = static_cast<int>(key >> 32 & 0xffff);
    const int I = static_cast<int>(key >> 16 & 0xffff), J = static_cast<int>(key >> 2 & 0x3fff);
    return Task{static_cast<Kind>(key & 3), k, I, J};
  }

  // U(k, I, J) once its rows are solved and the tile has had the updates before k.
  void try_update(int k, int I, int J) {
    if (applied_[at(I, J)] == k && solved_[at(k, I)] && solved_[at(k, J)]) push(U, k, I, J);
  }
  // Tile (I, k) has had all its updates: F(k) or, once F(k) is done, S(k, I).
  void try_panel(int k, int I) {
    if (applied_[at(I, k)] != k) return;
    if (I == k)
      push(F, k, k, k);
    else if (solved_[at(k, k)])
      push(S, k, I, k);
  }

  void finished(const Task& t) {
    if (--left_ == 0) {
      stop_.store(true);
      return;
    }
    switch (t.kind) {
      case F:
        solved_[at(t.k, t.k)] = 1;
        for (int I = t.k + 1; I < nt_; ++I) try_panel(t.k, I);
        break;
      case S:
        solved_[at(t.k, t.I)] = 1;
        for (int J = t.k + 1; J <= t.I; ++J) try_update(t.k, t.I, J);
        for (int I = t.I + 1; I < nt_; ++I) try_update(t.k, I, t.I);
        break;
      case U: {
        applied_[at(t.I, t.J)] = t.k + 1;
        if (t.k + 1 < t.J)
          try_update(t.k + 1, t.I, t.J);
        else
          try_panel(t.J, t.I);
        // V_Ik and V_Jk: converted once every update has read them
        for (int R : {t.I, t.J}) {
          if (++read_[at(t.k, R)] == nt_ - t.k - 1) push(C, t.k, R, t.k);
          if (t.I == t.J) break;
        }
        break;
      }
      case C: break;
    }
  }

  const int nt_;
  std::mutex mu_;
  std::vector<std::uint64_t> heap_;
  std::vector<int> applied_;   // tile (I, J): the updates it has had
  std::vector<char> solved_;   // (k, I): S(k, I) done, (k, k): F(k) done
  std::vector<int> read_;      // (k, I): the updates that have read V_Ik
  int left_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> ready_{0};
};

bool ldlt(int n, cd* A, cd* diag, double amax, int thr) {
  constexpr int LT = 64;
  for (int j = 0; j < n; ++j) diag[j] = A[static_cast<std::size_t>(j) * n + j];
  if (n == 0) return true;
  const int nt = (n + LT - 1) / LT;
  std::vector<cd> dinv(static_cast<std::size_t>(n)), sinv(static_cast<std::size_t>(n));
  std::vector<double> dmod(static_cast<std::size_t>(n));
  Pivots P{dinv.data(), sinv.data(), dmod.data(), 2.220446049250313e-16 * amax, LDLT_GROWTH * amax};
  const cd one(1.0, 0.0), minus(-1.0, 0.0);
  auto tile = [&](int I, int J) { return A + static_cast<std::size_t>(J) * LT * n + static_cast<std::size_t>(I) * LT; };
  auto width = [&](int I) { return std::min(LT, n - I * LT); };
  auto run = [&](const LdltTasks::Task& t) {
    const int kb = width(t.k), mi = width(t.I), mj = width(t.J);
    switch (t.kind) {
      case LdltTasks::F: return ldlt_tile(kb, tile(t.k, t.k), n, P, t.k * LT);
      case LdltTasks::S:
        ztrsm_("R", "L", "T", "U", &mi, &kb, &one, tile(t.k, t.k), &n, tile(t.I, t.k), &n, 1, 1, 1, 1);
        return ldlt_scale(mi, kb, tile(t.I, t.k), n, P, t.k * LT, false);
      case LdltTasks::U:
        if (t.I == t.J)
          zsyrk_("L", "N", &mi, &kb, &minus, tile(t.I, t.k), &n, &one, tile(t.I, t.I), &n, 1, 1);
        else
          zgemm_("N", "T", &mi, &mj, &kb, &minus, tile(t.I, t.k), &n, tile(t.J, t.k), &n, &one, tile(t.I, t.J), &n,
                 1, 1);
        return true;
      case LdltTasks::C: return ldlt_scale(mi, kb, tile(t.I, t.k), n, P, t.k * LT, true);
    }
    return true;
  };
  LdltTasks tasks(nt);
  std::atomic<bool> failed{false};
  auto worker = [&](int) {
    LdltTasks::Task t{}, *done = nullptr;
    bool ok = true;
    while (tasks.next(done, ok, &t)) {
      ok = run(t);
      if (!ok) failed.store(true);
      done = &t;
    }
  };
  kv::PARFOR(nt > 1 ? thr : 1, thr, worker);
  return !failed.load();
}

// The matrix again from its strict upper triangle and its diagonal.
void restore(int n, cd* A, const cd* diag, int thr) {
  auto column = [&](int k) {
    for (int j : {k, n - 1 - k}) {
      A[static_cast<std::size_t>(j) * n + j] = diag[j];
      for (int i = j + 1; i < n; ++i) A[static_cast<std::size_t>(j) * n + i] = A[static_cast<std::size_t>(i) * n + j];
      if (j == n - 1 - k) break;
    }
  };
  kv::PARFOR((n + 1) / 2, thr, column);
}

// The tiles of the solutions and checks below: fixed, so that no sum depends on the threads.
constexpr int ST = 128;

// The backward error of X for A X = B, max_i |B - A X|_i / (|A|_1 |X|_inf + |B|_inf) (A
// symmetric: its 1-norm is its infinity-norm), with A from its strict upper triangle and
// DIAG. Rows in tiles on the pool, each row's sum in one fixed order: the entries right of
// the diagonal along the row, the diagonal, then those left of it (the upper part of the
// row's own column).
double backward_error(int n, const cd* A, const cd* diag, double anorm, const cd* X, const cd* B, int thr) {
  const int nt = (n + ST - 1) / ST;
  std::vector<double> rmax(static_cast<std::size_t>(nt)), xmax(static_cast<std::size_t>(nt)),
      bmax(static_cast<std::size_t>(nt));
  const double* x = reinterpret_cast<const double*>(X);
  auto tile = [&](int t) {
    const int i0 = t * ST, i1 = std::min(n, i0 + ST);
    double r[2 * ST];
    for (int i = i0; i < i1; ++i) {
      r[2 * (i - i0)] = B[i].real();
      r[2 * (i - i0) + 1] = B[i].imag();
    }
    for (int j = i0 + 1; j < n; ++j) {
      const double* col = reinterpret_cast<const double*>(A + static_cast<std::size_t>(j) * n);
      const double xr = x[2 * j], xi = x[2 * j + 1];
      const int e = std::min(i1, j);
      for (int i = i0; i < e; ++i) {
        const double ar = col[2 * i], ai = col[2 * i + 1];
        r[2 * (i - i0)] -= ar * xr - ai * xi;
        r[2 * (i - i0) + 1] -= ar * xi + ai * xr;
      }
    }
    double rm = 0.0, xm = 0.0, bm = 0.0;
    for (int i = i0; i < i1; ++i) {
      const double* col = reinterpret_cast<const double*>(A + static_cast<std::size_t>(i) * n);
      double dr = diag[i].real() * x[2 * i] - diag[i].imag() * x[2 * i + 1];
      double di = diag[i].real() * x[2 * i + 1] + diag[i].imag() * x[2 * i];
      for (int j = 0; j < i; ++j) {
        dr += col[2 * j] * x[2 * j] - col[2 * j + 1] * x[2 * j + 1];
        di += col[2 * j] * x[2 * j + 1] + col[2 * j + 1] * x[2 * j];
      }
      const double re = r[2 * (i - i0)] - dr, im = r[2 * (i - i0) + 1] - di;
      const double m = std::sqrt(re * re + im * im);
      rm = m == m ? std::max(rm, m) : std::numeric_limits<double>::infinity();
      xm = std::max(xm, std::sqrt(x[2 * i] * x[2 * i] + x[2 * i + 1] * x[2 * i + 1]));
      bm = std::max(bm, std::abs(B[i]));
    }
    rmax[static_cast<std::size_t>(t)] = rm;
    xmax[static_cast<std::size_t>(t)] = xm;
    bmax[static_cast<std::size_t>(t)] = bm;
  };
  kv::PARFOR(nt, thr, tile);
  double rm = 0.0, xm = 0.0, bm = 0.0;
  for (int t = 0; t < nt; ++t) {
    rm = std::max(rm, rmax[static_cast<std::size_t>(t)]);
    xm = std::max(xm, xmax[static_cast<std::size_t>(t)]);
    bm = std::max(bm, bmax[static_cast<std::size_t>(t)]);
  }
  if (!(rm <= std::numeric_limits<double>::max())) return 1.0;
  const double den = anorm * xm + bm;
  return den > 0.0 ? rm / den : 0.0;
}

// X := (L D L^T)^-1 X with the factors of ldlt, on the calling thread, in tiles of ST:
// forward, each diagonal tile solved, then the tiles below it updated; backward the same
// with L^T. A solution is bound by the reads of the factor, which is still in the cache
// after the factorisation: LAPACK's zsytrs sweeps it column by column, at a fifth of this
// speed, and spread over the pool the waits between the steps cost more than the reads
// (1,260 unknowns: 1 ms here, 2 ms on 15 threads).
void ldlt_solve(int n, const cd* A, cd* X) {
  const int nt = (n + ST - 1) / ST, inc = 1;
  const cd one(1.0, 0.0), minus(-1.0, 0.0);
  for (int J = 0; J < nt; ++J) {
    const int j0 = J * ST, w = std::min(ST, n - j0), m = n - j0 - w;
    const cd* Ajj = A + static_cast<std::size_t>(j0) * n + j0;
    ztrsv_("L", "N", "U", &w, Ajj, &n, X + j0, &inc, 1, 1, 1);
    if (m > 0) zgemv_("N", &m, &w, &minus, Ajj + w, &n, X + j0, &inc, &one, X + j0 + w, &inc, 1);
  }
  for (int i = 0; i < n; ++i) X[i] /= A[static_cast<std::size_t>(i) * n + i];
  for (int J = nt - 1; J >= 0; --J) {
    const int j0 = J * ST, w = std::min(ST, n - j0), m = n - j0 - w;
    const cd* Ajj = A + static_cast<std::size_t>(j0) * n + j0;
    // X_J -= L_IJ^T X_I over the rows I below J, then the diagonal tile
    if (m > 0) zgemv_("T", &m, &w, &minus, Ajj + w, &n, X + j0 + w, &inc, &one, X + j0, &inc, 1);
    ztrsv_("L", "T", "U", &w, Ajj, &n, X + j0, &inc, 1, 1, 1);
  }
}

// LAPACK's zsycon for the factors of ldlt (every pivot 1 x 1): the reciprocal of ANORM times
// Hager and Higham's estimate of the inverse's 1-norm, each of its solutions by ldlt_solve.
double ldlt_rcond(int n, const cd* A, double anorm) {
  if (n == 0) return 1.0;
  if (!(anorm > 0.0)) return 0.0;
  for (int i = 0; i < n; ++i)
    if (A[static_cast<std::size_t>(i) * n + i] == cd(0.0, 0.0)) return 0.0;
  std::vector<cd> v(static_cast<std::size_t>(n)), x(static_cast<std::size_t>(n));
  double est = 0.0;
  int kase = 0, save[3] = {0, 0, 0};
  for (;;) {
    zlacn2_(&n, v.data(), x.data(), &est, &kase, save);
    if (kase == 0) break;
    ldlt_solve(n, A, x.data());   // A is symmetric: A^-T = A^-1
  }
  return est != 0.0 ? (1.0 / est) / anorm : 0.0;
}

constexpr double LDLT_RESIDUAL = 1e-11;   // the largest backward error L D L^T may leave

// The sum of the moduli of LEN entries: a column's share of the 1-norm. The entries are far
// from overflowing when squared: the plain modulus, which vectorises, instead of hypot (not
// finite when an entry is not).
double modulus_sum(const cd* z, int len) {
  double c = 0.0;
  for (int i = 0; i < len; ++i) c += std::sqrt(z[i].real() * z[i].real() + z[i].imag() * z[i].imag());
  return c;
}

}  // namespace

DenseSolve solve_dense(int N, cd* A, cd* X, double anorm, bool symmetric, int threads) {
  // Every call of OpenBLAS on its caller's thread, whatever OPENBLAS_NUM_THREADS says: the
  // pool runs the tiles side by side.
  static std::once_flag one_thread;
  std::call_once(one_thread, [] { openblas_set_num_threads(1); });
  DenseSolve R;
  const int thr = kv::LOOPTHREADS(threads, N, SMALL);
  const int one = 1;
  if (symmetric) {
    // The largest entry, column tiles on the pool (a maximum: the same for any order).
    const int nt = (N + ST - 1) / ST;
    std::vector<double> tmax(static_cast<std::size_t>(nt));
    auto largest = [&](int t) {
      double m = 0.0;
      const std::size_t k0 = static_cast<std::size_t>(t) * ST * N;
      const std::size_t k1 = std::min(static_cast<std::size_t>(N) * N, k0 + static_cast<std::size_t>(ST) * N);
      for (std::size_t k = k0; k < k1; ++k) m = std::max(m, std::abs(A[k].real()) + std::abs(A[k].imag()));
      tmax[static_cast<std::size_t>(t)] = m;
    };
    kv::PARFOR(nt, thr, largest);
    const double amax = *std::max_element(tmax.begin(), tmax.end());
    std::vector<cd> diag(static_cast<std::size_t>(N)), B(X, X + N);
    if (ldlt(N, A, diag.data(), amax, thr)) {
      ldlt_solve(N, A, X);
      if (backward_error(N, A, diag.data(), anorm, X, B.data(), thr) <= LDLT_RESIDUAL) {
        R.rcond = ldlt_rcond(N, A, anorm);
        R.ldlt = true;
        return R;
      }
    }
    restore(N, A, diag.data(), thr);
    std::copy(B.begin(), B.end(), X);
  }
  std::vector<int> piv(static_cast<std::size_t>(N));
  const int info = factor(N, A, piv.data(), thr);
  if (info < 0) throw Error(Error::NO_SOLUTION, "the LU factorisation refused its arguments");
  if (info > 0) return R;
  double rc = 0.0;
  int ci = 0, si = 0;
  std::vector<cd> work(2 * static_cast<std::size_t>(N));
  std::vector<double> rwork(2 * static_cast<std::size_t>(N));
  zgecon_("1", &N, A, &N, &anorm, &rc, work.data(), rwork.data(), &ci, 1);
  R.rcond = ci == 0 ? rc : 0.0;
  zgetrs_("N", &N, &one, A, &N, piv.data(), X, &N, &si, 1);
  if (si != 0) throw Error(Error::NO_SOLUTION, "the LU solution refused its arguments");
  return R;
}

std::vector<cd> matrix(const Problem& P) {
  const std::size_t n = P.st.bases.size();
  std::vector<cd> Z(n * n);
  fill(P, Z.data());
  return Z;
}

Solution solve(const Problem& P) {
  Solution S;
  const int n = static_cast<int>(P.st.bases.size());
  const int np = static_cast<int>(P.ports.size());
  const int N = n + np;
  S.n = n;
  const int thr = kv::LOOPTHREADS(P.threads, n, SMALL);
  Table zmem;
  cd* Z = reinterpret_cast<cd*>(zmem.get(static_cast<std::size_t>(n) * n * 2));
  fill(P, Z);
  // The checks of the matrix, column by column on the pool: finite entries, each column's
  // 1-norm, and (without networks) its equality with its row.
  std::vector<double> csum(static_cast<std::size_t>(n));
  std::vector<char> finite(static_cast<std::size_t>(n)), mirrored(static_cast<std::size_t>(n));
  auto check = [&](int k) {
    for (int j : {k, n - 1 - k}) {
      const cd* z = Z + static_cast<std::size_t>(j) * n;
      const double c = modulus_sum(z, n);
      bool same = np == 0;
      for (int i = j + 1; i < n && same; ++i) same = z[i] == Z[static_cast<std::size_t>(i) * n + j];
      csum[static_cast<std::size_t>(j)] = c;
      finite[static_cast<std::size_t>(j)] = std::isfinite(c);
      mirrored[static_cast<std::size_t>(j)] = same;
      if (j == n - 1 - k) break;
    }
  };
  kv::PARFOR((n + 1) / 2, thr, check);
  for (int j = 0; j < n; ++j)
    if (!finite[static_cast<std::size_t>(j)])
      throw Error(Error::CHECK, "the impedance matrix has entries that are not finite numbers");
  std::vector<cd> V(static_cast<std::size_t>(N), cd(0.0, 0.0));
  for (const Problem::Lumped& F : P.feeds) V[static_cast<std::size_t>(F.basis)] += F.value;
  if (!P.rhs.empty())
    for (int i = 0; i < n; ++i) V[static_cast<std::size_t>(i)] += P.rhs[static_cast<std::size_t>(i)];
  if (P.keep_matrix) S.z.assign(Z, Z + static_cast<std::size_t>(n) * n);
  // With networks, the port voltages join the unknowns, scaled to u = v / ETA so that every
  // entry is an impedance:  Z I - ETA P^T u = V,  ETA P I + ETA^2 Y u = 0 at a free port, and
  // ETA u = V_source at a fed one.
  cd* M = Z;   // the system's matrix, N x N
  double anorm = 0.0;
  std::vector<cd> A;
  if (np > 0) {
    A.assign(static_cast<std::size_t>(N) * N, cd(0.0, 0.0));
    for (int j = 0; j < n; ++j)
      std::copy(Z + static_cast<std::ptrdiff_t>(j) * n, Z + static_cast<std::ptrdiff_t>(j + 1) * n,
                A.begin() + static_cast<std::ptrdiff_t>(j) * N);
    std::vector<char> fed(static_cast<std::size_t>(np), 0);
    for (const Problem::Lumped& F : P.port_feeds) {
      fed[static_cast<std::size_t>(F.basis)] = 1;
      V[static_cast<std::size_t>(n + F.basis)] = F.value;
    }
    auto at = [&](int i, int j) -> cd& { return A[static_cast<std::size_t>(j) * N + i]; };
    for (int p = 0; p < np; ++p) {
      const Problem::Port& pt = P.ports[static_cast<std::size_t>(p)];
      at(pt.basis, n + p) -= ETA * pt.sign;
      if (fed[static_cast<std::size_t>(p)]) {
        at(n + p, n + p) = ETA;
        continue;
      }
      at(n + p, pt.basis) += ETA * pt.sign;
      for (int q = 0; q < np; ++q)
        at(n + p, n + q) += ETA * ETA * P.yports[static_cast<std::size_t>(p) * np + q];
    }
    for (const cd& v : A)
      if (!std::isfinite(v.real()) || !std::isfinite(v.imag()))
        throw Error(Error::CHECK, "the network admittances are not finite numbers");
    for (int j = 0; j < N; ++j) anorm = std::max(anorm, modulus_sum(&A[static_cast<std::size_t>(j) * N], N));
    M = A.data();
  } else {
    for (int j = 0; j < n; ++j) anorm = std::max(anorm, csum[static_cast<std::size_t>(j)]);
  }
  std::vector<cd> X(static_cast<std::size_t>(N), cd(0.0, 0.0));
  if (N < SMALL) {
    Eigen::Map<Eigen::MatrixXcd> E(M, N, N);
    Eigen::PartialPivLU<Eigen::MatrixXcd> lu(E);
    S.rcond = lu.rcond();
    Eigen::Map<Eigen::VectorXcd> b(V.data(), N);
    Eigen::Map<Eigen::VectorXcd> x(X.data(), N);
    x = lu.solve(b);
  } else {
    bool symmetric = np == 0;
    for (int j = 0; j < n && symmetric; ++j) symmetric = mirrored[static_cast<std::size_t>(j)];
    X = V;
    S.rcond = solve_dense(N, M, X.data(), anorm, symmetric, P.threads).rcond;
  }
  if (!(S.rcond > 1e-14))
    throw Error(Error::NO_SOLUTION, "the impedance matrix is singular to working precision");
  for (const cd& c : X)
    if (!std::isfinite(c.real()) || !std::isfinite(c.imag()))
      throw Error(Error::CHECK, "the currents are not finite numbers");
  S.current.assign(X.begin(), X.begin() + n);
  S.port_voltage.resize(static_cast<std::size_t>(np));
  S.port_current.assign(static_cast<std::size_t>(np), cd(0.0, 0.0));
  for (int p = 0; p < np; ++p) S.port_voltage[static_cast<std::size_t>(p)] = ETA * X[static_cast<std::size_t>(n + p)];
  double pnet = 0.0;
  for (int p = 0; p < np; ++p) {
    cd i = 0.0;
    for (int q = 0; q < np; ++q)
      i += P.yports[static_cast<std::size_t>(p) * np + q] * S.port_voltage[static_cast<std::size_t>(q)];
    S.port_current[static_cast<std::size_t>(p)] = i;
    pnet += 0.5 * (S.port_voltage[static_cast<std::size_t>(p)] * std::conj(i)).real();
  }
  S.network_power = pnet;

  const Structure& st = P.st;
  const int ns = static_cast<int>(st.segs.size());
  S.c1.assign(static_cast<std::size_t>(ns), cd(0.0, 0.0));
  S.c2.assign(static_cast<std::size_t>(ns), cd(0.0, 0.0));
  for (int s = 0; s < ns; ++s)
    for (int e = 0; e < 2; ++e) {
      cd c = 0.0;
      for (int u = st.member_begin[2 * s + e]; u < st.member_begin[2 * s + e + 1]; ++u)
        c += st.member_coef[u] * S.current[static_cast<std::size_t>(st.member_basis[u])];
      (e == 0 ? S.c1 : S.c2)[static_cast<std::size_t>(s)] = c;
    }
  double pin = 0.0;
  for (const Problem::Lumped& F : P.feeds)
    pin += 0.5 * (F.value * std::conj(S.current[static_cast<std::size_t>(F.basis)])).real();
  for (const Problem::Lumped& F : P.port_feeds) {
    const Problem::Port& pt = P.ports[static_cast<std::size_t>(F.basis)];
    const cd ig = pt.sign * S.current[static_cast<std::size_t>(pt.basis)] +
                  S.port_current[static_cast<std::size_t>(F.basis)];
    S.port_feed_current.push_back(ig);
    pin += 0.5 * (F.value * std::conj(ig)).real();
  }
  if (!P.rhs.empty())
    for (int i = 0; i < n; ++i)
      pin += 0.5 * (P.rhs[static_cast<std::size_t>(i)] * std::conj(S.current[static_cast<std::size_t>(i)])).real();
  S.input_power = pin;
  double loss = S.network_power;
  for (const Problem::Lumped& L : P.loads)
    loss += 0.5 * std::norm(S.current[static_cast<std::size_t>(L.basis)]) * L.value.real();
  if (!P.zpul.empty()) {
    for (int s = 0; s < ns; ++s) {
      if (P.zpul[static_cast<std::size_t>(s)].real() == 0.0) continue;
      double O[2][2];
      overlap(st.segs[static_cast<std::size_t>(s)].len, O);
      const cd a = S.c1[static_cast<std::size_t>(s)], b = S.c2[static_cast<std::size_t>(s)];
      const double q = O[0][0] * std::norm(a) + O[1][1] * std::norm(b) +
                       2.0 * O[0][1] * (a * std::conj(b)).real();
      loss += 0.5 * q * P.zpul[static_cast<std::size_t>(s)].real();
    }
  }
  S.loss_power = loss;
  return S;
}

namespace {

struct C3 {
  cd x, y, z;
};

struct FarGeom {
  std::vector<double> kckl, skl, iskl;   // k cos kd, sin kd, 1 / sin kd
  double rmax = 0.0;
  V3 centre;
  // The nodes from the centre and the segments' unit vectors, coordinate by coordinate.
  std::vector<double> nx, ny, nz, tx, ty, tz;
};

FarGeom far_geom(const Structure& st) {
  FarGeom g;
  const std::size_t ns = st.segs.size(), nn = st.nodes.size();
  g.kckl.resize(ns);
  g.skl.resize(ns);
  g.iskl.resize(ns);
  g.tx.resize(ns);
  g.ty.resize(ns);
  g.tz.resize(ns);
  for (std::size_t s = 0; s < ns; ++s) {
    double ckl;
    kv::cexp_detail::SINCOSD(K0 * st.segs[s].len, g.skl[s], ckl);
    g.kckl[s] = K0 * ckl;
    g.iskl[s] = 1.0 / g.skl[s];
    g.tx[s] = st.segs[s].t.x;
    g.ty[s] = st.segs[s].t.y;
    g.tz[s] = st.segs[s].t.z;
  }
  V3 c;
  for (const V3& p : st.nodes) c = c + p;
  c = (1.0 / static_cast<double>(nn)) * c;
  if (st.ground) c.z = 0.0;
  g.centre = c;
  g.nx.resize(nn);
  g.ny.resize(nn);
  g.nz.resize(nn);
  for (std::size_t i = 0; i < nn; ++i) {
    const V3 d = st.nodes[i] - c;
    g.nx[i] = d.x;
    g.ny[i] = d.y;
    g.nz[i] = d.z;
    g.rmax = std::max(g.rmax, norm(d));
  }
  return g;
}

// Scratch of the far field of one direction: the nodes' phases, the segments' factors and
// the list of the segments near their axis.
struct FarWork {
  std::vector<double> a, er, ei, fr, fi;
  std::vector<double> on;
  std::vector<double> xl, xal, xis, xer, xei, xc1, xc2, xfr, xfi;
  std::vector<int> xs;
};

// The per-segment terms of the radiation vector, in loops that the compiler turns into vector
// code: the phases at the nodes (when PHASES; else the caller has set er, ei), then
// f = c1 F1 + c2 F2 of every segment. Near a segment's axis, where k^2 - alpha^2 cancels,
// the segment is marked in ON (the count is returned) and its f is not used: the caller takes the
// form that does not divide by k^2 - alpha^2 there. Compiled for the baseline and for AVX2
// (chosen when the program runs); the operations per value are the same (no FMA), and so
// are the bits.
struct RadTerms {
  int nn, ns;
  const double *nx, *ny, *nz, *tx, *ty, *tz, *kckl, *skl, *iskl;
  const int *n1, *n2;
  const double *c1, *c2;   // interleaved real and imaginary parts
  double *a, *er, *ei, *fr, *fi;
  double* on;   // 1 near the axis, else 0
};

// The same threshold in both places: the vector loop's mark and nothing else.
constexpr double AXIS_D = 1e-3 * K0 * K0;

[[gnu::always_inline]] inline int rad_terms(const RadTerms& R, double rx, double ry, double rz,
                                             bool phases) {
  const int nn = R.nn, ns = R.ns;
  const double *__restrict nx = R.nx, *__restrict ny = R.ny, *__restrict nz = R.nz;
  const double *__restrict tx = R.tx, *__restrict ty = R.ty, *__restrict tz = R.tz;
  const double *__restrict kckl = R.kckl, *__restrict skl = R.skl, *__restrict iskl = R.iskl;
  const double *__restrict c1 = R.c1, *__restrict c2 = R.c2;
  double *__restrict a = R.a, *__restrict er = R.er, *__restrict ei = R.ei;
  const int *__restrict n1 = R.n1, *__restrict n2 = R.n2;
  double *__restrict fr = R.fr, *__restrict fi = R.fi;
  double *__restrict on = R.on;
  if (phases) {
    for (int i = 0; i < nn; ++i) a[i] = K0 * ((rx * nx[i] + ry * ny[i]) + rz * nz[i]);
    for (int i = 0; i < nn; ++i) kv::cexp_detail::SINCOSR(a[i], ei[i], er[i]);
  }
KVSEG_INDEPENDENT
  for (int s = 0; s < ns; ++s) {
    const double al = K0 * ((rx * tx[s] + ry * ty[s]) + rz * tz[s]);
    const double D = K0 * K0 - al * al;
    const bool axis = D <= AXIS_D;
    // Kept finite on the axis; the caller replaces those segments' f.
    const double q = iskl[s] / (D + (axis ? 1.0 : 0.0));
    const double A = kckl[s], B = al * skl[s];
    const double e1r = er[n1[s]], e1i = ei[n1[s]], e2r = er[n2[s]], e2i = ei[n2[s]];
    // F1 = (k E2 - E1 (A + jB)) q, F2 = (k E1 - E2 (A - jB)) q
    const double f1r = (K0 * e2r - (e1r * A - e1i * B)) * q;
    const double f1i = (K0 * e2i - (e1r * B + e1i * A)) * q;
    const double f2r = (K0 * e1r - (e2r * A + e2i * B)) * q;
    const double f2i = (K0 * e1i - (e2i * A - e2r * B)) * q;
    const double c1r = c1[2 * s], c1i = c1[2 * s + 1], c2r = c2[2 * s], c2i = c2[2 * s + 1];
    fr[s] = (c1r * f1r - c1i * f1i) + (c2r * f2r - c2i * f2i);
    fi[s] = (c1r * f1i + c1i * f1r) + (c2r * f2i + c2i * f2r);
    on[s] = axis ? 1.0 : 0.0;
  }
  // The count in four partial sums (whole numbers: exact), which vectorizes.
  double c[4] = {0.0, 0.0, 0.0, 0.0};
  int s = 0;
  for (; s + 4 <= ns; s += 4)
    for (int l = 0; l < 4; ++l) c[l] += on[s + l];
  for (; s < ns; ++s) c[0] += on[s];
  return static_cast<int>((c[0] + c[1]) + (c[2] + c[3]));
}

// The segments near their axis, gathered: E1 (c1 F1 + c2 F2) by the sinc form, the steps of
// radiation_axis (segments/kernel.cc) one for one, so the values are its own.
struct AxisTerms {
  int n;
  const double *len, *al, *isn, *er, *ei, *c1, *c2;   // c1, c2 interleaved
  double *fr, *fi;
};

[[gnu::always_inline]] inline void axis_terms(const AxisTerms& X) {
  const int n = X.n;
  const double *__restrict len = X.len, *__restrict al = X.al, *__restrict isn = X.isn;
  const double *__restrict er = X.er, *__restrict ei = X.ei, *__restrict c1 = X.c1,
                           *__restrict c2 = X.c2;
  double *__restrict fr = X.fr, *__restrict fi = X.fi;
KVSEG_INDEPENDENT
  for (int s = 0; s < n; ++s) {
    const double L = len[s];
    const double y1 = 0.5 * (K0 + al[s]) * L, y2 = 0.5 * (al[s] - K0) * L;
    double s1, co1, s2, co2;
    kv::cexp_detail::SINCOSR(y1, s1, co1);
    kv::cexp_detail::SINCOSR(y2, s2, co2);
    const bool t1 = std::fabs(y1) < 1e-4, t2 = std::fabs(y2) < 1e-4;
    // The quotients kept finite where the series is taken, and blended, not selected, so
    // that the divisions are not moved into a branch.
    const double m1 = t1 ? 1.0 : 0.0, m2 = t2 ? 1.0 : 0.0;
    const double r1 = s1 / (y1 + m1), r2 = s2 / (y2 + m2);
    const double w1 = 1.0 - y1 * y1 / 6.0, w2 = 1.0 - y2 * y2 / 6.0;
    const double q1 = L * (m1 * w1 + (1.0 - m1) * r1);
    const double q2 = L * (m2 * w2 + (1.0 - m2) * r2);
    // P1 = e1 q1, P2 = e2 q2; F2 = (P1 - P2)(-j/2) isn; F1 = e1 e2 (conj P2 - conj P1)(-j/2) isn
    const double p1r = co1 * q1, p1i = s1 * q1, p2r = co2 * q2, p2i = s2 * q2;
    const double dr = p1r - p2r, di = p1i - p2i;
    const double F2r = (di * 0.5) * isn[s], F2i = (-(dr * 0.5)) * isn[s];
    const double gr = p2r - p1r, gi = p1i - p2i;   // conj P2 - conj P1
    const double hr = gi * 0.5, hi = -(gr * 0.5);  // times -j/2
    const double er12 = co1 * co2 - s1 * s2, ei12 = co1 * s2 + s1 * co2;
    const double F1r = (er12 * hr - ei12 * hi) * isn[s], F1i = (er12 * hi + ei12 * hr) * isn[s];
    const double c1r = c1[2 * s], c1i = c1[2 * s + 1], c2r = c2[2 * s], c2i = c2[2 * s + 1];
    const double ur = (c1r * F1r - c1i * F1i) + (c2r * F2r - c2i * F2i);
    const double ui = (c1r * F1i + c1i * F1r) + (c2r * F2i + c2i * F2r);
    fr[s] = er[s] * ur - ei[s] * ui;
    fi[s] = er[s] * ui + ei[s] * ur;
  }
}

int rad_terms_base(const RadTerms& R, double rx, double ry, double rz, bool phases) {
  return rad_terms(R, rx, ry, rz, phases);
}
void axis_terms_base(const AxisTerms& X) { axis_terms(X); }

#if defined(__x86_64__)
__attribute__((target("avx2"))) int rad_terms_avx2(const RadTerms& R, double rx, double ry,
                                                    double rz, bool phases) {
  return rad_terms(R, rx, ry, rz, phases);
}
__attribute__((target("avx2"))) void axis_terms_avx2(const AxisTerms& X) { axis_terms(X); }
#endif

// The sums over the segments of f t, in four interleaved partial sums (segment s into sum
// s mod 4) added at the end: a fixed order, the same for every direction and thread.
typedef double V4D __attribute__((vector_size(32)));

[[gnu::always_inline]] inline void load4(V4D& v, const double* p) { std::memcpy(&v, p, sizeof v); }

[[gnu::always_inline]] inline void rad_sum(int ns, const double* __restrict fr,
                                           const double* __restrict fi, const double* __restrict tx,
                                           const double* __restrict ty, const double* __restrict tz,
                                           double out[6]) {
  V4D xr = {0, 0, 0, 0}, xi = xr, yr = xr, yi = xr, zr = xr, zi = xr;
  int s = 0;
  for (; s + 4 <= ns; s += 4) {
    V4D a, b, u, v, w;
    load4(a, fr + s);
    load4(b, fi + s);
    load4(u, tx + s);
    load4(v, ty + s);
    load4(w, tz + s);
    xr += a * u;
    xi += b * u;
    yr += a * v;
    yi += b * v;
    zr += a * w;
    zi += b * w;
  }
  double t[6][4];
  std::memcpy(t[0], &xr, sizeof xr);
  std::memcpy(t[1], &xi, sizeof xi);
  std::memcpy(t[2], &yr, sizeof yr);
  std::memcpy(t[3], &yi, sizeof yi);
  std::memcpy(t[4], &zr, sizeof zr);
  std::memcpy(t[5], &zi, sizeof zi);
  for (int l = 0; s < ns; ++s, ++l) {
    t[0][l] += fr[s] * tx[s];
    t[1][l] += fi[s] * tx[s];
    t[2][l] += fr[s] * ty[s];
    t[3][l] += fi[s] * ty[s];
    t[4][l] += fr[s] * tz[s];
    t[5][l] += fi[s] * tz[s];
  }
  for (int c = 0; c < 6; ++c) out[c] = (t[c][0] + t[c][1]) + (t[c][2] + t[c][3]);
}

void rad_sum_base(int ns, const double* fr, const double* fi, const double* tx, const double* ty,
                  const double* tz, double out[6]) {
  rad_sum(ns, fr, fi, tx, ty, tz, out);
}
#if defined(__x86_64__)
__attribute__((target("avx2"))) void rad_sum_avx2(int ns, const double* fr, const double* fi,
                                                  const double* tx, const double* ty,
                                                  const double* tz, double out[6]) {
  rad_sum(ns, fr, fi, tx, ty, tz, out);
}
#endif

// The radiation vector (A wavelength) of the segments' currents towards RHAT, the image's
// when IMAGE (mirrored geometry, currents reversed): the terms above, the segments near their
// axis by the form that does not divide by k^2 - alpha^2, then the sums over the segments.
C3 radvec(const Structure& st, const Solution& S, const FarGeom& g, const V3& rhat, bool image,
          FarWork& w) {
  const std::size_t nn = st.nodes.size(), ns = st.segs.size();
  // The image of a node relative to the centre (which lies in the plane) is (x, y, -z).
  const double rx = rhat.x, ry = rhat.y, rz = image ? -rhat.z : rhat.z;
  w.a.resize(nn);
  w.er.resize(nn);
  w.ei.resize(nn);
  for (std::vector<double>* v : {&w.fr, &w.fi}) v->resize(ns);
  w.on.resize(ns);
  const double* c1 = reinterpret_cast<const double*>(S.c1.data());
  const double* c2 = reinterpret_cast<const double*>(S.c2.data());
  const RadTerms R{static_cast<int>(nn), static_cast<int>(ns), g.nx.data(), g.ny.data(),
                   g.nz.data(), g.tx.data(), g.ty.data(), g.tz.data(), g.kckl.data(),
                   g.skl.data(), g.iskl.data(), st.seg_n1.data(), st.seg_n2.data(), c1, c2,
                   w.a.data(), w.er.data(), w.ei.data(), w.fr.data(), w.fi.data(), w.on.data()};
  // Phases beyond the reduction's range (a structure some 1E5 wavelengths across) are the
  // library's.
  const bool big = K0 * g.rmax > 0.5 * kv::cexp_detail::REDMAX;
  if (big)
    for (std::size_t i = 0; i < nn; ++i)
      kv::cexp_detail::SINCOSD(K0 * ((rx * g.nx[i] + ry * g.ny[i]) + rz * g.nz[i]), w.ei[i], w.er[i]);
#if defined(__x86_64__)
  const bool avx2 = kv::ISACHOICE() == 1;
#else
  const bool avx2 = false;
#endif
  int nax;
#if defined(__x86_64__)
  if (avx2)
    nax = rad_terms_avx2(R, rx, ry, rz, !big);
  else
#endif
    nax = rad_terms_base(R, rx, ry, rz, !big);
  if (nax > 0) {
    const std::size_t m = static_cast<std::size_t>(nax);
    w.xs.resize(m);
    for (std::vector<double>* v : {&w.xl, &w.xal, &w.xis, &w.xer, &w.xei, &w.xfr, &w.xfi}) v->resize(m);
    w.xc1.resize(2 * m);
    w.xc2.resize(2 * m);
    std::size_t k = 0;
    for (std::size_t s = 0; s < ns && k < m; ++s) {
      if (w.on[s] == 0.0) continue;
      const std::size_t i1 = static_cast<std::size_t>(st.seg_n1[s]);
      w.xs[k] = static_cast<int>(s);
      w.xl[k] = st.segs[s].len;
      w.xal[k] = K0 * ((rx * g.tx[s] + ry * g.ty[s]) + rz * g.tz[s]);
      w.xis[k] = g.iskl[s];
      w.xer[k] = w.er[i1];
      w.xei[k] = w.ei[i1];
      w.xc1[2 * k] = c1[2 * s];
      w.xc1[2 * k + 1] = c1[2 * s + 1];
      w.xc2[2 * k] = c2[2 * s];
      w.xc2[2 * k + 1] = c2[2 * s + 1];
      ++k;
    }
    const AxisTerms X{static_cast<int>(k), w.xl.data(), w.xal.data(), w.xis.data(), w.xer.data(),
                      w.xei.data(), w.xc1.data(), w.xc2.data(), w.xfr.data(), w.xfi.data()};
#if defined(__x86_64__)
    if (avx2)
      axis_terms_avx2(X);
    else
#endif
      axis_terms_base(X);
    for (std::size_t j = 0; j < k; ++j) {
      w.fr[static_cast<std::size_t>(w.xs[j])] = w.xfr[j];
      w.fi[static_cast<std::size_t>(w.xs[j])] = w.xfi[j];
    }
  }
  double v[6];
#if defined(__x86_64__)
  if (avx2)
    rad_sum_avx2(static_cast<int>(ns), w.fr.data(), w.fi.data(), g.tx.data(), g.ty.data(), g.tz.data(), v);
  else
#endif
    rad_sum_base(static_cast<int>(ns), w.fr.data(), w.fi.data(), g.tx.data(), g.ty.data(), g.tz.data(), v);
  // The image's currents are reversed and its segments mirrored: -f (x, y, -z) t.
  if (image) return C3{cd(-v[0], -v[1]), cd(-v[2], -v[3]), cd(v[4], v[5])};
  return C3{cd(v[0], v[1]), cd(v[2], v[3]), cd(v[4], v[5])};
}

void field_at(const Problem& P, const Solution& S, const FarGeom& g, double th, double ph,
              FarWork& work, cd& eth, cd& eph) {
  const double st = std::sin(th), ct = std::cos(th), sp = std::sin(ph), cp = std::cos(ph);
  const bool ground = P.ground != Problem::FREE;
  if (ground && ct < -1e-12) {
    eth = eph = 0.0;
    return;
  }
  const V3 r{st * cp, st * sp, ct}, T{ct * cp, ct * sp, -st}, F{-sp, cp, 0.0};
  auto proj = [](const C3& N, const V3& u) { return N.x * u.x + N.y * u.y + N.z * u.z; };
  const cd f(0.0, -0.5 * ETA);   // -j k eta / (4 pi) with k = 2 pi per wavelength
  const C3 N = radvec(P.st, S, g, r, false, work);
  eth = f * proj(N, T);
  eph = f * proj(N, F);
  if (ground) {
    const C3 M = radvec(P.st, S, g, r, true, work);
    cd ith = f * proj(M, T), iph = f * proj(M, F);
    if (P.ground == Problem::REAL) {
      const double c = std::fabs(ct);
      const cd Q = std::sqrt(P.eps_c - st * st);
      ith *= (P.eps_c * c - Q) / (P.eps_c * c + Q);
      iph *= (Q - c) / (Q + c);
    }
    eth += ith;
    eph += iph;
  }
}

}  // namespace

void far_fields(const Problem& P, const Solution& S, int N, const double* theta, const double* phi,
                cd* eth, cd* eph) {
  const FarGeom g = far_geom(P.st);
  // Blocks of 32 directions on the pool; each direction is computed alone, so the thread
  // count changes no bit.
  constexpr int CH = 32;
  auto body = [&](int k) {
    FarWork work;
    const int k0 = k * CH, k1 = std::min(N, k0 + CH);
    for (int d = k0; d < k1; ++d) field_at(P, S, g, theta[d], phi[d], work, eth[d], eph[d]);
  };
  if (N <= CH) {
    if (N > 0) body(0);
    return;
  }
  kv::PARFOR((N + CH - 1) / CH, kv::LOOPTHREADS(P.threads, static_cast<int>(P.st.segs.size()), POOL_SEGMENTS), body);
}

void far_field(const Problem& P, const Solution& S, double theta, double phi, cd& eth, cd& eph) {
  const double th = theta * (PI / 180.0), ph = phi * (PI / 180.0);
  far_fields(P, S, 1, &th, &ph, &eth, &eph);
}

double radiated_power(const Problem& P, const Solution& S) {
  const FarGeom g = far_geom(P.st);
  const int band = static_cast<int>(std::ceil(K0 * g.rmax));
  const bool ground = P.ground != Problem::FREE;
  // u = cos theta over [-1, 1], or [0, 1] over a ground, in panels of at most 32 points.
  // |E|^2 holds spherical harmonics up to degree 2 k rmax: Gauss-Legendre of band + 4
  // points in cos theta and 2 band + 6 in phi integrate it exactly, with a margin.
  int total = band + 4;
  if (P.ground == Problem::REAL) total *= 3;
  const int panels = (total + 31) / 32;
  const int nt = (total + panels - 1) / panels;
  const int np = 2 * band + 6;
  const GaussRule G = gauss(nt);
  const double lo = ground ? 0.0 : -1.0, width = (1.0 - lo) / panels;
  std::vector<double> th, ph, w;
  for (int q = 0; q < panels; ++q)
    for (int i = 0; i < nt; ++i) {
      const double u = lo + width * (q + 0.5 * (G.x[i] + 1.0));
      for (int j = 0; j < np; ++j) {
        th.push_back(std::acos(std::clamp(u, -1.0, 1.0)));
        ph.push_back(TWOPI * j / np);
        w.push_back(0.5 * width * G.w[i] * TWOPI / np);
      }
    }
  const int nd = static_cast<int>(th.size());
  std::vector<double> part(static_cast<std::size_t>(nd));
  auto body = [&](int k) {
    FarWork work;
    const int k0 = k * 64, k1 = std::min(nd, k0 + 64);
    for (int d = k0; d < k1; ++d) {
      cd a, b;
      field_at(P, S, g, th[static_cast<std::size_t>(d)], ph[static_cast<std::size_t>(d)], work, a, b);
      part[static_cast<std::size_t>(d)] = (std::norm(a) + std::norm(b)) / (2.0 * ETA) * w[static_cast<std::size_t>(d)];
    }
  };
  kv::PARFOR((nd + 63) / 64, kv::LOOPTHREADS(P.threads, static_cast<int>(P.st.segs.size()), POOL_SEGMENTS), body);
  double sum = 0.0;
  for (double v : part) sum += v;
  return sum;
}

std::vector<cd> plane_wave_rhs(const Problem& P, double theta, double phi, double eta, double axial,
                               int hand, cd rv, cd rh) {
  const Structure& st = P.st;
  const double cth = std::cos(theta), sth = std::sin(theta), cph = std::cos(phi), sph = std::sin(phi);
  const double cet = std::cos(eta), set = std::sin(eta);
  // The field's direction P (eta from the theta unit vector towards phi), the direction of
  // travel W (towards -r), and Q = W x P; an elliptic wave is P - j hand axial Q.
  const V3 p{cth * cph * cet - sph * set, cth * sph * cet + cph * set, -sth * cet};
  const V3 w{-sth * cph, -sth * sph, -cth};
  const V3 q = cross(w, p);
  const cd jq = cd(0.0, -static_cast<double>(hand) * axial);
  const C3 e{p.x + jq * q.x, p.y + jq * q.y, p.z + jq * q.z};
  // The incident wave exp(-j k W.r) is exp(j k RHAT.r) with RHAT = -W: the half-basis
  // integrals are the radiation integrals towards RHAT (reciprocity).
  const V3 rhat{-w.x, -w.y, -w.z};
  // The wave reflected by the plane z = 0: travelling along (wx, wy, -wz), its field from
  // the vertical and horizontal reflection coefficients of the incident one.
  C3 r{0.0, 0.0, 0.0};
  const bool ground = P.ground != Problem::FREE;
  if (ground) {
    const cd t = (e.y * cph - e.x * sph) * (rh - rv);
    r = {rv * e.x - t * sph, rv * e.y + t * cph, -rv * e.z};
  }
  const V3 rhat2{rhat.x, rhat.y, -rhat.z};
  const std::size_t ns = st.segs.size();
  std::vector<cd> f1(ns), f2(ns);
  for (std::size_t s = 0; s < ns; ++s) {
    const Segment& g = st.segs[s];
    const cd et = e.x * g.t.x + e.y * g.t.y + e.z * g.t.z;
    f1[s] = et * radiation(g, 1.0, 0.0, rhat);
    f2[s] = et * radiation(g, 0.0, 1.0, rhat);
    if (ground) {
      const cd rt = r.x * g.t.x + r.y * g.t.y + r.z * g.t.z;
      f1[s] += rt * radiation(g, 1.0, 0.0, rhat2);
      f2[s] += rt * radiation(g, 0.0, 1.0, rhat2);
    }
  }
  std::vector<cd> V(st.bases.size(), cd(0.0, 0.0));
  for (std::size_t m = 0; m < st.bases.size(); ++m) {
    const Basis& b = st.bases[m];
    for (int k = 0; k < b.npieces; ++k) {
      const Piece& pc = b.p[k];
      V[m] += pc.coef * (pc.end == 0 ? f1 : f2)[static_cast<std::size_t>(pc.seg)];
    }
  }
  return V;
}

void segment_field(const Segment& S, cd C1, cd C2, double A2, const V3& R, cd e[3], cd h[3]) {
  // Local frame: z along the segment from p1, rho across it. The current
  // I(z') = C1 sin k(d - z') / sin kd + C2 sin kz' / sin kd and its slope at both ends.
  const double d = S.len, kd = K0 * d, skd = std::sin(kd), ckd = std::cos(kd);
  const cd I[2] = {C1, C2};
  const cd Ip[2] = {K0 * (C2 - C1 * ckd) / skd, K0 * (C2 * ckd - C1) / skd};
  const V3 w = R - S.p1;
  const double z = dot(w, S.t);
  const V3 rv = w - z * S.t;
  const double rho2 = dot(rv, rv) + A2;
  // rho H_phi = (1/4pi) [ I (z' - z) G + I'/(jk) exp(-jkR) ]       from z' = 0 to d
  // E_z       = (-j eta/(4 pi k)) [ I dG/dz' - I' G ]
  // E_rho     = (j eta/(4 pi k rho)) [ -I (G + (z - z')^2 G_R / R) + I' (z' - z) G ]
  // with G = exp(-jkR)/R and G_R = dG/dR = -(1 + jkR) exp(-jkR)/R^2.
  cd bh = 0.0, bz = 0.0, br = 0.0;
  for (int k = 0; k < 2; ++k) {
    const double zp = k == 0 ? 0.0 : d, dz = zp - z;
    const double RR = std::sqrt(rho2 + dz * dz);
    const cd ex = expmj(K0 * RR);
    const cd G = ex / RR;
    const cd GR = -cd(1.0, K0 * RR) * ex / (RR * RR);
    const double sg = k == 0 ? -1.0 : 1.0;
    bh += sg * (I[k] * dz * G + Ip[k] / cd(0.0, K0) * ex);
    bz += sg * (I[k] * GR * dz / RR - Ip[k] * G);
    br += sg * (-I[k] * (G + dz * dz * GR / RR) + Ip[k] * dz * G);
  }
  const cd ez = cd(0.0, -ETA / (4.0 * PI * K0)) * bz;
  // On the axis (beyond the segment, without the reduced kernel) both vanish by symmetry.
  const cd erho_over_rho = rho2 > 0.0 ? cd(0.0, ETA / (4.0 * PI * K0)) * br / rho2 : cd(0.0, 0.0);
  const cd hphi_over_rho = rho2 > 0.0 ? bh / (4.0 * PI * rho2) : cd(0.0, 0.0);
  const V3 ph = cross(S.t, rv);   // rho times the azimuthal unit vector
  e[0] += ez * S.t.x + erho_over_rho * rv.x;
  e[1] += ez * S.t.y + erho_over_rho * rv.y;
  e[2] += ez * S.t.z + erho_over_rho * rv.z;
  h[0] += hphi_over_rho * ph.x;
  h[1] += hphi_over_rho * ph.y;
  h[2] += hphi_over_rho * ph.z;
}

void near_fields(const Problem& P, const Solution& S, int N, const V3* points, cd* e, cd* h) {
  const Structure& st = P.st;
  const bool ground = P.ground != Problem::FREE;
  auto body = [&](int k) {
    cd E[3] = {0.0, 0.0, 0.0}, H[3] = {0.0, 0.0, 0.0};
    const V3& r = points[k];
    for (std::size_t s = 0; s < st.segs.size(); ++s) {
      const Segment& g = st.segs[s];
      const double a2 = g.radius * g.radius;
      segment_field(g, S.c1[s], S.c2[s], a2, r, E, H);
      // The image: mirrored and carrying the opposite current.
      if (ground) segment_field(make_segment(mirror(g.p1), mirror(g.p2), g.radius), -S.c1[s], -S.c2[s], a2, r, E, H);
    }
    for (int c = 0; c < 3; ++c) {
      e[3 * k + c] = E[c];
      h[3 * k + c] = H[c];
    }
  };
  const long work = static_cast<long>(st.segs.size()) * N;
  kv::PARFOR(N, kv::LOOPTHREADS(P.threads, static_cast<int>(std::min(work, 1000000L)), 2000), body);
}

}  // namespace kvseg
