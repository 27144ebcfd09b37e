/*
 * Checks the deck optimiser at three levels: the search in process, the plan reader and problem
 * builder, and the built command run through a shell. Expected answers are found independently, by
 * bisecting a dipole's reactance for its resonant length and by a quadratic whose minimum is
 * known. The dipole tests share one path: a plan is parsed, made concrete against a starting deck,
 * turned into a batch function and searched. The command tests write plans and decks to a
 * temporary directory, then compare exit status, output and written files.
 */
#include "nec/optimise.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "nec/analysis.h"

namespace {

using kvnec::Deck;
using kvnec::OptimisePlan;

// A centre-fed dipole along z for 145 MHz, H metres from the centre to each end.
std::string dipole_deck(double h) {
  // The fixed text and two numbers of at most about 24 characters each stay well inside 512 bytes,
  // so the deck is not cut short.
  char b[512];
  // Seventeen significant digits carry a double through text unchanged, so the deck analysed has
  // exactly the length the search asked for. With fewer digits, neighbouring lengths would give
  // the same deck and the reactance would move in steps.
  std::snprintf(b, sizeof b,
                "CM dipole\nCE\nGW 1 11 0 0 %.17g 0 0 %.17g 0.001\nGE 0\nEX 0 1 6 0 1 0\n"
                "FR 0 1 0 0 145 0\nEN\n",
                -h, h);
  return b;
}

// The same with its half-length an SY symbol.
const char* SY_DIPOLE =
    "CM dipole\nCE\nSY H=0.5\nGW 1 11 0 0 -H 0 0 H 0.001\nGE 0\nEX 0 1 6 0 1 0\n"
    "FR 0 1 0 0 145 0\nEN\n";

// Serves as a gate: when the reader finds no symbols in a deck that has an SY card, the command
// test is skipped instead of failing.
bool symbols_read() { return !kvnec::deck_symbols(SY_DIPOLE, "sy.nec").empty(); }

// Takes the first frequency and the first feed, which is enough because the deck has one FR
// frequency and one EX card. Both at() calls throw if the analysis returns nothing.
double reactance(double h) {
  const Deck d = kvnec::read_deck(dipole_deck(h), "d.nec", kvnec::Model::SEGMENTS);
  return kvnec::analyse_deck(d, 50.0, "d.nec").at(0).feeds.at(0).z.imag();
}

// The half-length at resonance by bisection of the reactance (which rises with the
// length through zero), a direct search to compare the optimiser with.
double resonance() {
  // These ends match the bounds of the dipole plans below, so the reference answer lies inside the
  // box the optimiser searches.
  double lo = 0.45, hi = 0.55;
  // Bisection needs a sign change between the ends; without one the loop would still converge, but
  // to an end of the interval instead of a resonance.
  EXPECT_LT(reactance(lo), 0.0);
  EXPECT_GT(reactance(hi), 0.0);
  // Forty halvings shrink the 0.1 m bracket to about 1e-13 m, far below the 2e-6 and 1e-5
  // tolerances the result is compared with.
  for (int i = 0; i < 40; ++i) {
    // A negative reactance means the dipole is too short, so the middle becomes the new lower end.
    // The first middle is 0.5: if it is capacitive the bracket becomes 0.5 to 0.55, otherwise 0.45
    // to 0.5.
    const double mid = 0.5 * (lo + hi);
    (reactance(mid) < 0.0 ? lo : hi) = mid;
  }
  return 0.5 * (lo + hi);
}

// The search of PLAN over the half-length of the dipole, its deck made from the vector.
kvnec::SearchResult search_dipole(const std::string& plan_text, double start = 0.5) {
  OptimisePlan plan = kvnec::read_plan(plan_text, "plan.json");
  // The problem is built from the deck at its start, which supplies the sources and any FR
  // frequencies the goals fall back on.
  const Deck first = kvnec::read_deck(dipole_deck(start), "d.nec", kvnec::Model::SEGMENTS);
  const kvnec::Problem p = kvnec::make_problem(plan, first, 50.0, "plan.json");
  const kvnec::BatchFunction f = kvnec::deck_function(
      p,
      [](const std::vector<double>& x) {
        // The vector has one entry because these plans name one symbol; the deck is written anew
        // for each design, so no SY card is needed.
        return kvnec::read_deck(dipole_deck(x[0]), "d.nec", kvnec::Model::SEGMENTS);
      },
      "d.nec");
  // The bounds come from the plan, but the start comes from the argument, so a start written in
  // the plan's text would have no effect here.
  return kvnec::search(plan, {plan.variables[0].lower}, {plan.variables[0].upper}, {start},
                       plan.penalty, f);
}

TEST(Optimise, DipoleToResonanceAsTheDirectSearchFindsIt) {
  const double h = resonance();
  for (const char* method : {"nelder-mead", "de"}) {
    SCOPED_TRACE(method);
    // With a target the objective is the distance of the reactance from 0, so its minimum is the
    // resonance. For evolution the default population is 15 for one symbol, so 600 evaluations
    // leave room for 40 generations.
    const kvnec::SearchResult r = search_dipole(
        std::string(R"({"symbols": {"H": [0.45, 0.55]}, "method": ")") + method +
        R"(", "evaluations": 600, "seed": 3, "tolerance": 1e-9,
            "goals": [{"goal": "x_ohm", "at": 145, "target": 0}]})");
    ASSERT_TRUE(r.best.ok) << r.best.error;
    EXPECT_NEAR(r.x[0], h, 2e-6) << r.message;
    EXPECT_LT(std::fabs(r.best.values[0]), 0.01);
    EXPECT_LE(r.evaluations, 600);
    // Designs answered from the cache count as evaluations but not as analysed, so the second
    // count cannot exceed the first.
    EXPECT_LE(r.analysed, r.evaluations);
    EXPECT_EQ(r.start[0], 0.5);
  }
}

