#include "driver/report.h"

#include "pattern/sampling.h"
#include <cmath>
#include <string_view>

namespace kv {

namespace {

// Rule lines and separators of the report.
constexpr std::string_view RULE24 = R"L((1X,"+----------+-----------+"))L";
constexpr std::string_view RULE30 = R"L((1X,"+--------+---------+---------+"))L";
constexpr std::string_view RULE30B = R"L((1X,"+--------+---------+---------+",/))L";
constexpr std::string_view RULE36 = R"L((1X,"+----------+-----------+-----------+"))L";
constexpr std::string_view RULE58 =
    R"L((1X,"+-------+-----------+-----------+-----------+------------+"))L";
constexpr std::string_view RULE80 =
    R"L((1X,"+--------+---------+---------+---------+---------+---------+---------+---------+"))L";
constexpr std::string_view RULE82 =
    R"L((1X,"+----+-------+-------+-----------+-----------+-----------+-----------+-----------+"))L";
constexpr std::string_view EQLINE = R"L((1X,80"="))L";
constexpr std::string_view EQLINEB = R"L((/,1X,80"="))L";
constexpr std::string_view MINUSLINE = R"L((1X,80"-"))L";
constexpr std::string_view GAPLINE = R"L((1X,/))L";

constexpr std::string_view TITLE = R"L((1X,"KORVELIN v.1.0.8"))L";
constexpr std::string_view LABEL6 = R"L((1X,A13,$,A6,/))L";
constexpr std::string_view LABEL48 = R"L((1X,A13,$,A48,/))L";

constexpr std::string_view NODLINE =
    R"L((1X,"NOD WL/2 DIPOLES : N = 1,...,NOD. ACTIVE N = 1 WITH V = 1.0 VOLT MAX."))L";
constexpr std::string_view INPUTHEAD = R"L((/,1X,"I N P U T    D A T A   F I L E : ""KVINP""",/))L";
constexpr std::string_view NODCOUNT = R"L((1X,"+  NOD (MAX 60)    +    ",I3,"  +"))L";
constexpr std::string_view DIPHEAD =
    R"L((1X,"+   N    +  RKX(N) +  RKY(N) +  RKZ(N) +  LUX(N) +  LUY(N) +  LUZ(N) +  LU(N)  +"))L";
constexpr std::string_view DIPROW =
    R"L((1X,"+ ",I3,"    +",F7.3,"  +",F7.3,"  +",F7.3,"  +",F7.3,"  +",F7.3,"  +",F7.3,"  +",F7.3,"  +"))L";
constexpr std::string_view DIRCOUNT =
    R"L((1X,"+  E RADIATION PATTERN EVALUATION AT ISOLATED DIRECTIONS (MAX 10)    +    ",I3,"  +"))L";
constexpr std::string_view DIRHEAD = R"L((1X,"+   K    +    TH   +    PH   +"))L";
constexpr std::string_view DIRROW = R"L((1X,"+ ",I3,"    +",F7.1,"  +",F7.1,"  +"))L";

constexpr std::string_view FILE3D = R"L((/,1X,"OUTPUT DATA FILE = ""E3DOUT"""))L";
constexpr std::string_view TEXT3D = R"L((1X,"NORMALIZED 3D RADIATION PATTERN TO USE WITH GLIMPORA"))L";
constexpr std::string_view FILE2D = R"L((/,1X,"OUTPUT DATA FILE = ""E2DOUT"""))L";
constexpr std::string_view TEXT2D = R"L((1X,"NORMALIZED 2D MAIN PLANE CUTS TO USE WITH GLIMPORA"))L";
constexpr std::string_view EMAXLINE = R"L((1X,"+  EMAX    +",E10.3," +"))L";
constexpr std::string_view EXYZLINE = R"L((1X,"+ EXYZ-MAX +",E10.3," +"))L";
constexpr std::string_view THMAXLINE = R"L((1X,"+  THMAX   +",E10.3," +"))L";
constexpr std::string_view PHMAXLINE = R"L((1X,"+  PHMAX   +",E10.3," +"))L";

constexpr std::string_view OUTHEAD =
    R"L((/," O U T P U T   D A T A   F I L E (C U R R E N T) : ""KVOUT""",/,/))L";

