/*
 * Varies symbols of an antenna deck within bounds to improve weighted goals on gain, SWR and
 * impedance. A JSON plan becomes an OptimisePlan, and make_problem resolves its goals against the
 * deck into shared lists of frequencies and directions. A Searcher then moves through the unit
 * cube of the bounds and hands batches of symbol values to a BatchFunction, which reads and
 * analyses a deck for each design and has goals_of fold the results into a Trial. optimise_deck
 * runs these steps in order and checks the final deck; optimise_command adds file output, messages
 * and exit codes.
 */
#include "nec/optimise.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <new>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>

#include "api/korvelin.h"
#include "core/pool.h"
#include "nec/analysis.h"
#include "nec/touchstone.h"

namespace kvnec {

namespace {

using json = nlohmann::ordered_json;

// Ten significant digits, for messages and tables only; the deck gets its symbol values as doubles
// through set_symbols.
std::string num_text(double v) {
  char b[64];
  std::snprintf(b, sizeof b, "%.10g", v);
  return b;
}

// ---------------------------------------------------------------------------------------
// The plan

[[noreturn]] void refuse(const std::string& file, const std::string& key, const std::string& why) {
  throw PlanError(file + ": " + key + ": " + why);
}

// Whole numbers pass as well, since is_number covers both kinds. The finite check keeps NaN and
// infinity out of the range tests that the callers make next.
double number(const json& v, const std::string& file, const std::string& key) {
  if (!v.is_number()) refuse(file, key, "expected a number");
  const double d = v.get<double>();
  if (!std::isfinite(d)) refuse(file, key, "expected a finite number");
  return d;
}

// An unsigned value is compared with HI before it is read as a long, because one beyond the range
// of long would wrap and could look valid. The cast of HI needs it to be 0 or more, as it is in
// the calls here. A number written as 5.0 is a floating one and is refused.
long integer(const json& v, const std::string& file, const std::string& key, long lo, long hi) {
  if (!v.is_number_integer() || (v.is_number_unsigned() && v.get<std::uint64_t>() >
                                                               static_cast<std::uint64_t>(hi)))
    refuse(file, key, "expected a whole number from " + std::to_string(lo) + " to " +
                          std::to_string(hi));
  const long n = v.get<long>();
  if (n < lo || n > hi)
    refuse(file, key, "expected a whole number from " + std::to_string(lo) + " to " +
                          std::to_string(hi) + ", not " + std::to_string(n));
  return n;
}

std::string text_of(const json& v, const std::string& file, const std::string& key) {
  if (!v.is_string()) refuse(file, key, "expected a string");
  return v.get<std::string>();
}

// A misspelt key is refused rather than ignored, and the message lists the allowed ones. WHERE is
// empty at the top level of the plan; elsewhere it prefixes the key, so a stray "bnd" in the first
// goal is reported as goals[0].bnd.
void only_keys(const json& o, const std::vector<std::string>& allowed, const std::string& file,
               const std::string& where) {
  for (const auto& [k, v] : o.items()) {
    if (std::find(allowed.begin(), allowed.end(), k) != allowed.end()) continue;
    std::string list;
    for (const std::string& a : allowed) list += (list.empty() ? "" : ", ") + a;
    refuse(file, where.empty() ? k : where + "." + k, "unknown key (expected one of " + list + ")");
  }
}

// A negative phi is raised by one turn, so -90 becomes 270 and -360 becomes 0, while 360 stays as
// it is until make_problem folds it. Equal directions must end as equal numbers, because
// make_problem shares them by exact comparison.
std::array<double, 2> direction(const json& v, const std::string& file, const std::string& key) {
  if (!v.is_array() || v.size() != 2)
    refuse(file, key, "expected [THETA, PHI] in degrees");
  const double t = number(v[0], file, key + "[0]"), p = number(v[1], file, key + "[1]");
  if (t < 0.0 || t > 180.0) refuse(file, key + "[0]", "expected theta from 0 to 180 degrees");
  if (p < -360.0 || p > 360.0) refuse(file, key + "[1]", "expected phi from -360 to 360 degrees");
  return {t, p < 0.0 ? p + 360.0 : p};
}

double frequency(const json& v, const std::string& file, const std::string& key) {
  const double f = number(v, file, key);
  if (!(f > 0.0) || f > 1e6) refuse(file, key, "expected a frequency in MHz above 0 (up to 1E6)");
  return f;
}

// POINTS frequencies from LO to HI as numpy's linspace gives them (the last exactly HI).
void linspace(double lo, double hi, int points, std::vector<double>& out) {
  // One point gives LO alone and avoids a division by zero. With 14 to 14.4 and 5 points the step
  // is 0.1, and the last value is HI itself, not a sum that rounding could move.
  if (points == 1) {
    out.push_back(lo);
    return;
  }
  const double step = (hi - lo) / (points - 1);
  for (int i = 0; i < points - 1; ++i) out.push_back(i * step + lo);
  out.push_back(hi);
}

// The kind is settled first, because it sets the default name, sense and reduction, which later
// keys may override. SWR, for example, starts as a minimised goal judged by its largest value over
// the frequencies, and "reduce": "mean" changes only the second part. Frequencies left empty here
// stand for the deck's own, and a feed of 0 means that none was given; make_problem settles both.
GoalPlan read_goal(const json& g, const std::string& file, const std::string& key) {
  if (!g.is_object()) refuse(file, key, "expected an object with a \"goal\"");
  only_keys(g,
            {"goal", "at", "band", "points", "reduce", "weight", "min", "max", "target", "sense",
             "direction", "feed", "name"},
            file, key);
  GoalPlan s;
  s.key = key;
  // G is const, and looking up a missing key with [] in a const JSON object is undefined, so
  // contains has to come before each lookup.
  if (!g.contains("goal")) refuse(file, key, "no \"goal\" (gain_dbi, front_to_back_db, swr, "
                                             "r_ohm or x_ohm)");
  const std::string kind = text_of(g["goal"], file, key + ".goal");
  if (kind == "gain_dbi" || kind == "gain") {
    s.kind = GoalPlan::GAIN, s.name = "gain_dbi";
  } else if (kind == "front_to_back_db" || kind == "front_to_back") {
    s.kind = GoalPlan::FRONT_TO_BACK, s.name = "front_to_back_db";
  } else if (kind == "swr") {
    s.kind = GoalPlan::SWR, s.name = "swr", s.maximise = false, s.reduce = GoalPlan::MAX;
  } else if (kind == "r_ohm" || kind == "r") {
    s.kind = GoalPlan::RESISTANCE, s.name = "r_ohm", s.maximise = false, s.reduce = GoalPlan::MEAN;
  } else if (kind == "x_ohm" || kind == "x") {
    s.kind = GoalPlan::REACTANCE, s.name = "x_ohm", s.maximise = false, s.reduce = GoalPlan::MEAN;
  } else {
    refuse(file, key + ".goal",
           "expected gain_dbi, front_to_back_db, swr, r_ohm or x_ohm, not \"" + kind + "\"");
  }
  if (g.contains("name")) s.name = text_of(g["name"], file, key + ".name");
  if (g.contains("at") && g.contains("band"))
    refuse(file, key, "give the frequencies as \"at\" or \"band\", not both");
  if (g.contains("points") && !g.contains("band"))
    refuse(file, key + ".points", "goes with a \"band\"");
  if (g.contains("at")) {
    const json& a = g["at"];
    if (a.is_array()) {
      if (a.empty() || a.size() > MAX_GOAL_FREQUENCIES)
        refuse(file, key + ".at", "expected 1 to " + std::to_string(MAX_GOAL_FREQUENCIES) +
                                      " frequencies in MHz");
      for (std::size_t i = 0; i < a.size(); ++i)
        s.frequencies.push_back(frequency(a[i], file, key + ".at[" + std::to_string(i) + "]"));
    } else {
      s.frequencies.push_back(frequency(a, file, key + ".at"));
    }
  }
  if (g.contains("band")) {
    const int points = g.contains("points") ? static_cast<int>(integer(
                                                  g["points"], file, key + ".points", 1, 1000))
                                            : 5;
    const json& b = g["band"];
    // A band is one pair or a list of pairs, told apart by whether its first element is an array.
    // With "points" 3, [[14, 14.35], [21, 21.45]] gives 3 frequencies for each pair, 6 in all.
    const bool several = b.is_array() && !b.empty() && b[0].is_array();
    const std::size_t n = several ? b.size() : 1;
    if (!b.is_array() || b.empty() || n > 100)
      refuse(file, key + ".band", "expected [LOWER, UPPER] in MHz, or a list of them");
    for (std::size_t i = 0; i < n; ++i) {
      const json& one = several ? b[i] : b;
      const std::string k = key + ".band" + (several ? "[" + std::to_string(i) + "]" : "");
      if (!one.is_array() || one.size() != 2)
        refuse(file, k, "expected [LOWER, UPPER] in MHz");
      const double lo = frequency(one[0], file, k + "[0]"), hi = frequency(one[1], file, k + "[1]");
      if (!(lo < hi)) refuse(file, k, "expected LOWER below UPPER");
      linspace(lo, hi, points, s.frequencies);
    }
    // This limit is tested after the bands are expanded; the caps of 100 bands and 1000 points
    // keep the list to 100000 values until then.
    if (s.frequencies.size() > MAX_GOAL_FREQUENCIES)
      refuse(file, key + ".band", "more than " + std::to_string(MAX_GOAL_FREQUENCIES) +
                                      " frequencies");
  }
  if (g.contains("reduce")) {
    const std::string r = text_of(g["reduce"], file, key + ".reduce");
    if (r == "min") s.reduce = GoalPlan::MIN;
    else if (r == "max") s.reduce = GoalPlan::MAX;
    else if (r == "mean") s.reduce = GoalPlan::MEAN;
    else refuse(file, key + ".reduce", "expected \"min\", \"max\" or \"mean\", not \"" + r + "\"");
  }
  if (g.contains("sense")) {
    const std::string r = text_of(g["sense"], file, key + ".sense");
    if (r != "max" && r != "min")
      refuse(file, key + ".sense", "expected \"max\" or \"min\", not \"" + r + "\"");
    s.maximise = r == "max";
  }
  if (g.contains("min")) s.min = number(g["min"], file, key + ".min");
  if (g.contains("max")) s.max = number(g["max"], file, key + ".max");
  // Equal limits pass, which asks for one exact value.
  if (s.min && s.max && !(*s.min <= *s.max)) refuse(file, key, "expected \"min\" <= \"max\"");
  if (g.contains("target")) s.target = number(g["target"], file, key + ".target");
  // The default weight depends on the limits read just above: a goal with "min" or "max" gets 0
  // and acts as a constraint alone, any other gets 1. For a goal both to limit and to steer the
  // search, the plan must give its weight.
  s.weight = g.contains("weight") ? number(g["weight"], file, key + ".weight")
                                  : (s.constraint() ? 0.0 : 1.0);
  if (s.weight < 0.0) refuse(file, key + ".weight", "expected a weight of 0 or more");
  if (!s.objective() && !s.constraint())
    refuse(file, key, "a weight of 0 and no \"min\" or \"max\": the goal does nothing");
  if (g.contains("direction")) {
    if (s.kind != GoalPlan::GAIN && s.kind != GoalPlan::FRONT_TO_BACK)
      refuse(file, key + ".direction", "goes with gain_dbi and front_to_back_db");
    s.direction = direction(g["direction"], file, key + ".direction");
  }
  if (g.contains("feed")) {
    if (s.kind == GoalPlan::GAIN || s.kind == GoalPlan::FRONT_TO_BACK)
      refuse(file, key + ".feed", "goes with swr, r_ohm and x_ohm");
    s.feed = static_cast<int>(integer(g["feed"], file, key + ".feed", 1, 100000));
  }
  return s;
}

// Bounds come as a pair, or as an object that can also carry a start. Without one, start stays
// empty and optimise_deck takes the deck's value.
VariablePlan read_variable(const std::string& name, const json& v, const std::string& file) {
  const std::string key = "symbols." + name;
  VariablePlan s;
  s.name = name;
  if (v.is_array()) {
    if (v.size() != 2) refuse(file, key, "expected [LOWER, UPPER] or {\"min\", \"max\", \"start\"}");
    s.lower = number(v[0], file, key + "[0]");
    s.upper = number(v[1], file, key + "[1]");
  } else if (v.is_object()) {
    only_keys(v, {"min", "max", "start"}, file, key);
    if (!v.contains("min") || !v.contains("max"))
      refuse(file, key, "expected both \"min\" and \"max\"");
    s.lower = number(v["min"], file, key + ".min");
    s.upper = number(v["max"], file, key + ".max");
    if (v.contains("start")) s.start = number(v["start"], file, key + ".start");
  } else {
    refuse(file, key, "expected [LOWER, UPPER] or {\"min\", \"max\", \"start\"}");
  }
  // Strictly below, because Searcher::unit divides by the width of the range.
  if (!(s.lower < s.upper)) refuse(file, key, "expected the lower bound below the upper");
  if (s.start && (*s.start < s.lower || *s.start > s.upper))
    refuse(file, key + ".start", "expected a start within the bounds");
  return s;
}

}  // namespace

// Checks the plan on its own, without the deck: size, JSON syntax, known keys, then the values,
// with tests between keys once the values they depend on are read. Whatever needs the deck, such
// as whether a symbol or a feed exists, waits for optimise_deck and make_problem. A refusal leaves
// as a PlanError that names the file and, where there is one, the key.
OptimisePlan read_plan(std::string_view text, const std::string& file) {
  if (text.size() > MAX_PLAN_BYTES)
    throw PlanError(file + ": larger than the " + std::to_string(MAX_PLAN_BYTES) +
                    " bytes a plan may have");
  json j;
  try {
    j = json::parse(text.begin(), text.end());
  } catch (const json::parse_error& e) {
    // The byte the parser stopped at, as a line and column.
    const std::size_t at = std::min<std::size_t>(e.byte == 0 ? 0 : e.byte - 1, text.size());
    int line = 1;
    std::size_t col = 1;
    for (std::size_t i = 0; i < at; ++i) {
      if (text[i] == '\n') ++line, col = 1;
      else ++col;
    }
    std::string why = e.what();
    // The library's message opens with its own error number and position. Only the part from
    // "syntax error" on is kept, as the position is already given in front.
    const std::size_t p = why.find("syntax error");
    if (p != std::string::npos) why = why.substr(p);
    throw PlanError(file + ":" + std::to_string(line) + ":" + std::to_string(col) +
                    ": not JSON: " + why);
  }
  if (!j.is_object()) throw PlanError(file + ": expected a JSON object of \"symbols\" and \"goals\"");
  only_keys(j,
            {"symbols", "goals", "method", "evaluations", "seed", "penalty", "tolerance",
             "population", "polish", "z0", "forward"},
            file, "");
  OptimisePlan s;
  if (!j.contains("symbols") || !j["symbols"].is_object() || j["symbols"].empty())
    refuse(file, "symbols", "expected an object of the SY symbols to vary, each with its bounds");
  if (j["symbols"].size() > MAX_VARIABLES)
    refuse(file, "symbols", "more than " + std::to_string(MAX_VARIABLES) + " symbols");
  // This JSON type keeps keys in the order of the file, so the variables, and with them the
  // vectors of symbol values, follow the order of the plan.
  for (const auto& [name, v] : j["symbols"].items()) s.variables.push_back(read_variable(name, v, file));
  if (!j.contains("goals") || !j["goals"].is_array() || j["goals"].empty())
    refuse(file, "goals", "expected a list of goals");
  if (j["goals"].size() > MAX_GOALS)
    refuse(file, "goals", "more than " + std::to_string(MAX_GOALS) + " goals");
  std::map<std::string, int> seen;
  for (std::size_t i = 0; i < j["goals"].size(); ++i) {
    GoalPlan g = read_goal(j["goals"][i], file, "goals[" + std::to_string(i) + "]");
    // Repeated names are numbered from the second on: two swr goals become swr and swr_2. The
    // count is kept under the name as given, so a third becomes swr_3.
    const int n = ++seen[g.name];
    if (n > 1) g.name += "_" + std::to_string(n);
    s.goals.push_back(std::move(g));
  }
  if (j.contains("method")) {
    const std::string m = text_of(j["method"], file, "method");
    if (m == "nelder-mead" || m == "nm") s.method = OptimisePlan::NELDER_MEAD;
    else if (m == "de" || m == "differential-evolution") s.method = OptimisePlan::DIFFERENTIAL_EVOLUTION;
    else refuse(file, "method", "expected \"nelder-mead\" or \"de\", not \"" + m + "\"");
  }
  if (j.contains("evaluations"))
    s.evaluations = integer(j["evaluations"], file, "evaluations", 1, MAX_EVALUATIONS);
  if (j.contains("seed")) {
    const json& v = j["seed"];
    // Handled apart from integer(), whose long could not hold seeds up to 2^64 - 1. The parser
    // stores non-negative whole numbers as unsigned, so only a signed value needs the test for
    // below 0.
    if (!v.is_number_integer() || (!v.is_number_unsigned() && v.get<long long>() < 0))
      refuse(file, "seed", "expected a whole number from 0 to 2^64 - 1");
    s.seed = v.get<std::uint64_t>();
  }
  if (j.contains("penalty")) {
    s.penalty = number(j["penalty"], file, "penalty");
    if (!(s.penalty > 0.0)) refuse(file, "penalty", "expected a number above 0");
  }
  if (j.contains("tolerance")) {
    s.tolerance = number(j["tolerance"], file, "tolerance");
    if (!(s.tolerance >= 0.0) || s.tolerance > 1.0) refuse(file, "tolerance", "expected a number from 0 to 1");
  }
  const int k = static_cast<int>(s.variables.size());
  if (j.contains("population")) {
    // The method was read above, so the order of these keys in the file makes no difference.
    if (s.method != OptimisePlan::DIFFERENTIAL_EVOLUTION)
      refuse(file, "population", "goes with the method \"de\"");
    s.population = static_cast<int>(integer(j["population"], file, "population", 5, 100000));
  }
  if (j.contains("polish")) {
    if (!j["polish"].is_boolean()) refuse(file, "polish", "expected true or false");
    if (s.method != OptimisePlan::DIFFERENTIAL_EVOLUTION)
      refuse(file, "polish", "goes with the method \"de\"");
    s.polish = j["polish"].get<bool>();
  }
  if (j.contains("z0")) {
    s.z0 = number(j["z0"], file, "z0");
    if (!(*s.z0 > 0.0)) refuse(file, "z0", "expected a reference impedance above 0 ohm");
  }
  if (j.contains("forward")) s.forward = direction(j["forward"], file, "forward");
  // A search needs its first simplex or generation whole.
  const long first = s.method == OptimisePlan::NELDER_MEAD
                         ? k + 1
                         : (s.population ? s.population : std::max(5, 15 * k));
  // FIRST is the cost of the opening batch: 3 symbols need 4 evaluations for a simplex, or 45 for
  // a generation unless "population" says otherwise. The test covers a default budget as well. The
  // search relies on it, since without a first batch there is no best design to return.
  if (s.evaluations < first)
    refuse(file, "evaluations", "expected at least " + std::to_string(first) + " (the first " +
                                    (s.method == OptimisePlan::NELDER_MEAD ? "simplex" : "generation") +
                                    " of " + std::to_string(k) + " symbols)");
  return s;
}

// ---------------------------------------------------------------------------------------
// Goals

Problem make_problem(const OptimisePlan& plan, const Deck& deck, double z0,
                     const std::string& plan_name) {
  // Fills in what the plan left open from the deck, then gives each goal indices into frequency
  // and direction lists shared by all goals. A design is thus analysed once at each distinct
  // frequency, however many goals look at it. The goals changed here are copies; the plan keeps
  // its own.
  Problem p;
  p.goals = plan.goals;
  p.z0 = z0;
  p.penalty = plan.penalty;
  const bool ground = deck.ground.kind != GroundCard::FREE;
  for (GoalPlan& g : p.goals) {
    if (g.frequencies.empty()) {
      g.frequencies = deck.frequencies;
      if (g.frequencies.empty())
        refuse(plan_name, g.key, "no \"at\" or \"band\", and the deck has no FR frequency");
      if (g.frequencies.size() > MAX_GOAL_FREQUENCIES)
        refuse(plan_name, g.key, "no \"at\" or \"band\", and the deck's FR card has more than " +
                                     std::to_string(MAX_GOAL_FREQUENCIES) + " frequencies");
    }
    p.frequencies.insert(p.frequencies.end(), g.frequencies.begin(), g.frequencies.end());
    if (g.kind == GoalPlan::SWR || g.kind == GoalPlan::RESISTANCE || g.kind == GoalPlan::REACTANCE) {
      const int n = static_cast<int>(deck.sources.size());
      if (n == 0) refuse(plan_name, g.key, "the deck has no voltage source (EX 0 or 5)");
      // Feeds count from 1. When the plan named none, a deck with one source takes feed 1, and a
      // deck with several is refused as ambiguous.
      if (g.feed == 0 && n > 1)
        refuse(plan_name, g.key, "the deck has " + std::to_string(n) +
                                     " sources: say which with \"feed\" (1 to " +
                                     std::to_string(n) + ", in the order of the EX cards)");
      if (g.feed > n)
        refuse(plan_name, g.key + ".feed", "the deck has " + std::to_string(n) + " source" +
                                               (n == 1 ? "" : "s"));
      if (g.feed == 0) g.feed = 1;
    }
  }
  // Sorting and removing duplicates must both be done before an index is taken, since the indices
  // are found by binary search. The overall limit is tested after that, so a frequency shared by
  // several goals counts once.
  std::sort(p.frequencies.begin(), p.frequencies.end());
  p.frequencies.erase(std::unique(p.frequencies.begin(), p.frequencies.end()), p.frequencies.end());
  if (p.frequencies.size() > MAX_GOAL_FREQUENCIES)
    refuse(plan_name, "goals", "more than " + std::to_string(MAX_GOAL_FREQUENCIES) +
                                   " frequencies in all");
  auto direction_index = [&](double t, double ph) {
    // Directions are shared by exact match once phi is folded into one turn, where 360 becomes 0.
    // The list only grows, so an index handed out stays valid.
    ph = std::fmod(ph, 360.0);
    for (std::size_t i = 0; i < p.directions.size(); ++i)
      if (p.directions[i][0] == t && p.directions[i][1] == ph) return static_cast<int>(i);
    p.directions.push_back({t, ph});
    return static_cast<int>(p.directions.size() - 1);
  };
  for (const GoalPlan& g : p.goals) {
    std::vector<int> fi;
    // The goal's frequencies went into the shared list above as the same doubles, so lower_bound
    // lands exactly on them.
    for (double f : g.frequencies)
      fi.push_back(static_cast<int>(std::lower_bound(p.frequencies.begin(), p.frequencies.end(), f) -
                                    p.frequencies.begin()));
    p.goal_frequencies.push_back(fi);
    // -1 marks a direction the goal does not use; goals_of reads only those its kind needs.
    std::array<int, 2> d = {-1, -1};
    if (g.kind == GoalPlan::GAIN || g.kind == GoalPlan::FRONT_TO_BACK) {
      const std::array<double, 2> f = g.direction ? *g.direction : plan.forward;
      // For a forward direction of theta 60 and phi 30, the rear one in free space is theta 120
      // and phi 210, but over a ground theta 60 and phi 210. A goal's own direction takes
      // precedence over the plan's forward one.
      d[0] = direction_index(f[0], f[1]);
      // The opposite direction; over a ground, where nothing radiates below the horizon,
      // the opposite azimuth at the same elevation (as korvelin-nec's table takes it).
      if (g.kind == GoalPlan::FRONT_TO_BACK)
        d[1] = ground ? direction_index(f[0], f[1] + 180.0)
                      : direction_index(180.0 - f[0], f[1] + 180.0);
    }
    p.goal_directions.push_back(d);
  }
  return p;
}

// Reduces each goal to one value over its frequencies and sums these into an objective, which is
// to be made small, and a violation. OUT must follow P.frequencies, one entry for each, with gains
// in the order of P.directions, because the stored indices point into them. A value is recorded
// for every goal even when one is not finite, so the values stay aligned with the goals.
Trial goals_of(const Problem& p, const std::vector<DesignOut>& out) {
  Trial t;
  t.ok = true;
  t.objective = 0.0;
  t.violation = 0.0;
  for (std::size_t j = 0; j < p.goals.size(); ++j) {
    const GoalPlan& g = p.goals[j];
    double v = 0.0;
    bool first = true;
    for (int f : p.goal_frequencies[j]) {
      const DesignOut& o = out[static_cast<std::size_t>(f)];
      const std::size_t feed = static_cast<std::size_t>(std::max(g.feed, 1) - 1);
      double x = 0.0;
      switch (g.kind) {
        case GoalPlan::GAIN:
          // Gains are power ratios at this point, so 10 log10 gives decibels: a front 100 times as
          // strong as the back is 20 dB.
          x = 10.0 * std::log10(o.gains[static_cast<std::size_t>(p.goal_directions[j][0])]);
          break;
        case GoalPlan::FRONT_TO_BACK:
          x = 10.0 * std::log10(o.gains[static_cast<std::size_t>(p.goal_directions[j][0])] /
                                o.gains[static_cast<std::size_t>(p.goal_directions[j][1])]);
          break;
        case GoalPlan::SWR: x = o.swr[feed]; break;
        case GoalPlan::RESISTANCE: x = o.z[feed].real(); break;
        case GoalPlan::REACTANCE: x = o.z[feed].imag(); break;
      }
      // The first value seeds the running result, so no artificial starting extreme is needed. For
      // a mean, V holds the sum until the division after the loop.
      if (first) v = x;
      else if (g.reduce == GoalPlan::MIN) v = std::min(v, x);
      else if (g.reduce == GoalPlan::MAX) v = std::max(v, x);
      else v += x;
      first = false;
    }
    if (g.reduce == GoalPlan::MEAN) v /= static_cast<double>(p.goal_frequencies[j].size());
    t.values.push_back(v);
    if (!std::isfinite(v)) {
      t.ok = false;
      t.error = g.name + " is not finite (" + num_text(v) + ")";
      continue;
    }
    // Lower is better, so a maximised goal enters negated and a target enters as a distance. With
    // weight 2 and target 50, a value of 53 adds 6; with weight 1, a maximised gain of 12 adds
    // -12.
    if (g.objective())
      t.objective += g.weight * (g.target ? std::fabs(v - *g.target) : g.maximise ? -v : v);
    // Violations add up in each goal's own units, without weights: a minimum of 10 against a value
    // of 8.5 adds 1.5, and a maximum of 2 against 2.25 adds 0.25. The sum is exactly 0 when every
    // limit holds, and the summaries and the exit status test for just that.
    if (g.min) t.violation += std::max(*g.min - v, 0.0);
    if (g.max) t.violation += std::max(v - *g.max, 0.0);
  }
  // A failed trial loses its partial sums, which would otherwise rank it among the working
  // designs.
  if (!t.ok) t.objective = t.violation = FAILED;
  return t;
}

namespace {

// One frequency of one design.
DesignOut analyse_at(const Problem& p, const Deck& deck, const std::string& name, double f,
                     int threads) {
  // Two model paths lead to the same kind of result: decks in SEGMENTS go through
  // deck_structure_at, the rest through array_at. Gains are asked for only in the problem's
  // directions and kept in the order the result lists them, which goals_of needs to be the order
  // of P.directions.
  korvelin::Options opt;
  opt.sphere = false;
  opt.z0 = p.z0;
  opt.threads = threads;
  opt.keep_matrix = false;
  for (const auto& d : p.directions) opt.directions.push_back({d[0], d[1]});
  korvelin::Result r;
  if (deck.model == Model::SEGMENTS) {
    r = korvelin::analyse(deck_structure_at(deck, f), opt);
  } else {
    r = korvelin::analyse(array_at(deck, f), opt);
  }
  if (r.status != korvelin::Status::ok) {
    // The message as korvelin-nec gives it, the wires named by their GW cards: the
    // analysis of the deck at this frequency fails the same way, and throws it.
    Deck one = deck;
    // The copy is cut down to the failing frequency and loses its directions, as only the error is
    // wanted from it. Should analyse_deck return normally, the plain message below is thrown
    // instead, so a failed analysis never yields a DesignOut.
    one.frequencies = {f};
    one.directions.clear();
    analyse_deck(one, p.z0, name, [](const FreqOut&) {});
    std::ostringstream m;
    m << name << ": at " << f << " MHz: " << r.message;
    throw AnalysisError(m.str());
  }
  DesignOut o;
  for (const korvelin::FeedResult& fr : r.feeds) {
    o.z.push_back(fr.impedance);
    o.swr.push_back(fr.swr);
  }
  for (const korvelin::DirectionResult& d : r.directions) o.gains.push_back(d.gain);
  return o;
}

}  // namespace

// Gives one DesignOut for each of P.frequencies, in that order, as goals_of expects. The first
// failure leaves as an exception, unlike in deck_function, which records it in the design's trial.
std::vector<DesignOut> analyse_design(const Problem& p, const Deck& deck, const std::string& name,
                                      int threads) {
  std::vector<DesignOut> out;
  for (double f : p.frequencies) out.push_back(analyse_at(p, deck, name, f, threads));
  return out;
}

BatchFunction deck_function(const Problem& p,
                            const std::function<Deck(const std::vector<double>&)>& deck_of,
                            const std::string& name) {
  // The returned function holds P by reference, so the Problem must outlive it and stay in place;
  // DECK_OF and NAME are copied. It works in three passes: read the deck of each design, analyse
  // each pair of design and frequency, then gather the trials in the order of X. Splitting the
  // work by pairs lets even a single design be spread over its frequencies.
  return [&p, deck_of, name](const std::vector<std::vector<double>>& X) {
    const int M = static_cast<int>(X.size());
    const int F = static_cast<int>(p.frequencies.size());
    // An empty optional marks a design whose deck could not be read. Its message is in ERRORS, and
    // its analyses are skipped.
    std::vector<std::optional<Deck>> decks(X.size());
    std::vector<std::string> errors(X.size());
    // Nothing may leave a loop's item but its own results.
    auto read = [&](int i) {
      try {
        decks[static_cast<std::size_t>(i)] = deck_of(X[static_cast<std::size_t>(i)]);
      } catch (const std::exception& e) {
        errors[static_cast<std::size_t>(i)] = e.what();
      }
    };
    kv::PARFOR(M, M > 1 ? 0 : 1, read);
    std::vector<DesignOut> out(static_cast<std::size_t>(M) * static_cast<std::size_t>(F));
    std::vector<std::string> failed(out.size());
    // Parallel work goes either to the loop or into the analysis: with more than one item each
    // analysis is held to a single thread, and a lone item gets the 0 setting instead.
    const int threads = M * F > 1 ? 1 : 0;
    auto analyse = [&](int k) {
      // K runs over designs times frequencies. With 3 frequencies, item 7 is design 2 (7 / 3) at
      // frequency 1 (7 % 3), both counted from 0. An item writes only to its own slot, so the
      // slots need no lock.
      const std::size_t i = static_cast<std::size_t>(k / F);
      if (!decks[i]) return;
      try {
        out[static_cast<std::size_t>(k)] =
            analyse_at(p, *decks[i], name, p.frequencies[static_cast<std::size_t>(k % F)], threads);
      } catch (const std::exception& e) {
        failed[static_cast<std::size_t>(k)] = e.what();
      }
    };
    kv::PARFOR(M * F, M * F > 1 ? 0 : 1, analyse);
    std::vector<Trial> trials(X.size());
    for (std::size_t i = 0; i < X.size(); ++i) {
      Trial& t = trials[i];
      if (!decks[i]) {
        t.error = errors[i];
        continue;
      }
      const auto first = out.begin() + static_cast<std::ptrdiff_t>(i * static_cast<std::size_t>(F));
      bool ok = true;
      // The lowest failing frequency supplies the design's error, whichever analysis finished
      // first, so the message does not depend on timing.
      for (int f = 0; f < F && ok; ++f) {
        const std::string& e = failed[i * static_cast<std::size_t>(F) + static_cast<std::size_t>(f)];
        if (!e.empty()) t.error = e, ok = false;
      }
      if (ok) t = goals_of(p, std::vector<DesignOut>(first, first + F));
    }
    return trials;
  };
}

// ---------------------------------------------------------------------------------------
// The searches

namespace {

// Designs a search keeps in its cache (each some hundred bytes).
constexpr std::size_t MAX_CACHED = 1000000;

// Draws of a fixed sequence for a seed, the same with every standard library.
struct Random {
  // The C++ standard fixes this engine's sequence but not the algorithms of the library's
  // distributions, so the draws below are built from its raw output.
  std::mt19937_64 g;
  explicit Random(std::uint64_t seed) : g(seed) {}
  // Dropping 11 of the 64 bits leaves 53, as many as a double holds exactly. Scaled by 2^-53, the
  // result starts at 0 and stays below 1.
  double uniform() { return static_cast<double>(g() >> 11) * 0x1.0p-53; }
  // Gives 0 to N - 1. N must be above 0, since a remainder by 0 is undefined.
  int below(int n) { return static_cast<int>(g() % static_cast<std::uint64_t>(n)); }
};

// Bookkeeping shared by both searches: it maps points of the unit cube to symbol values, caches
// trials, counts the budget and remembers the best design and the start. In the cube a step means
// the same fraction of each range, whatever the symbols' units. State carries over from one search
// to the next, which lets a polish continue with the same budget, cache and best design. The plan
// and the batch function are held by reference and must outlive the object.
class Searcher {
 public:
  Searcher(const OptimisePlan& plan, const std::vector<double>& lower,
           const std::vector<double>& upper, double penalty, const BatchFunction& f)
      : plan_(plan), lo_(lower), hi_(upper), penalty_(penalty), f_(f), k_(lower.size()) {}