// The least resistance with a reactance of at least 0: both rise with the length, so the
// constrained optimum is the resonance, on the constraint's edge. A constraint no design
// meets leaves a violation that says so.
TEST(Optimise, ConstraintsHoldAtTheOptimumOrAreReportedMissed) {
  const double h = resonance();
  // The first goal has no bounds and is the objective; the second has a bound and no weight, so it
  // is a constraint only. Below resonance the resistance falls, so the optimum sits on the edge
  // only if the penalty grows faster than the resistance drops.
  const kvnec::SearchResult r = search_dipole(
      R"({"symbols": {"H": [0.45, 0.55]}, "evaluations": 400, "tolerance": 1e-10,
          "goals": [{"goal": "r_ohm", "at": 145},
                    {"goal": "x_ohm", "at": 145, "min": 0}]})",
      0.46);
  ASSERT_TRUE(r.best.ok) << r.best.error;
  // Exactly zero is required: a best design a hair on the capacitive side would carry a small
  // violation and fail here.
  EXPECT_EQ(r.best.violation, 0.0);
  EXPECT_GE(r.best.values[1], 0.0);
  EXPECT_NEAR(r.x[0], h, 1e-5) << r.message;
  EXPECT_GT(r.at_start.violation, 0.0);   // short: capacitive
  // The band defaults to five points, 140, 142.5, 145, 147.5 and 150 MHz, and the SWR is reduced
  // to its largest value, so one length would have to satisfy them all.
  const kvnec::SearchResult no = search_dipole(
      R"({"symbols": {"H": [0.45, 0.55]}, "evaluations": 200,
          "goals": [{"goal": "swr", "band": [140, 150], "max": 1.01}]})");
  // A trial is ok when its design could be analysed; missing a constraint shows in the violation
  // and leaves ok true.
  ASSERT_TRUE(no.best.ok);
  EXPECT_GT(no.best.violation, 0.0);
  EXPECT_GT(no.best.values[0], 1.01);
}

