#include "input/sort.h"

namespace kv {

void SORT(const WIRE& W, BASIS& B) {
  // Basis functions node by node: the segments touching node J, in ascending order, give a
  // chain of one basis function per consecutive pair. Those above the capacity are counted
  // (so the caller can refuse the model) but not recorded.
  int M = 0;
  int L[MAXSEG];  // segments touching the current node
  for (int J = 1; J <= W.NNODE; ++J) {
    int K = 0;
    for (int S = 1; S <= W.NSEG; ++S) {
      if ((W.ISB(S) - J) * (W.ISA(S) - J) == 0) L[K++] = S;
    }
    for (int T = 0; T + 1 < K; ++T) {
      ++M;
      if (M > MAXDIP) continue;
      const int S1 = L[T], S2 = L[T + 1];
      B.MSEG1(M) = S1;
      B.MSEG2(M) = S2;
      B.MJUN(M) = J;
      B.MEND1(M) = W.ISA(S1) != J ? W.ISA(S1) : W.ISB(S1);
      B.MEND2(M) = W.ISA(S2) != J ? W.ISA(S2) : W.ISB(S2);
    }
  }
  B.NBAS = M;

  for (int S = 1; S <= W.NSEG; ++S) {
    B.NBSEG(S) = 0;
    for (int K = 1; K <= MAXBPS; ++K) B.IBSEG(S, K) = 0;
  }
  const int NREC = M < MAXDIP ? M : MAXDIP;
  for (int I = 1; I <= NREC; ++I) {
    for (int S : {B.MSEG1(I), B.MSEG2(I)}) {
      ++B.NBSEG(S);
      for (int K = 1; K <= MAXBPS; ++K) {
        if (B.IBSEG(S, K) == 0) {
          B.IBSEG(S, K) = I;
          break;
        }
      }
    }
  }

  B.NBMAX = 0;
  B.NBMIN = 100;
  for (int S = 1; S <= W.NSEG; ++S) {
    if (B.NBSEG(S) > B.NBMAX) B.NBMAX = B.NBSEG(S);
    if (B.NBSEG(S) < B.NBMIN) B.NBMIN = B.NBSEG(S);
  }
}

}  // namespace kv