  // The penalised objectives of the points U of the unit cube.
  std::vector<double> evaluate(const std::vector<std::vector<double>>& U) {
    std::vector<std::vector<double>> X;
    for (const auto& u : U) X.push_back(point(u));
    std::vector<std::vector<double>> missing;
    std::map<std::vector<double>, Trial> fresh;
    // Designs go to the batch function only if they are neither in the cache nor earlier in this
    // batch. The budget still counts each point, so a search that keeps returning to known points
    // ends too. Of 5 points with 2 cached and 2 of the others equal, 2 designs are analysed and 5
    // evaluations counted.
    for (const auto& x : X)
      if (!cache_.count(x) && fresh.emplace(x, Trial{}).second) missing.push_back(x);
    if (!missing.empty()) {
      std::vector<Trial> t = f_(missing);
      for (std::size_t i = 0; i < missing.size(); ++i) {
        // The count is tested before it rises, so only the very first failure leaves its message.
        if (!t[i].ok && failed_++ == 0) first_error_ = t[i].error;
        fresh[missing[i]] = std::move(t[i]);
      }
      analysed_ += static_cast<long>(missing.size());
    }
    std::vector<double> out;
    for (const auto& x : X) {
      const auto c = cache_.find(x);
      // T may refer into the cache, so the cache must not be cleared before this loop is done.
      const Trial& t = c != cache_.end() ? c->second : fresh.at(x);
      const double v = t.penalised(penalty_);
      ++evaluations_;
      // A tie keeps the earlier design. The best is tracked here and not in the searches, so a
      // good point counts even if a search drops it or stops right after it for want of budget.
      if (!have_best_ || v < best_value_) {
        have_best_ = true;
        best_value_ = v;
        best_ = x;
        best_trial_ = t;
      }
      // The flag keeps the first trial recorded. A polish sets a new start, and the summary must
      // still show the original one.
      if (x == start_x_ && !have_start_) have_start_ = true, start_trial_ = t;
      out.push_back(v);
    }
    // The cache holds at most MAX_CACHED designs: past that it starts again.
    if (cache_.size() + fresh.size() > MAX_CACHED) cache_.clear();
    // The keys in FRESH were not in the cache, so merge moves all of them across. After a clear,
    // the cache holds just this batch.
    cache_.merge(fresh);
    if (progress_) progress_(evaluations_, best_value_);
    return out;
  }