// A known optimum of a plain function, and the same result for the same seed.
// No design is analysed twice: the cache answers the searches' revisits.
TEST(Optimise, SearchesFindAKnownOptimumReproducibly) {
  // The set outlives single batches and single searches, so a vector handed to the function a
  // second time is noticed whenever it comes.
  std::set<std::vector<double>> seen;
  long repeats = 0;
  const kvnec::BatchFunction f = [&](const std::vector<std::vector<double>>& X) {
    std::vector<kvnec::Trial> t(X.size());
    for (std::size_t i = 0; i < X.size(); ++i) {
      // The insertion reports false for a vector already present, compared exactly, and that adds
      // one to the count.
      repeats += !seen.insert(X[i]).second;
      // The minimum is 0 at (0.3, -1.2, 2), inside the box. The product of a and b couples two
      // variables, so they cannot be solved one at a time. At the start (0, -1, 1) the offsets are
      // -0.3, 0.2 and -1, giving 0.09 + 0.16 + 1 - 0.06 = 1.19.
      const double a = X[i][0] - 0.3, b = X[i][1] + 1.2, c = X[i][2] - 2.0;
      t[i].ok = true;
      t[i].values = {a * a + 4 * b * b + c * c + a * b};
      // The search minimises the objective plus the penalised violation, so these fields steer it;
      // the r_ohm goal in the plan merely makes the plan acceptable.
      t[i].objective = t[i].values[0];
      t[i].violation = 0.0;
    }
    return t;
  };
  for (const char* method : {"nelder-mead", "de"}) {
    SCOPED_TRACE(method);
    const OptimisePlan plan = kvnec::read_plan(
        std::string(R"({"symbols": {"A": [-1, 1], "B": [-2, 0], "C": [0, 5]}, "method": ")") +
            method + R"(", "evaluations": 20000, "seed": 11, "tolerance": 1e-12,
            "goals": [{"goal": "r_ohm"}]})",
        "plan.json");
    // The bounds are passed by hand and must agree with those in the plan's text.
    const kvnec::SearchResult r = kvnec::search(plan, {-1, -2, 0}, {1, 0, 5}, {0, -1, 1}, 100.0, f);
    EXPECT_EQ(repeats, 0) << "a design analysed twice";
    EXPECT_NEAR(r.x[0], 0.3, 1e-4) << r.message;
    EXPECT_NEAR(r.x[1], -1.2, 1e-4);
    EXPECT_NEAR(r.x[2], 2.0, 1e-4);
    const kvnec::SearchResult again = kvnec::search(plan, {-1, -2, 0}, {1, 0, 5}, {0, -1, 1}, 100.0, f);
    EXPECT_EQ(again.x, r.x);
    EXPECT_EQ(again.evaluations, r.evaluations);
    // The second run starts with an empty cache and asks for the same designs, all of them already
    // in the set, so each one analysed counts as one repeat. This relies on the count being 0
    // after the first run.
    EXPECT_EQ(repeats, again.analysed);   // the same designs, in their own cache
    // Both methods are given the same start, so without clearing, the second method's first visit
    // to a shared vector would count as a repeat.
    seen.clear();
    repeats = 0;
  }
  // The polish starts from the best design of the evolution: the cache gives it.
  const OptimisePlan plan = kvnec::read_plan(
      R"({"symbols": {"A": [-1, 1], "B": [-2, 0], "C": [0, 5]}, "method": "de", "polish": true,
          "evaluations": 2000, "goals": [{"goal": "r_ohm"}]})",
      "plan.json");
  const kvnec::SearchResult r = kvnec::search(plan, {-1, -2, 0}, {1, 0, 5}, {0, -1, 1}, 100.0, f);
  EXPECT_NE(r.message.find("polished by Nelder-Mead"), std::string::npos) << r.message;
  EXPECT_EQ(repeats, 0) << "a design analysed twice";
  // The inequality is strict because the polish asks again for the best design, which counts as an
  // evaluation but is answered by the cache.
  EXPECT_LT(r.analysed, r.evaluations);
  EXPECT_EQ(static_cast<long>(seen.size()), r.analysed);
}

