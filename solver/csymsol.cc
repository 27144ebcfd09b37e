#include "solver/csymsol.h"

#include "solver/cxarith.h"

// The square-root factorization A = U^T U of a complex symmetric matrix: the Cholesky
// recurrences with every conjugation left out, which stays valid because A = A^T (not
// A = A^H). No pivoting: the impedance matrices of separate dipoles are strongly
// diagonal. Products and differences are single precision, each sum running in ascending
// index and each term subtracted from the stored element in turn; the quotients and the
// square roots are CDIV and CSQRT.

namespace kv {

namespace {

// Position of element (I, J), J >= I, in the packed upper triangle of order N.
inline int IP(int N, int I, int J) { return N * (I - 1) - I * (I - 1) / 2 + J; }

// X - A*B, part by part.
inline CX SUBMUL(const CX& X, const CX& A, const CX& B) {
  const CX P = CMUL(A, B);
  return CX(X.real() - P.real(), X.imag() - P.imag());
}

}  // namespace

void CSYMSOL(ZPACKED& ZP, TAB1<CX, MAXDIP>& B, int N, int& IZERO) {
  IZERO = 0;

  // Factorization, row by row: U(i,i) = sqrt(A(i,i) - sum U(k,i)^2), then the rest of
  // row i divided by U(i,i).
  for (int I = 1; I <= N; ++I) {
    CX D = ZP(IP(N, I, I));
    for (int K = 1; K < I; ++K) D = SUBMUL(D, ZP(IP(N, K, I)), ZP(IP(N, K, I)));
    const CX UII = CSQRT(D);
    if (UII.real() == 0.0f && UII.imag() == 0.0f) {
      // A zero pivot: nothing below could be divided by it.
      IZERO = I;
      for (int J = 1; J <= N; ++J) B(J) = CX(0.0f, 0.0f);
      return;
    }
    ZP(IP(N, I, I)) = UII;
    for (int J = I + 1; J <= N; ++J) {
      CX X = ZP(IP(N, I, J));
      for (int K = 1; K < I; ++K) X = SUBMUL(X, ZP(IP(N, K, I)), ZP(IP(N, K, J)));
      ZP(IP(N, I, J)) = CDIV(X, UII);
    }
  }

  // U^T y = b.
  for (int I = 1; I <= N; ++I) {
    CX Y = B(I);
    for (int K = 1; K < I; ++K) Y = SUBMUL(Y, ZP(IP(N, K, I)), B(K));
    B(I) = CDIV(Y, ZP(IP(N, I, I)));
  }

  // U x = y.
  for (int I = N; I >= 1; --I) {
    CX X = B(I);
    for (int J = I + 1; J <= N; ++J) X = SUBMUL(X, ZP(IP(N, I, J)), B(J));
    B(I) = CDIV(X, ZP(IP(N, I, I)));
  }
}

}  // namespace kv
