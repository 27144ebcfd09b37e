#include "plot/plotdata.h"

#include <cmath>
#include <cstdio>

#include <nlohmann/json.hpp>

namespace kv {

namespace {

using JSON = nlohmann::ordered_json;

// Short names of the cuts, as in the text summary's header.
constexpr const char* CUTKEY[NCUT] = {"horizontal plane", "plane through y", "plane through x"};
constexpr const char* CUTPLANE[NCUT] = {"theta = 90", "phi = 90/270", "phi = 0/180"};

JSON CutJSON(int CUT, const CUTSUM& S) {
  JSON J;
  J["cut"] = CUTKEY[CUT];
  J["plane"] = CUTPLANE[CUT];
  J["field"] = S.FIELD;
  if (!S.FIELD) {
    for (const char* K : {"max_dbi", "max_angle", "max_theta", "max_phi", "front_to_back_db",
                          "hpbw_deg", "side_lobe_db", "side_lobe_angle"}) {
      J[K] = nullptr;
    }
    return J;
  }
  double TH = 0, PH = 0;
  CutDirection(CUT, S.MMAX, TH, PH);
  J["max_dbi"] = RoundTo(S.GDBI, 2);
  J["max_angle"] = S.MMAX;
  J["max_theta"] = TH;
  J["max_phi"] = PH;
  J["front_to_back_db"] = S.FBINF ? JSON(nullptr) : JSON(RoundTo(S.FBDB, 2));
  J["hpbw_deg"] = S.LOBE ? JSON(RoundTo(S.HPBW, 1)) : JSON(nullptr);
  J["side_lobe_db"] = S.SIDE ? JSON(RoundTo(S.SLLDB, 2)) : JSON(nullptr);
  J["side_lobe_angle"] = S.SIDE ? JSON(S.MSIDE) : JSON(nullptr);
  return J;
}

}  // namespace

std::string SummaryJSON(const PLOTRUN& RUN, const RUNSUM& SUM) {
  JSON J;
  J["name"] = RUN.ANTENNA;
  J["d"] = RUN.D;
  J["dbi"] = RoundTo(SUM.DDBI, 2);
  J["max_theta"] = RUN.THMAX;
  J["max_phi"] = RUN.PHMAX;
  J["zinp_re"] = RUN.ZINPRE;
  J["zinp_im"] = RUN.ZINPIM;
  J["z0"] = SUM.Z0;
  J["swr"] = SUM.SWRINF ? JSON(nullptr) : JSON(RoundTo(SUM.SWR, 2));
  J["cuts_max_dbi"] = RoundTo(SUM.GCUTDBI, 2);
  JSON CUTS = JSON::array();
  for (int CUT = 0; CUT < NCUT; ++CUT) {
    CUTS.push_back(CutJSON(CUT, SUM.CUT[static_cast<std::size_t>(CUT)]));
  }
  J["cuts"] = CUTS;
  // A name from KVOUT may hold bytes that are not UTF-8: they are replaced, never refused.
  return J.dump(2, ' ', false, JSON::error_handler_t::replace) + "\n";
}

std::string CutsCSV(const PLOTRUN& RUN, const RUNSUM& SUM) {
  std::string S = "angle_deg,horizontal_dbi,plane_y_dbi,plane_x_dbi\n";
  for (int M = 0; M < NCUTPT; ++M) {
    S += std::to_string(M);
    for (int CUT = 0; CUT < NCUT; ++CUT) {
      S += ',';
      const double F = RUN.FLD[static_cast<std::size_t>(CUT)][static_cast<std::size_t>(M)];
      if (!(F > 0)) continue;
      char BUF[32];
      std::snprintf(BUF, sizeof BUF, "%.2f", SUM.DCUTDBI + 20.0 * std::log10(F));
      S += BUF;
    }
    S += '\n';
  }
  return S;
}

}  // namespace kv
