#include "input/sort.h"

#include <gtest/gtest.h>

#include "input/wiremodel.h"

namespace kv {
namespace {

WIRE SEGMENTS(std::initializer_list<std::pair<int, int>> ENDS, int NNODE) {
  WIRE W{};
  W.NNODE = NNODE;
  for (auto [A, B] : ENDS) {
    ++W.NSEG;
    W.ISA(W.NSEG) = A;
    W.ISB(W.NSEG) = B;
  }
  return W;
}

TEST(SortTest, ThreeDipolesGiveOneBasisFunctionEach) {
  DIPOLES DP{};
  DP.NOD = 3;
  for (int N = 1; N <= 3; ++N) DP.LUZ(N) = 1.0f;
  WIRE W{};
  WIREMODEL(DP, W);
  BASIS B{};
  SORT(W, B);
  EXPECT_EQ(B.NBAS, 3);
  EXPECT_EQ(B.MSEG1(2), 3);
  EXPECT_EQ(B.MSEG2(2), 4);
  EXPECT_EQ(B.MEND1(2), 4);
  EXPECT_EQ(B.MJUN(2), 5);
  EXPECT_EQ(B.MEND2(2), 6);
  for (int S = 1; S <= 6; ++S) EXPECT_EQ(B.NBSEG(S), 1) << "segment " << S;
  EXPECT_EQ(B.IBSEG(3, 1), 2);
  EXPECT_EQ(B.IBSEG(4, 1), 2);
  EXPECT_EQ(B.NBMAX, 1);
  EXPECT_EQ(B.NBMIN, 1);
}

TEST(SortTest, NodeOfThreeSegmentsGivesAChainAndFarEndsFollowTheNumbering) {
  // Segments 1: 4->1, 2: 1->2, 3: 3->1 all touch node 1; reversed ends must still give the far node.
  WIRE W = SEGMENTS({{4, 1}, {1, 2}, {3, 1}}, 4);
  BASIS B{};
  SORT(W, B);
  ASSERT_EQ(B.NBAS, 2);
  EXPECT_EQ(B.MSEG1(1), 1);
  EXPECT_EQ(B.MSEG2(1), 2);
  EXPECT_EQ(B.MEND1(1), 4);
  EXPECT_EQ(B.MJUN(1), 1);
  EXPECT_EQ(B.MEND2(1), 2);
  EXPECT_EQ(B.MSEG1(2), 2);
  EXPECT_EQ(B.MSEG2(2), 3);
  EXPECT_EQ(B.MEND1(2), 2);
  EXPECT_EQ(B.MEND2(2), 3);
  EXPECT_EQ(B.NBSEG(2), 2);
  EXPECT_EQ(B.IBSEG(2, 1), 1);
  EXPECT_EQ(B.IBSEG(2, 2), 2);
  EXPECT_EQ(B.NBMAX, 2);
  EXPECT_EQ(B.NBMIN, 1);
}

TEST(SortTest, NoSegmentsAndLooseSegments) {
  BASIS B{};
  SORT(SEGMENTS({}, 0), B);
  EXPECT_EQ(B.NBAS, 0);
  EXPECT_EQ(B.NBMAX, 0);
  EXPECT_EQ(B.NBMIN, 100);
  // A segment touching no other segment carries no basis function: NBMIN = 0.
  SORT(SEGMENTS({{1, 2}, {2, 3}, {4, 5}}, 5), B);
  EXPECT_EQ(B.NBAS, 1);
  EXPECT_EQ(B.NBMIN, 0);
}

TEST(SortTest, ASegmentInsideChainsAtBothEndsCarriesFourBasisFunctions) {
  // Node 1 joins segments 1, 3, 4 and node 2 joins 2, 3, 5: segment 3 is inside both chains.
  WIRE W = SEGMENTS({{1, 9}, {2, 8}, {1, 2}, {1, 7}, {2, 6}}, 9);
  BASIS B{};
  SORT(W, B);
  EXPECT_EQ(B.NBAS, 4);
  EXPECT_EQ(B.NBSEG(3), 4);
  for (int K = 1; K <= 4; ++K) EXPECT_EQ(B.IBSEG(3, K), K);
  EXPECT_EQ(B.NBMAX, 4);
  EXPECT_EQ(B.NBMIN, 1);
}

TEST(SortTest, BasisFunctionsAboveTheCapacityAreCountedNotRecorded) {
  // 61 dipoles' worth of segment pairs: one chain node touched by 62 segments.
  WIRE W{};
  W.NNODE = 63;
  for (int S = 1; S <= 62; ++S) {
    ++W.NSEG;
    W.ISA(S) = 1;
    W.ISB(S) = S + 1;
  }
  BASIS B{};
  SORT(W, B);
  EXPECT_EQ(B.NBAS, 61);
  EXPECT_EQ(B.MSEG2(MAXDIP), 61);
  // Segment 62 belongs only to the unrecorded basis function 61.
  EXPECT_EQ(B.NBSEG(62), 0);
  EXPECT_EQ(B.NBMIN, 0);
}

}  // namespace
}  // namespace kv