TEST(Optimise, PlanRefusalsNameTheKeyAndWhatWasExpected) {
  struct Case {
    std::string plan;
    const char* message;
  };
  // These fragments are valid in themselves, so in the cases built from them the one added key is
  // what gets refused.
  const std::string goals = R"("goals": [{"goal": "swr", "max": 1.5}])";
  const std::string sym = R"("symbols": {"H": [0.4, 0.6]})";
  // The first case pins line and column: on its second line a space, the quoted key, the colon, a
  // space and the bracket fill columns 1 to 11, so the stray brace is at 12. The evaluation
  // minimums follow from one symbol: a simplex of 1 + 1 = 2 designs, or a generation of 15.
  const Case cases[] = {
      {"{\"symbols\": {\"H\": [0.4, 0.6]},\n \"goals\": [}", "plan.json:2:12: not JSON"},
      {"[1, 2]", "plan.json: expected a JSON object"},
      {R"({"goals": [{"goal": "swr", "max": 1.5}]})", "plan.json: symbols: expected an object"},
      {R"({"symbols": {"H": [0.6, 0.4]}, "goals": [{"goal": "swr"}]})",
       "symbols.H: expected the lower bound below the upper"},
      {R"({"symbols": {"H": {"min": 0.4, "max": 0.6, "start": 0.7}}, "goals": [{"goal": "swr"}]})",
       "symbols.H.start: expected a start within the bounds"},
      {R"({"symbols": {"H": {"min": 0.4, "high": 0.6}}, "goals": [{"goal": "swr"}]})",
       "symbols.H.high: unknown key"},
      {std::string("{") + sym + R"(, "goals": []})", "goals: expected a list of goals"},
      {std::string("{") + sym + R"(, "goals": [{"goal": "gain", "band": [146, 144]}]})",
       "goals[0].band: expected LOWER below UPPER"},
      {std::string("{") + sym + R"(, "goals": [{"goal": "swr", "at": -3}]})",
       "goals[0].at: expected a frequency in MHz above 0"},
      {std::string("{") + sym + R"(, "goals": [{"goal": "vswr"}]})",
       "goals[0].goal: expected gain_dbi, front_to_back_db, swr, r_ohm or x_ohm, not \"vswr\""},
      {std::string("{") + sym + R"(, "goals": [{"goal": "swr", "weight": 0}]})",
       "goals[0]: a weight of 0 and no \"min\" or \"max\""},
      {std::string("{") + sym + R"(, "goals": [{"goal": "swr", "at": 145, "band": [1, 2]}]})",
       "goals[0]: give the frequencies as \"at\" or \"band\", not both"},
      {std::string("{") + sym + R"(, "goals": [{"goal": "gain", "feed": 2}]})",
       "goals[0].feed: goes with swr, r_ohm and x_ohm"},
      {std::string("{") + sym + R"(, "goals": [{"goal": "swr", "reduce": "median"}]})",
       "goals[0].reduce: expected \"min\", \"max\" or \"mean\""},
      {std::string("{") + sym + ", " + goals + R"(, "method": "anneal"})",
       "method: expected \"nelder-mead\" or \"de\""},
      {std::string("{") + sym + ", " + goals + R"(, "evaluations": 1})",
       "evaluations: expected at least 2 (the first simplex of 1 symbols)"},
      {std::string("{") + sym + ", " + goals + R"(, "evaluations": 2.5})",
       "evaluations: expected a whole number"},
      {std::string("{") + sym + ", " + goals + R"(, "method": "de", "evaluations": 10})",
       "evaluations: expected at least 15 (the first generation"},
      {std::string("{") + sym + ", " + goals + R"(, "seed": -1})",
       "seed: expected a whole number from 0"},
      {std::string("{") + sym + ", " + goals + R"(, "population": 20})",
       "population: goes with the method \"de\""},
      {std::string("{") + sym + ", " + goals + R"(, "forward": [190, 0]})",
       "forward[0]: expected theta from 0 to 180"},
      {std::string("{") + sym + ", " + goals + R"(, "z0": 0})",
       "z0: expected a reference impedance above 0"},
      {std::string("{") + sym + ", " + goals + R"(, "budget": 10})",
       "budget: unknown key"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.plan);
    try {
      kvnec::read_plan(c.plan, "plan.json");
      // This records a failure without leaving the loop, so the remaining cases still run.
      ADD_FAILURE() << "accepted";
    } catch (const kvnec::PlanError& e) {
      // The expected text may stand anywhere in the message, so a case can quote just its telling
      // part.
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
      // Searching backwards from position 0 can match only at the very beginning, so this requires
      // the plan's name to come first.
      EXPECT_EQ(std::string(e.what()).rfind("plan.json:", 0), 0u) << e.what();
    }
  }
}