constexpr std::string_view CURHEAD0 = R"L((/,/,"  [I]"))L";
constexpr std::string_view CURHEAD =
    R"L((1X,"+   N   +   ABS(I)  +   FA(I)   +   Re(I)   +   Im(I)    +"))L";
constexpr std::string_view CURROW =
    R"L((1X,"+ ",I3,"   +",E10.3," +",E10.3," +",E10.3," +",E10.3,"  +"))L";
constexpr std::string_view ZINPLINE = R"L((1X,"+  ZINP    +",E10.3," +",E10.3," +"))L";
constexpr std::string_view PINPLINE = R"L((1X,"+  PINP    +",E10.3," +"))L";
constexpr std::string_view DLINE = R"L((1X,"+   D      +",E10.3," +"))L";
constexpr std::string_view DDBLINE = R"L((1X,"+   Ddb    +",E10.3," +"))L";

constexpr std::string_view POLARHEAD =
    R"L((1X,"+ E RADPAT PER WL EVALUATION AT ISOLATED DIRECTIONS * POLAR FORM     +",I3,"(MAX 10)+"))L";
constexpr std::string_view POLARCOLS =
    R"L((1X,"+  K +   TH  +   PH  +     E     +  ABS(ETH) +   FA(ETH) +  ABS(EPH) +   FA(EPH) +"))L";
constexpr std::string_view CARTHEAD =
    R"L((1X,"+ E RADPAT PER WL EVALUATION AT ISOLATED DIRECTIONS * CARTESIAN FORM +",I3,"(MAX 10)+"))L";
constexpr std::string_view CARTCOLS =
    R"L((1X,"+  K +   TH  +   PH  +     E     + REAL(ETH) + IMAG(ETH) + REAL(EPH) + IMAG(EPH) +"))L";
constexpr std::string_view ISOROW =
    R"L((1X,"+",I3," +",F6.1," +",F6.1," +",E10.3," +",E10.3," +",E10.3," +",E10.3," +",E10.3," +"))L";

std::string_view ANTENNA(const RUN& R) { return std::string_view(R.DIP.ANTENNA, 6); }
std::string_view DESIGN(const RUN& R) { return std::string_view(R.DIP.DESIGN, 48); }

void LABELS(const RUN& R, DEST& D) {
  WRITE(D, LABEL6, "ANTENNA(6) : ", ANTENNA(R));
  WRITE(D, LABEL48, "DESIGN(48) : ", DESIGN(R));
}

void DIPOLEHEAD(const RUN& R, DEST& D) {
  WRITE(D, INPUTHEAD);
  WRITE(D, RULE30);
  WRITE(D, NODCOUNT, R.DIP.NOD);
  WRITE(D, RULE80);
  WRITE(D, DIPHEAD);
  WRITE(D, RULE80);
}

void DIRECTIONCOUNT(const RUN& R, DEST& D) {
  WRITE(D, RULE80);
  WRITE(D, DIRCOUNT, R.DIR.NDIR);
  WRITE(D, RULE80);
}

void SUMMARY3DTO(const RUN& R, DEST& D) {
  WRITE(D, FILE3D);
  WRITE(D, MINUSLINE);
  WRITE(D, TEXT3D);
  WRITE(D, RULE24);
  WRITE(D, EMAXLINE, R.P.EMAX);
  WRITE(D, RULE24);
  WRITE(D, THMAXLINE, R.P.THMAX);
  WRITE(D, PHMAXLINE, R.P.PHMAX);
  WRITE(D, RULE24);
  WRITE(D, EQLINEB);
  WRITE(D, FILE2D);
  WRITE(D, MINUSLINE);
  WRITE(D, TEXT2D);
  WRITE(D, RULE24);
}

void SUMMARY2DTO(const RUN& R, DEST& D) {
  WRITE(D, EXYZLINE, R.P.EXYZMAX);
  WRITE(D, RULE24);
  WRITE(D, THMAXLINE, R.P.THMAX);
  WRITE(D, PHMAXLINE, R.P.PHMAX);
  WRITE(D, RULE24);
  WRITE(D, EQLINEB);
}