  double evaluate1(const std::vector<double>& u) { return evaluate({u})[0]; }

  long left() const { return plan_.evaluations - evaluations_; }

  std::vector<double> unit(const std::vector<double>& x) const {
    std::vector<double> u(k_);
    for (std::size_t j = 0; j < k_; ++j) u[j] = (x[j] - lo_[j]) / (hi_[j] - lo_[j]);
    return u;
  }

  // The start maps to itself exactly (through the cube it could move by a rounding).
  void set_start(const std::vector<double>& x) {
    start_x_ = x;
    start_u_ = unit(x);
  }

  std::vector<double> point(const std::vector<double>& u) const {
    // The exact comparison is intended: both searches put unit(start) into their first batch, and
    // it must come back as the very same symbol values.
    if (u == start_u_) return start_x_;
    // The clamp takes off a rounding beyond a bound, as when LO + 1 * (HI - LO) lands just above
    // HI.
    std::vector<double> x(k_);
    for (std::size_t j = 0; j < k_; ++j)
      x[j] = std::clamp(lo_[j] + u[j] * (hi_[j] - lo_[j]), lo_[j], hi_[j]);
    return x;
  }

  std::string nelder_mead(const std::vector<double>& start);
  std::string differential_evolution(const std::vector<double>& start);

  const OptimisePlan& plan_;
  std::vector<double> lo_, hi_;
  double penalty_;
  const BatchFunction& f_;
  std::size_t k_;
  std::map<std::vector<double>, Trial> cache_;
  Progress progress_;
  long evaluations_ = 0, analysed_ = 0, failed_ = 0;
  std::string first_error_;
  bool have_best_ = false;
  double best_value_ = 0.0;
  std::vector<double> best_;
  Trial best_trial_;
  std::vector<double> start_x_, start_u_;
  bool have_start_ = false;
  Trial start_trial_;
};

std::string spent(long budget) {
  return "the budget of " + std::to_string(budget) + " evaluations is spent";
}

// Nelder and Mead's simplex search in the unit cube of the bounds (points outside it moved
// onto it), with the coefficients of Gao and Han (Comput. Optim. Appl. 51 (2012) 259-277),
// adapted to the dimension; the first simplex the start and a step of 5 % of each range.
// The first simplex and a shrink are each one batch.
std::string Searcher::nelder_mead(const std::vector<double>& x0) {
  const std::size_t n = k_;
  const double N = static_cast<double>(n);
  // For 2 symbols these are the classic 2, 0.5 and 0.5 for expansion, contraction and shrink. For
  // 4 they become 1.5, 0.625 and 0.75, so the simplex changes shape more gently as the dimension
  // rises.
  const double RHO = 1.0, CHI = 1.0 + 2.0 / N, PSI = 0.75 - 1.0 / (2.0 * N),
               SIGMA = 1.0 - 1.0 / N;
  const double tol = plan_.tolerance;
  auto clip = [](std::vector<double> u) {
    for (double& v : u) v = std::clamp(v, 0.0, 1.0);
    return u;
  };
  std::vector<std::vector<double>> sim{unit(x0)};
  for (std::size_t j = 0; j < n; ++j) {
    std::vector<double> y = sim[0];
    // The step turns inward where it would leave the cube: 0.50 goes to 0.55, but 0.97 goes to
    // 0.92. Clipping instead would shorten the step, to nothing at 1, and flatten the simplex in
    // that coordinate.
    y[j] = y[j] + 0.05 <= 1.0 ? y[j] + 0.05 : y[j] - 0.05;
    sim.push_back(y);
  }
  if (left() < static_cast<long>(n + 1)) return spent(plan_.evaluations);
  std::vector<double> fs = evaluate(sim);
  auto order = [&] {
    std::vector<std::size_t> idx(n + 1);
    // Puts the best vertex at index 0 and the worst at index n, which the steps below rely on. The
    // stable sort keeps equal vertices in their former order, so a run can be repeated.
    for (std::size_t i = 0; i <= n; ++i) idx[i] = i;
    std::stable_sort(idx.begin(), idx.end(), [&](std::size_t a, std::size_t b) { return fs[a] < fs[b]; });
    std::vector<std::vector<double>> s2;
    std::vector<double> f2;
    for (std::size_t i : idx) s2.push_back(sim[i]), f2.push_back(fs[i]);
    sim.swap(s2);
    fs.swap(f2);
  };
  order();
  for (long iteration = 0;; ++iteration) {
    // Both measures are distances from the best vertex: DX the largest in a coordinate, as a
    // fraction of its range, and DF the largest in the objective, in absolute terms. Both must be
    // within the tolerance, since equal objectives alone can also come from a simplex that is
    // still wide.
    double dx = 0.0, df = 0.0;
    for (std::size_t i = 1; i <= n; ++i) {
      df = std::max(df, std::fabs(fs[i] - fs[0]));
      for (std::size_t j = 0; j < n; ++j) dx = std::max(dx, std::fabs(sim[i][j] - sim[0][j]));
    }
    if (dx <= tol && df <= tol)
      return "converged: the simplex within " + num_text(tol) + " of the ranges and the objective within " +
             num_text(tol) + " (" + std::to_string(iteration) + " iterations)";
    if (left() < 1) return spent(plan_.evaluations);
    std::vector<double> xbar(n, 0.0);
    // The worst vertex, at index n, is left out of the centroid, because it is the one to be moved
    // along the line through that point.
    for (std::size_t i = 0; i < n; ++i)
      for (std::size_t j = 0; j < n; ++j) xbar[j] += sim[i][j] / N;
    auto along = [&](double c) {
      std::vector<double> y(n);
      // C = 1 reflects the worst vertex through the centroid, a larger C goes further, and a C
      // between -1 and 0 stays on the worst vertex's side. With centroid 0.4 and worst 0.2, C = 1
      // gives 0.6 and C = -0.5 gives 0.3.
      for (std::size_t j = 0; j < n; ++j) y[j] = xbar[j] + c * (xbar[j] - sim[n][j]);
      return clip(y);
    };
    const std::vector<double> xr = along(RHO);
    const double fr = evaluate1(xr);
    bool shrink = false;
    if (fr < fs[0]) {
      // With the budget gone, the reflected point is taken without trying the expansion, and the
      // next round ends the search.
      if (left() < 1) {
        sim[n] = xr, fs[n] = fr;
      } else {
        const std::vector<double> xe = along(RHO * CHI);
        const double fe = evaluate1(xe);
        if (fe < fr) sim[n] = xe, fs[n] = fe;
        else sim[n] = xr, fs[n] = fr;
      }
    } else if (fr < fs[n - 1]) {
      sim[n] = xr, fs[n] = fr;
    } else {
      if (left() < 1) return spent(plan_.evaluations);
      // A reflection that beats only the worst vertex contracts on the far side of the centroid;
      // one that does not beat even that contracts on the near side. If the contraction brings no
      // gain, the vertices other than the best are drawn towards it.
      if (fr < fs[n]) {
        const std::vector<double> xc = along(PSI * RHO);
        const double fc = evaluate1(xc);
        if (fc <= fr) sim[n] = xc, fs[n] = fc;
        else shrink = true;
      } else {
        const std::vector<double> xcc = along(-PSI);
        const double fcc = evaluate1(xcc);
        if (fcc < fs[n]) sim[n] = xcc, fs[n] = fcc;
        else shrink = true;
      }
      if (shrink) {
        // A shrink costs n evaluations and is not begun unless all of them are left. Otherwise SIM
        // would hold moved vertices whose objectives in FS were never computed.
        if (left() < static_cast<long>(n)) return spent(plan_.evaluations);
        std::vector<std::vector<double>> moved;
        for (std::size_t i = 1; i <= n; ++i) {
          for (std::size_t j = 0; j < n; ++j) sim[i][j] = sim[0][j] + SIGMA * (sim[i][j] - sim[0][j]);
          moved.push_back(sim[i]);
        }
        const std::vector<double> fm = evaluate(moved);
        for (std::size_t i = 1; i <= n; ++i) fs[i] = fm[i - 1];
      }
    }
    order();
  }
}

// Storn and Price's differential evolution (J. Global Optim. 11 (1997) 341-359), the
// "best/1/bin" variant: each trial the best design plus F times the difference of two
// others, crossed over with its parent at a rate of 0.7; F drawn from 0.5 to 1 at each
// generation (dither); a coordinate outside the cube drawn anew within it. The first
// population a Latin hypercube with the start in it; a generation is one batch, and then
// replaces its parents where it is no worse. Stops when the spread of the population's
// objectives is within the tolerance of their mean.
std::string Searcher::differential_evolution(const std::vector<double>& x0) {
  // The draws all come from this one generator, outside the parallel analyses and in a fixed
  // order, so a seed repeats the search. Adding, dropping or reordering a draw changes the results
  // for a given seed.
  Random rng(plan_.seed);
  const std::size_t n = k_;
  const int P = plan_.population ? plan_.population : std::max(5, 15 * static_cast<int>(n));
  const double CR = 0.7;
  std::vector<std::vector<double>> pop(static_cast<std::size_t>(P), std::vector<double>(n));
  for (std::size_t j = 0; j < n; ++j) {
    std::vector<int> perm(static_cast<std::size_t>(P));
    for (int i = 0; i < P; ++i) perm[static_cast<std::size_t>(i)] = i;
    // A separate shuffle for each coordinate puts exactly one member into each of P equal slices.
    // With P = 30, slice 7 and a draw of 0.5 give 7.5 / 30 = 0.25.
    for (int i = P - 1; i > 0; --i) std::swap(perm[static_cast<std::size_t>(i)], perm[static_cast<std::size_t>(rng.below(i + 1))]);
    for (int i = 0; i < P; ++i)
      pop[static_cast<std::size_t>(i)][j] = (perm[static_cast<std::size_t>(i)] + rng.uniform()) / P;
  }
  // The start replaces member 0 after the sampling, so the other members do not depend on where
  // the start lies.
  pop[0] = unit(x0);
  if (left() < P) return spent(plan_.evaluations);
  std::vector<double> e = evaluate(pop);
  for (long generation = 1;; ++generation) {
    // VAR is divided by P, so its root is the spread of this very population. It is compared with
    // the tolerance times the size of the mean: with a tolerance of 0.01 and a mean of -12, the
    // spread must be within 0.12.
    double mean = 0.0, var = 0.0;
    for (double v : e) mean += v / P;
    for (double v : e) var += (v - mean) * (v - mean) / P;
    // (A population of designs none of which could be analysed has not converged.)
    if (*std::min_element(e.begin(), e.end()) < FAILED &&
        std::sqrt(var) <= plan_.tolerance * std::fabs(mean))
      return "converged: the population's objectives within " + num_text(plan_.tolerance) +
             " of their mean (" + std::to_string(generation - 1) + " generations of " +
             std::to_string(P) + ")";
    // A generation is evaluated whole or not at all, so up to P - 1 evaluations can be left over
    // here, which a polish may still use.
    if (left() < P)
      return spent(plan_.evaluations) + " (" + std::to_string(generation - 1) + " generations of " +
             std::to_string(P) + ")";
    // BEST and F hold for the whole generation, as members are replaced only after the batch
    // returns. F comes from a single draw: 0.4 gives 0.7.
    const std::size_t best = static_cast<std::size_t>(std::min_element(e.begin(), e.end()) - e.begin());
    const double F = 0.5 + 0.5 * rng.uniform();
    std::vector<std::vector<double>> trials;
    for (int i = 0; i < P; ++i) {
      // These loops need at least 3 members to end; the plan accepts no population below 5, and
      // the default is no smaller.
      int r1, r2;
      do r1 = rng.below(P); while (r1 == i);
      do r2 = rng.below(P); while (r2 == i || r2 == r1);
      std::vector<double> t = pop[static_cast<std::size_t>(i)];
      // JR is the coordinate taken from the mutant whatever the rate, so a trial does not simply
      // copy its parent's coordinates. At JR the || below skips the crossover draw, which is part
      // of the fixed sequence.
      const std::size_t jr = static_cast<std::size_t>(rng.below(static_cast<int>(n)));
      for (std::size_t j = 0; j < n; ++j) {
        if (j == jr || rng.uniform() < CR) {
          t[j] = pop[best][j] + F * (pop[static_cast<std::size_t>(r1)][j] - pop[static_cast<std::size_t>(r2)][j]);
          if (t[j] < 0.0 || t[j] > 1.0) t[j] = rng.uniform();
        }
      }
      trials.push_back(std::move(t));
    }
    const std::vector<double> et = evaluate(trials);
    // An equal objective replaces the parent too, which lets the population drift across a flat
    // region.
    for (std::size_t i = 0; i < static_cast<std::size_t>(P); ++i)
      if (et[i] <= e[i]) pop[i] = trials[i], e[i] = et[i];
  }
}

}  // namespace

// Runs the chosen method on one Searcher, then the polish on the same one if asked, and copies out
// its tallies. The budget must cover the first simplex or generation, as read_plan checks; with
// less, nothing is evaluated and the result has no best design.
SearchResult search(const OptimisePlan& plan, const std::vector<double>& lower,
                    const std::vector<double>& upper, const std::vector<double>& start,
                    double penalty, const BatchFunction& f, const Progress& progress) {
  Searcher s(plan, lower, upper, penalty, f);
  s.progress_ = progress;
  SearchResult r;
  r.start = start;
  for (std::size_t j = 0; j < start.size(); ++j) r.start[j] = std::clamp(start[j], lower[j], upper[j]);
  s.set_start(r.start);
  if (plan.method == OptimisePlan::NELDER_MEAD) {
    r.message = "Nelder-Mead: " + s.nelder_mead(r.start);
  } else {
    r.message = "differential evolution: " + s.differential_evolution(r.start);
    if (plan.polish) {
      // A copy, because best_ changes as the polish finds better designs. The result is the best
      // of both searches, so polishing cannot make it worse.
      const std::vector<double> from = s.best_;
      s.set_start(from);   // exactly the design found, which the cache then gives
      // The polish needs a first simplex of its own, one evaluation more than there are symbols,
      // out of what the first search left.
      if (s.left() >= static_cast<long>(s.k_ + 1))
        r.message += "; polished by Nelder-Mead: " + s.nelder_mead(from);
      else
        r.message += "; no budget left to polish";
    }
  }
  r.x = s.best_;
  r.best = s.best_trial_;
  r.at_start = s.start_trial_;
  r.evaluations = s.evaluations_;
  r.analysed = s.analysed_;
  r.failed = s.failed_;
  r.first_error = s.first_error_;
  return r;
}

// ---------------------------------------------------------------------------------------
// Decks

namespace {

// X must follow the order of plan.variables and be no longer than it.
std::map<std::string, double> values_of(const OptimisePlan& plan, const std::vector<double>& x) {
  std::map<std::string, double> m;
  for (std::size_t j = 0; j < x.size(); ++j) m[plan.variables[j].name] = x[j];
  return m;
}

Deck one_run(std::string_view text, const std::string& name, Model model,
             const std::map<std::string, double>& values) {
  // The goals are judged on one set of results, so a deck that gives no run, or several, is
  // refused. The count is checked each time a design is read, because the symbol values take part
  // in the reading.
  std::vector<Deck> runs = read_runs(text, name, model, values);
  if (runs.size() != 1)
    throw DeckError(name + ": the deck has " + std::to_string(runs.size()) +
                    " runs (XQ, RP, NE or NH cards with changes between them): the optimiser "
                    "takes a deck of one run");
  return std::move(runs.front());
}

}  // namespace

// The order matters: symbols and starts are settled first, because the deck is read at the start
// values to give make_problem its sources, ground and reference impedance. The start is then
// analysed once before the search, outside the budget. The batch function refers to the problem
// and plan inside O, so these must not be replaced while the search runs.
OptimiseOutcome optimise_deck(const OptimisePlan& plan, const std::string& plan_name,
                              std::string_view text, const std::string& name, Model model,
                              double z0, const Progress& progress) {
  OptimiseOutcome o;
  o.plan = plan;
  const std::vector<Symbol> symbols = deck_symbols(text, name);
  std::vector<double> lower, upper, start;
  for (VariablePlan& v : o.plan.variables) {
    const auto s = std::find_if(symbols.begin(), symbols.end(),
                                [&](const Symbol& y) { return y.name == v.name; });
    if (s == symbols.end()) {
      std::string list;
      for (const Symbol& y : symbols) list += (list.empty() ? "" : ", ") + y.name;
      refuse(plan_name, "symbols." + v.name,
             "the deck " + name + " defines no SY symbol " + v.name +
                 (list.empty() ? " (it has no SY card)" : " (it defines " + list + ")"));
    }
    // A start taken from the deck has to lie within the bounds, or search would clamp it and
    // quietly begin from another design. The start found is stored in the outcome's plan; the
    // caller's plan stays as given.
    if (!v.start) {
      if (s->value < v.lower || s->value > v.upper)
        refuse(plan_name, "symbols." + v.name,
               "the deck's value " + num_text(s->value) + " (line " + std::to_string(s->line) +
                   ") lies outside the bounds; give a \"start\" within them");
      v.start = s->value;
    }
    lower.push_back(v.lower);
    upper.push_back(v.upper);
    start.push_back(*v.start);
  }
  const Deck first = one_run(text, name, model, values_of(o.plan, start));
  // The plan's reference impedance comes first, then the deck's if it is above 0, then the
  // argument.
  const double ref = o.plan.z0 ? *o.plan.z0 : first.z0 > 0.0 ? first.z0 : z0;
  o.problem = make_problem(o.plan, first, ref, plan_name);
  // The deck as it stands must be analysable and give every goal.
  const Trial t0 = goals_of(o.problem, analyse_design(o.problem, first, name));
  // The summaries read the start's values goal by goal, so a start that lacks them must not get
  // past this point.
  if (!t0.ok) throw AnalysisError(name + ": at its start: " + t0.error);
  const std::string deck_name = name;
  const Model m = model;
  const std::string deck_text(text);
  const OptimisePlan& sp = o.plan;
  const BatchFunction f = deck_function(
      o.problem,
      [&](const std::vector<double>& x) { return one_run(deck_text, deck_name, m, values_of(sp, x)); },
      name);
  o.result = search(o.plan, lower, upper, start, o.plan.penalty, f, progress);
  // The values found go into the deck text itself. It is then read back with an empty map, so that
  // the symbols as written, and no overrides, decide the design being checked.
  o.deck = set_symbols(text, name, values_of(o.plan, o.result.x));
  // The deck written must be the design found: read back as it stands, it gives the same
  // goals to the bit.
  const Deck back = one_run(o.deck, name, model, {});
  const Trial t = goals_of(o.problem, analyse_design(o.problem, back, name));
  bool same = t.ok && t.values.size() == o.result.best.values.size();
  // memcmp compares bits, so values that merely print alike count as different. The analysis
  // therefore has to repeat its results to the last bit, or a good search would end in this error.
  for (std::size_t j = 0; same && j < t.values.size(); ++j)
    same = std::memcmp(&t.values[j], &o.result.best.values[j], sizeof(double)) == 0;
  if (!same)
    throw AnalysisError(name + ": the optimised deck, read back, does not give the goals of "
                               "the design found (nothing is written)");
  return o;
}

// ---------------------------------------------------------------------------------------
// Summaries and the command

namespace {

std::string frequencies_text(const GoalPlan& g) {
  // minmax_element is used because "at" may list frequencies in any order; the list is not empty
  // once make_problem has run. Five frequencies from 14 to 14.35 with the largest value kept read
  // as "14-14.35 MHz (5) max".
  const auto [lo, hi] = std::minmax_element(g.frequencies.begin(), g.frequencies.end());
  std::string s = g.frequencies.size() == 1 ? num_text(*lo) + " MHz"
                                            : num_text(*lo) + "-" + num_text(*hi) + " MHz (" +
                                                  std::to_string(g.frequencies.size()) + ")";
  if (g.frequencies.size() > 1)
    s += g.reduce == GoalPlan::MIN ? " min" : g.reduce == GoalPlan::MAX ? " max" : " mean";
  return s;
}

// A maximised goal with a minimum of 10 and a weight of 2 reads ">= 10; maximised, weight 2". A
// constraint alone shows just its limits.
std::string role_text(const GoalPlan& g) {
  std::string s;
  if (g.min && g.max) s = num_text(*g.min) + " to " + num_text(*g.max);
  else if (g.min) s = ">= " + num_text(*g.min);
  else if (g.max) s = "<= " + num_text(*g.max);
  if (g.objective()) {
    if (!s.empty()) s += "; ";
    s += g.target ? "target " + num_text(*g.target) : g.maximise ? "maximised" : "minimised";
    if (g.weight != 1.0) s += ", weight " + num_text(g.weight);
  }
  return s;
}

// The limits are inclusive, in step with goals_of, where a value right on a limit adds no
// violation.
bool met(const GoalPlan& g, double v) {
  return (!g.min || v >= *g.min) && (!g.max || v <= *g.max);
}

// Text longer than W is kept whole, and the added space keeps the columns apart even then.
std::string pad(std::string s, std::size_t w) {
  if (s.size() < w) s.append(w - s.size(), ' ');
  return s + " ";
}

}  // namespace

std::string summary_text(const OptimiseOutcome& o, const std::string& name,
                         const std::string& output) {
  const SearchResult& r = o.result;
  std::ostringstream s;
  s << "Deck " << name << " optimised, seed " << o.plan.seed << ", z0 " << num_text(o.problem.z0)
    << " ohm: " << r.message << ".\n"
    << r.evaluations << " evaluations (" << r.analysed << " designs analysed, the rest from the "
    << "cache) of a budget of " << o.plan.evaluations << ".\n"
    << "Written to " << output << ".\n";
  if (r.failed > 0)
    s << r.failed << " of the designs analysed could not be (counted worse than any other); "
      << "the first: " << r.first_error << "\n";
  s << "\n";
  // The widths start from the headings, "Symbol" here and "Goal" and "Frequencies" below, and grow
  // with the longest entry.
  std::size_t w = 6;
  for (const VariablePlan& v : o.plan.variables) w = std::max(w, v.name.size());
  // 17 characters hold the longest number that %.10g prints, such as -1.234567891e-100.
  s << pad("Symbol", w) << pad("start", 17) << pad("final", 17) << pad("lower", 17) << "upper\n";
  for (std::size_t j = 0; j < o.plan.variables.size(); ++j) {
    const VariablePlan& v = o.plan.variables[j];
    char a[40], b[40];
    std::snprintf(a, sizeof a, "%.10g", r.start[j]);
    std::snprintf(b, sizeof b, "%.10g", r.x[j]);
    s << pad(v.name, w) << pad(a, 17) << pad(b, 17) << pad(num_text(v.lower), 17)
      << num_text(v.upper) << "\n";
  }
  std::size_t gw = 4, fw = 11;
  for (const GoalPlan& g : o.problem.goals) {
    gw = std::max(gw, g.name.size());
    fw = std::max(fw, frequencies_text(g).size());
  }
  s << "\n" << pad("Goal", gw) << pad("Frequencies", fw) << pad("start", 12) << pad("final", 12)
    << "role\n";
  for (std::size_t j = 0; j < o.problem.goals.size(); ++j) {
    const GoalPlan& g = o.problem.goals[j];
    const double v0 = r.at_start.values[j], v1 = r.best.values[j];
    std::string role = role_text(g);
    if (g.constraint()) role += met(g, v1) ? " (met)" : " (NOT met)";
    s << pad(g.name, gw) << pad(frequencies_text(g), fw) << pad(num_text(v0), 12)
      << pad(num_text(v1), 12) << role << "\n";
  }
  s << "\nObjective " << num_text(r.at_start.objective) << " at the start, "
    << num_text(r.best.objective) << " final; violation of the constraints "
    << num_text(r.at_start.violation) << " at the start, " << num_text(r.best.violation)
    << " final" << (r.best.violation == 0.0 ? " (every constraint met).\n"
                                            : " (NOT every constraint met).\n");
  return s.str();
}

// Keys keep the order in which they are set. Numbers go in as doubles, not as the shortened text
// of the table, and entries such as "min" or "first_failure" are left out when they do not apply.
std::string summary_json(const OptimiseOutcome& o, const std::string& name,
                         const std::string& output) {
  const SearchResult& r = o.result;
  json j;
  j["deck"] = name;
  j["output"] = output;
  j["method"] = o.plan.method == OptimisePlan::NELDER_MEAD ? "nelder-mead" : "de";
  j["seed"] = o.plan.seed;
  j["z0"] = o.problem.z0;
  j["message"] = r.message;
  j["evaluations"] = r.evaluations;
  j["analysed"] = r.analysed;
  j["failed"] = r.failed;
  if (r.failed > 0) j["first_failure"] = r.first_error;
  j["budget"] = o.plan.evaluations;
  j["feasible"] = r.best.violation == 0.0;
  json syms = json::array();
  for (std::size_t k = 0; k < o.plan.variables.size(); ++k) {
    const VariablePlan& v = o.plan.variables[k];
    // A braced list of pairs that each begin with a string becomes a JSON object, so this adds one
    // object for each symbol.
    syms.push_back({{"name", v.name}, {"start", r.start[k]}, {"final", r.x[k]},
                    {"lower", v.lower}, {"upper", v.upper}});
  }
  j["symbols"] = syms;
  json goals = json::array();
  for (std::size_t k = 0; k < o.problem.goals.size(); ++k) {
    const GoalPlan& g = o.problem.goals[k];
    json x = {{"name", g.name}, {"frequencies_mhz", g.frequencies},
              {"start", r.at_start.values[k]}, {"final", r.best.values[k]},
              {"weight", g.weight}};
    if (g.min) x["min"] = *g.min;
    if (g.max) x["max"] = *g.max;
    if (g.target) x["target"] = *g.target;
    if (g.constraint()) x["met"] = met(g, r.best.values[k]);
    goals.push_back(x);
  }
  j["goals"] = goals;
  j["objective"] = {{"start", r.at_start.objective}, {"final", r.best.objective}};
  j["violation"] = {{"start", r.at_start.violation}, {"final", r.best.violation}};
  return j.dump(1) + "\n";
}

// Writes a temporary file beside PATH and renames it into place, so a reader finds either the old
// file or the whole new one. It has to be in the same directory because rename does not work
// across file systems. On failure the temporary file is removed and PATH is not replaced.
bool write_file_atomically(const std::string& path, std::string_view text, std::string& why) {
  std::string tmp = path + ".tmp-XXXXXX";
  const int fd = mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) {
    why = path + ": cannot create a temporary file beside it: " + std::strerror(errno);
    return false;
  }
  // The permissions of a new file under the umask, not mkstemp's 0600.
  const mode_t mask = umask(0);
  umask(mask);
  bool ok = fchmod(fd, 0666 & ~mask) == 0;
  std::size_t done = 0;
  while (ok && done < text.size()) {
    // write may take only part of the data or be interrupted by a signal, so the loop goes on from
    // DONE until everything is out.
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ok = false;
    else done += static_cast<std::size_t>(n);
  }
  // The data is flushed before the rename, so that the final name does not come to stand for
  // contents that never reached the disk.
  ok = ok && fsync(fd) == 0;
  // Kept because close may overwrite errno. If OK still holds at the message, it was rename that
  // failed and errno is its own; otherwise the kept code is used, or EIO where it is 0. unlink
  // comes after the message, since it may change errno too.
  const int err = errno;
  ok = close(fd) == 0 && ok;
  if (ok && std::rename(tmp.c_str(), path.c_str()) == 0) return true;
  why = path + ": cannot write: " + std::strerror(ok ? errno : err != 0 ? err : EIO);
  unlink(tmp.c_str());
  return false;
}