// Goals read the deck: a source it lacks, several sources without "feed", no frequency.
TEST(Optimise, GoalsTheDeckCannotGiveAreRefused) {
  const Deck d = kvnec::read_deck(dipole_deck(0.5), "d.nec", kvnec::Model::SEGMENTS);
  const std::string sym = R"({"symbols": {"H": [0.4, 0.6]}, "goals": [)";
  for (const auto& [goal, message] : std::vector<std::pair<std::string, std::string>>{
           {R"({"goal": "swr", "feed": 2})", "goals[0].feed: the deck has 1 source"},
       }) {
    try {
      // Reading the plan must succeed, since a plan alone cannot tell how many sources a deck has;
      // the refusal has to come from building the problem. Both throw the same type, so the
      // message tells them apart.
      kvnec::make_problem(kvnec::read_plan(sym + goal + "]}", "s.json"), d, 50.0, "s.json");
      ADD_FAILURE() << goal;
    } catch (const kvnec::PlanError& e) {
      EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
    }
  }
  // Frequencies of the goals merged, each goal reading its own: the deck's FR by default.
  const kvnec::Problem p = kvnec::make_problem(
      kvnec::read_plan(sym + R"({"goal": "gain", "band": [144, 146], "points": 3},
                                 {"goal": "front_to_back", "at": [146, 150]},
                                 {"goal": "swr"}]})",
                       "s.json"),
      d, 50.0, "s.json");
  // The goals ask for 144, 145, 146, then 146, 150, then the deck's 145. Merging leaves four
  // frequencies, and the second goal reads positions 2 and 3.
  EXPECT_EQ(p.frequencies, (std::vector<double>{144, 145, 146, 150}));
  EXPECT_EQ(p.goal_frequencies, (std::vector<std::vector<int>>{{0, 1, 2}, {2, 3}, {1}}));
  // The gain goal and the front-to-back goal share the forward entry, so two directions are
  // stored, not three.
  ASSERT_EQ(p.directions.size(), 2u);   // forward (90, 0) and back (90, 180)
  EXPECT_EQ(p.directions[1][0], 90.0);
  EXPECT_EQ(p.directions[1][1], 180.0);
}