void CURRENTHEAD(DEST& D) {
  WRITE(D, CURHEAD0);
  WRITE(D, RULE58);
  WRITE(D, CURHEAD);
  WRITE(D, RULE58);
}

void POWERTO(const RUN& R, DEST& D) {
  WRITE(D, RULE58);
  WRITE(D, GAPLINE);
  WRITE(D, RULE36);
  WRITE(D, ZINPLINE, R.C.ZINP);
  WRITE(D, RULE36);
  WRITE(D, PINPLINE, 0.5f * R.C.PSUM);
  WRITE(D, RULE24);
}

void DIRECTIVITYTO(const RUN& R, DEST& D) {
  WRITE(D, DLINE, R.P.D);
  WRITE(D, DDBLINE, R.P.Ddb);
  WRITE(D, RULE24);
}

void ISOHEAD(const RUN& R, DEST& D, std::string_view HEAD, std::string_view COLS) {
  WRITE(D, GAPLINE);
  WRITE(D, RULE82);
  WRITE(D, HEAD, R.DIR.NDIR);
  WRITE(D, RULE82);
  WRITE(D, COLS);
  WRITE(D, RULE82);
}

}  // namespace

void CPOLAR(const CX& C, float EPS, int IDEG, float& ABSV, float& PHASE, float& RE, float& IM) {
  RE = C.real();
  IM = C.imag();
  if (std::fabs(RE) <= EPS) RE = 0.0f;
  if (std::fabs(IM) <= EPS) IM = 0.0f;
  ABSV = std::sqrt(IM * IM + RE * RE);
  if (ABSV < EPS) ABSV = 0.0f;
  PHASE = 0.0f;
  if (ABSV == 0.0f) return;
  if (RE != 0.0f) {
    PHASE = std::atan2(IM, RE);
  } else {
    PHASE = IM < 0.0f ? -1.5707964f : 1.5707964f;
  }
  if (std::fabs(PHASE) < EPS) PHASE = 0.0f;
  if (IDEG == 1) PHASE = PHASE * 180.0f / 3.1415927f;
}

void TITLEBLOCK(const RUN& R, DEST& CON, DEST& KV) {
  WRITE(CON, EQLINE);
  WRITE(CON, TITLE);
  WRITE(KV, EQLINE);
  WRITE(KV, TITLE);
  WRITE(CON, EQLINE);
  LABELS(R, CON);
  WRITE(KV, EQLINE);
  LABELS(R, KV);
}

void INPUTDATA(const RUN& R, DEST& CON, DEST& KV) {
  WRITE(KV, EQLINE);
  WRITE(KV, NODLINE);
  WRITE(KV, EQLINE);
  DIPOLEHEAD(R, KV);
  WRITE(CON, EQLINE);
  WRITE(CON, TITLE);
  WRITE(CON, MINUSLINE);
  WRITE(CON, NODLINE);
  WRITE(CON, EQLINE);
  DIPOLEHEAD(R, CON);
  for (int N = 1; N <= R.DIP.NOD; ++N) {
    for (DEST* D : {&KV, &CON}) {
      WRITE(*D, DIPROW, R.DIP.NSEQ(N), R.DIP.RKX(N), R.DIP.RKY(N), R.DIP.RKZ(N), R.DIP.LUX(N),
            R.DIP.LUY(N), R.DIP.LUZ(N), R.DIP.LU(N));
    }
  }
  DIRECTIONCOUNT(R, KV);
  DIRECTIONCOUNT(R, CON);
  if (R.DIR.NDIR > 0) {
    WRITE(KV, DIRHEAD);
    WRITE(KV, RULE30);
    WRITE(CON, DIRHEAD);
    WRITE(CON, RULE30);
    for (int K = 1; K <= R.DIR.NDIR; ++K) {
      for (DEST* D : {&KV, &CON}) WRITE(*D, DIRROW, K, R.DIR.TH(K), R.DIR.PH(K));
    }
    WRITE(CON, RULE30B);
    WRITE(KV, RULE30B);
  }
  WRITE(CON, EQLINEB);
  WRITE(KV, EQLINEB);
}