// Turns the outcome into an exit status: 0 for success, 2 for a plan or deck refused, 3 for a
// failed analysis or lack of memory, 6 when the output could not be written, and 7 when it was
// written but misses a constraint. SUMMARY is filled for 0 and 7 and stays empty otherwise.
int optimise_command(const std::string& plan_text, const std::string& plan_name,
                     const std::string& deck_text, const std::string& deck_name,
                     const std::string& output, bool as_json, Model model, double z0,
                     std::string& summary) {
  summary.clear();
  try {
    const OptimisePlan plan = read_plan(plan_text, plan_name);
    // On a terminal, the evaluations so far on standard error, at most ten times a second.
    const bool tty = isatty(2) != 0;
    bool shown = false;
    // The clock starts here, so a search that ends within 100 ms shows no progress at all.
    auto last = std::chrono::steady_clock::now();
    const Progress progress = [&](long n, double best) {
      const auto now = std::chrono::steady_clock::now();
      if (now - last < std::chrono::milliseconds(100)) return;
      last = now;
      std::fprintf(stderr, "\rkorvelin-nec: %ld of %ld evaluations, the best objective %-12.6g",
                   n, plan.evaluations, best);
      std::fflush(stderr);
      shown = true;
    };
    auto clear = [&] {
      if (shown) std::fprintf(stderr, "\r%78s\r", "");
      shown = false;
    };
    OptimiseOutcome o;
    try {
      o = optimise_deck(plan, plan_name, deck_text, deck_name, model, z0,
                        tty ? progress : Progress());
    } catch (...) {
      // The progress line is wiped before the handlers below print, or their message would run on
      // from it.
      clear();
      throw;
    }
    clear();
    std::string why;
    if (!write_file_atomically(output, o.deck, why)) {
      std::fprintf(stderr, "korvelin-nec: %s\n", why.c_str());
      return 6;
    }
    summary = as_json ? summary_json(o, deck_name, output) : summary_text(o, deck_name, output);
    // Only an exact 0 counts as meeting the constraints. The deck has been written by now in
    // either case, so status 7 still leaves the best design found on disk.
    if (o.result.best.violation != 0.0) {
      std::fprintf(stderr,
                   "korvelin-nec: %s: no design found meets every constraint of %s (the best "
                   "found, written to %s, misses them by %s)\n",
                   deck_name.c_str(), plan_name.c_str(), output.c_str(),
                   num_text(o.result.best.violation).c_str());
      return 7;
    }
    return 0;
  } catch (const PlanError& e) {
    std::fprintf(stderr, "korvelin-nec: %s\n", e.what());
    return 2;
  } catch (const DeckError& e) {
    std::fprintf(stderr, "korvelin-nec: %s\n", e.what());
    return 2;
  } catch (const AnalysisError& e) {
    std::fprintf(stderr, "korvelin-nec: %s\n", e.what());
    return 3;
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "korvelin-nec: out of memory\n");
    return 3;
  }
}

}  // namespace kvnec