TEST(Optimise, FilesAreWrittenWholeOrNotAtAll) {
  // A writable array is needed because mkdtemp replaces the trailing X characters in place.
  char dir[] = "/tmp/kv-optimise-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string d = dir;
  std::string why;
  // A link planted at the path is replaced, its target left alone.
  { std::ofstream(d + "/target") << "keep"; }
  ASSERT_EQ(symlink((d + "/target").c_str(), (d + "/out.nec").c_str()), 0);
  ASSERT_TRUE(kvnec::write_file_atomically(d + "/out.nec", "CM new\nEN\n", why)) << why;
  std::stringstream a, b;
  // The temporary stream lives to the end of the statement, long enough to be copied. A missing or
  // empty file yields an empty string, which the comparisons below then reject.
  a << std::ifstream(d + "/out.nec").rdbuf();
  b << std::ifstream(d + "/target").rdbuf();
  EXPECT_EQ(a.str(), "CM new\nEN\n");
  EXPECT_EQ(b.str(), "keep");
  struct stat st;
  // lstat looks at the path itself; stat would follow a surviving link and report its target as a
  // regular file.
  ASSERT_EQ(lstat((d + "/out.nec").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  // A directory in the way, or no directory: refused, nothing left behind.
  ASSERT_EQ(mkdir((d + "/sub").c_str(), 0755), 0);
  // A file cannot be renamed over a directory, so this fails at the last step, when the temporary
  // file already exists and has to be removed.
  EXPECT_FALSE(kvnec::write_file_atomically(d + "/sub", "x", why));
  EXPECT_NE(why.find(d + "/sub: cannot write"), std::string::npos) << why;
  EXPECT_FALSE(kvnec::write_file_atomically(d + "/none/out.nec", "x", why));
  EXPECT_NE(why.find("cannot create a temporary file"), std::string::npos) << why;
  // The -A option also lists dot files, so a leftover hidden temporary file would show. The shell
  // creates the list file before ls runs, which is why it appears in its own listing.
  const std::string ls = "ls -A " + d + " > " + d + "/list";
  ASSERT_EQ(std::system(ls.c_str()), 0);
  std::stringstream l;
  l << std::ifstream(d + "/list").rdbuf();
  EXPECT_EQ(l.str(), "list\nout.nec\nsub\ntarget\n");
  std::system(("rm -rf " + d).c_str());
}

// The whole command on a deck with an SY symbol.
struct Command {
  int status;
  std::string out, err;
};

// Runs the built program through the shell and returns its status and both output streams. The
// environment prefix is joined directly to the program's path, so it must end in a space, as in
// "KORVELIN_THREADS=1 ". Arguments are not quoted, so paths must contain no spaces.
Command run(const std::string& args, const std::string& env = "") {
  // Names of this process's own: the tests run side by side.
  const std::string stem = "/tmp/kv-opt-" + std::to_string(getpid());
  const std::string o = stem + ".out", e = stem + ".err";
  const int rc = std::system((env + KV_NEC_BINARY + " " + args + " > " + o + " 2> " + e).c_str());
  std::stringstream a, b;
  a << std::ifstream(o).rdbuf();
  b << std::ifstream(e).rdbuf();
  std::remove(o.c_str());
  std::remove(e.c_str());
  // A program ended by a signal has no exit status; it gives -1, which matches none of the
  // statuses expected below.
  return {WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, a.str(), b.str()};
}

TEST(OptimiseCommand, SyDipoleToResonanceWritesTheDeckAndASummary) {
  if (!symbols_read()) GTEST_SKIP() << "the deck reader has no SY cards yet";
  char dir[] = "/tmp/kv-optcmd-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string d = dir;
  { std::ofstream(d + "/dipole.nec") << SY_DIPOLE; }
  { std::ofstream(d + "/plan.json") << R"({"symbols": {"H": [0.45, 0.55]}, "tolerance": 1e-9,
      "goals": [{"goal": "x_ohm", "at": 145, "target": 0}, {"goal": "swr", "at": 145, "max": 2}]})"; }
  const Command c = run("--optimise " + d + "/plan.json --output " + d + "/out.nec --json " + d +
                        "/dipole.nec");
  ASSERT_EQ(c.status, 0) << c.err;
  const nlohmann::json j = nlohmann::json::parse(c.out);
  EXPECT_EQ(j["feasible"], true);
  const double h = j["symbols"][0]["final"];
  // The reference comes from decks with the length written as numbers, so this also checks that
  // the SY symbol reaches the wire's ends.
  EXPECT_NEAR(h, resonance(), 1e-5);
  std::stringstream deck;
  deck << std::ifstream(d + "/out.nec").rdbuf();
  const std::vector<kvnec::Symbol> s = kvnec::deck_symbols(deck.str(), "out.nec");
  ASSERT_EQ(s.size(), 1u);
  // Exact equality requires the summary and the written deck to carry the same double, with no
  // digits lost in either text.
  EXPECT_EQ(s[0].value, h);
  // Differential evolution over a band, its generations on the pool: the same deck to the
  // byte on one thread.
  { std::ofstream(d + "/de.json") << R"({"symbols": {"H": [0.45, 0.55]}, "method": "de",
      "population": 8, "evaluations": 48, "seed": 5,
      "goals": [{"goal": "swr", "band": [144, 146], "reduce": "mean"}]})"; }
  // Eight designs a generation and 48 evaluations give room for six generations, enough work to
  // expose a result that depends on the order in which threads finish.
  const Command de = run("--optimise " + d + "/de.json --output " + d + "/de.nec " + d +
                         "/dipole.nec");
  const Command de1 = run("--optimise " + d + "/de.json --output " + d + "/de1.nec " + d +
                          "/dipole.nec", "KORVELIN_THREADS=1 ");
  ASSERT_EQ(de.status, 0) << de.err;
  ASSERT_EQ(de1.status, 0) << de1.err;
  std::stringstream a, b;
  a << std::ifstream(d + "/de.nec").rdbuf();
  b << std::ifstream(d + "/de1.nec").rdbuf();
  EXPECT_EQ(a.str(), b.str());
  // Guards the comparison above, which would also hold if both runs had copied the input deck
  // unchanged.
  EXPECT_NE(a.str(), SY_DIPOLE);
  // A constraint no length meets: the best found is written, with status 7.
  { std::ofstream(d + "/hard.json") << R"({"symbols": {"H": [0.45, 0.55]},
      "goals": [{"goal": "swr", "band": [130, 160], "max": 1.1}]})"; }
  const Command hard = run("--optimise " + d + "/hard.json --output " + d + "/hard.nec " + d +
                           "/dipole.nec");
  EXPECT_EQ(hard.status, 7) << hard.err;
  EXPECT_NE(hard.out.find("(NOT met)"), std::string::npos) << hard.out;
  // A symbol the deck lacks names the plan's key and the deck.
  { std::ofstream(d + "/bad.json") << R"({"symbols": {"L": [0.45, 0.55]},
      "goals": [{"goal": "swr"}]})"; }
  const Command bad = run("--optimise " + d + "/bad.json --output " + d + "/bad.nec " + d +
                          "/dipole.nec");
  EXPECT_EQ(bad.status, 2);
  EXPECT_NE(bad.err.find("bad.json: symbols.L: the deck " + d + "/dipole.nec defines no SY "
                         "symbol L (it defines H)"), std::string::npos) << bad.err;
  struct stat st;
  // A refused plan must leave no output file, so looking up the path has to fail.
  EXPECT_NE(stat((d + "/bad.nec").c_str(), &st), 0);
  std::system(("rm -rf " + d).c_str());
}

TEST(OptimiseCommand, ArgumentsAndFilesRefused) {
  // Bad usage gives status 1, distinct from status 2 for a plan or deck that cannot be used. These
  // names need not exist, since the missing option is what decides the status.
  EXPECT_EQ(run("--optimise plan.json deck.nec").status, 1);             // no --output
  EXPECT_EQ(run("--output out.nec deck.nec").status, 1);                 // no --optimise
  EXPECT_EQ(run("--optimise /nonexistent.json --output /tmp/x.nec "
                "/nonexistent.nec").status, 2);
}

}  // namespace