void SUMMARY3D(const RUN& R, DEST& CON, DEST& KV) {
  SUMMARY3DTO(R, KV);
  SUMMARY3DTO(R, CON);
}

void SUMMARY2D(const RUN& R, DEST& CON, DEST& KV) {
  SUMMARY2DTO(R, KV);
  SUMMARY2DTO(R, CON);
}

void OUTPUTHEAD(DEST& CON, DEST& KV) {
  WRITE(KV, OUTHEAD);
  WRITE(CON, OUTHEAD);
}

void CURRENTTAB(const RUN& R, DEST& CON, DEST& KV) {
  CURRENTHEAD(KV);
  CURRENTHEAD(CON);
  for (int N = 1; N <= R.DIP.NOD; ++N) {
    float ABSV, PHASE, RE, IM;
    CPOLAR(R.C.CURS(2 * N), 1.0E-6f, 1, ABSV, PHASE, RE, IM);
    for (DEST* D : {&KV, &CON}) WRITE(*D, CURROW, N, ABSV, PHASE, RE, IM);
  }
  POWERTO(R, KV);
  POWERTO(R, CON);
}

void DIRECTIVITY(const RUN& R, DEST& CON, DEST& KV) {
  DIRECTIVITYTO(R, KV);
  DIRECTIVITYTO(R, CON);
}

void ISOFIELD(RUN& R) {
  // The field divided by (0, -188.4955597), written out: (a, b) -> (-b, a) / 188.4955597.
  constexpr float DIV = -188.4955597f;
  constexpr float SCALE = 2.8144773091539865E-5f;   // 1 / 188.4955597^2
  for (int K = 1; K <= R.DIR.NDIR; ++K) {
    CX ETH, EPH;
    float GTH, GPH;
    FIELDAT(R, R.DIR.TH(K), R.DIR.PH(K), ETH, EPH, GTH, GPH);
    for (int C = 0; C < 2; ++C) {
      const CX V = C == 0 ? ETH : EPH;
      const float A = V.real(), B = V.imag();
      const CX Q((B * DIV + A * 0.0f) * SCALE, (B * 0.0f - A * DIV) * SCALE);
      (C == 0 ? R.ISO.ETH(K) : R.ISO.EPH(K)) = Q;
    }
  }
}

void ISOPOLAR(RUN& R, DEST& CON, DEST& KV) {
  ISOHEAD(R, KV, POLARHEAD, POLARCOLS);
  ISOHEAD(R, CON, POLARHEAD, POLARCOLS);
  ISOLATED& I = R.ISO;
  for (int K = 1; K <= R.DIR.NDIR; ++K) {
    CPOLAR(I.ETH(K), 1.0E-6f, 1, I.ABSTH(K), I.FATH(K), I.RETH(K), I.IMTH(K));
    CPOLAR(I.EPH(K), 1.0E-6f, 1, I.ABSPH(K), I.FAPH(K), I.REPH(K), I.IMPH(K));
    I.E(K) = std::sqrt(I.ABSTH(K) * I.ABSTH(K) + I.ABSPH(K) * I.ABSPH(K));
    for (DEST* D : {&KV, &CON}) {
      WRITE(*D, ISOROW, K, R.DIR.TH(K), R.DIR.PH(K), I.E(K), I.ABSTH(K), I.FATH(K), I.ABSPH(K),
            I.FAPH(K));
    }
  }
  WRITE(KV, RULE82);
  WRITE(CON, RULE82);
}

void ISOCART(const RUN& R, DEST& CON, DEST& KV) {
  ISOHEAD(R, KV, CARTHEAD, CARTCOLS);
  ISOHEAD(R, CON, CARTHEAD, CARTCOLS);
  const ISOLATED& I = R.ISO;
  for (int K = 1; K <= R.DIR.NDIR; ++K) {
    for (DEST* D : {&KV, &CON}) {
      WRITE(*D, ISOROW, K, R.DIR.TH(K), R.DIR.PH(K), I.E(K), I.RETH(K), I.IMTH(K), I.REPH(K),
            I.IMPH(K));
    }
  }
  WRITE(KV, RULE82);
  WRITE(CON, RULE82);
}

}  // namespace kv
