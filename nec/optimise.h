// The optimiser of korvelin-nec: the SY symbols of a deck varied within bounds to meet
// goals (forward gain, front-to-back ratio, SWR over bands, input resistance and reactance),
// by Nelder-Mead or differential evolution, every batch of designs analysed on the pool.
//
// A search is given as a small JSON file (an "optimise plan"):
//
//   {
//     "symbols": {"L": [0.9, 1.1], "S": {"min": 0.1, "max": 0.3, "start": 0.2}},
//     "goals": [
//       {"goal": "swr", "band": [144, 146], "max": 1.5},
//       {"goal": "gain_dbi", "band": [144, 146], "weight": 1},
//       {"goal": "front_to_back_db", "at": 145, "min": 20}
//     ],
//     "method": "nelder-mead", "evaluations": 2000, "seed": 1
//   }
//
// The goals are those of the Python module's korvelin.design, with the same keys and
// defaults: a goal is a figure at one or several frequencies (AT: MHz, a number or a list;
// BAND: [LO, HI] or a list of them, POINTS frequencies each, default 5; neither: the deck's
// FR frequencies), reduced over them (REDUCE: "min", "max" or "mean"; the default "min" for
// gains and ratios, "max" for the SWR, "mean" for R and X). It is an objective (WEIGHT,
// maximised or minimised as SENSE says; with a TARGET, |value - target| is minimised) or a
// constraint (MIN <= value <= MAX), or both; a goal with bounds and no weight is a
// constraint only. The search minimises the sum of the objective terms plus PENALTY times
// the constraints' violation; a design that cannot be analysed counts FAILED.
#pragma once

#include <array>
#include <complex>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "nec/deck.h"

namespace kvnec {

// A refused optimise plan: the message names the file, the line (for JSON that does not
// parse) or the key (for a value out of place) and what was expected.
struct PlanError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Objective of a design that could not be analysed: worse than any other.
inline constexpr double FAILED = 1e9;

// Limits of a plan, so that a search stays bounded.
inline constexpr std::size_t MAX_PLAN_BYTES = std::size_t{1} << 20;
inline constexpr int MAX_VARIABLES = 100;
inline constexpr int MAX_GOALS = 100;
inline constexpr int MAX_GOAL_FREQUENCIES = 1000;   // all goals together, after merging
inline constexpr long MAX_EVALUATIONS = 10000000;

struct GoalPlan {
  enum Kind { GAIN, FRONT_TO_BACK, SWR, RESISTANCE, REACTANCE } kind = GAIN;
  std::string name;                     // "gain_dbi", "front_to_back_db", "swr", "r_ohm",
                                        // "x_ohm" (a second goal of a kind: "swr_2", ...)
  std::vector<double> frequencies;      // MHz; empty: the deck's FR frequencies
  enum Reduce { MIN, MAX, MEAN } reduce = MIN;
  double weight = 1.0;
  std::optional<double> min, max, target;
  bool maximise = true;                 // SENSE "max" (gains, ratios) or "min"
  std::optional<std::array<double, 2>> direction;   // theta, phi (degrees); none: forward
  int feed = 0;                         // 1-based among the deck's sources; 0: the only one
  std::string key;                      // "goals[2]", for messages
  bool objective() const { return weight != 0.0; }
  bool constraint() const { return min || max; }
};

struct VariablePlan {
  std::string name;                     // an SY symbol of the deck
  double lower = 0, upper = 0;
  std::optional<double> start;          // none: the deck's value
};

struct OptimisePlan {
  std::vector<VariablePlan> variables;  // in the order of the file
  std::vector<GoalPlan> goals;
  enum Method { NELDER_MEAD, DIFFERENTIAL_EVOLUTION } method = NELDER_MEAD;
  long evaluations = 1000;              // designs asked for, at most
  std::uint64_t seed = 1;
  double penalty = 100.0;
  double tolerance = 1e-6;              // Nelder-Mead: of the simplex in the unit cube and of
                                        // the objective; DE: of the population's spread
  int population = 0;                   // DE: designs a generation (0: 15 per variable)
  bool polish = false;                  // DE: finish with Nelder-Mead from the best
  std::optional<double> z0;             // the SWR's reference (none: the deck's Z0 card,
                                        // else the command line's)
  std::array<double, 2> forward = {90.0, 0.0};   // theta, phi: +x, as NEC-2 Yagis point
};

// Reads a plan from TEXT (NAME in messages). Throws PlanError.
OptimisePlan read_plan(std::string_view text, const std::string& name);

// The figures of one design at one frequency that the goals need.
struct DesignOut {
  std::vector<std::complex<double>> z;  // each source's driving-point impedance, ohm
  std::vector<double> swr;              // and SWR against z0
  std::vector<double> gains;            // linear power gain at Problem::directions
};

// A search problem: the goals of a plan made concrete for a deck: the frequencies and
// directions every design is analysed at, and how each goal reads the figures.
struct Problem {
  std::vector<GoalPlan> goals;
  std::vector<double> frequencies;             // sorted, every goal's frequencies merged
  std::vector<std::vector<int>> goal_frequencies;   // per goal: indices into frequencies
  std::vector<std::array<double, 2>> directions;    // theta, phi
  std::vector<std::array<int, 2>> goal_directions;  // per goal: forward (and back) index
  double z0 = 50.0;
  double penalty = 100.0;
};

// Builds the problem of PLAN for DECK (the deck at its start: its FR frequencies, its
// sources). Throws PlanError naming the goal when it cannot be (a feed the deck lacks).
Problem make_problem(const OptimisePlan& plan, const Deck& deck, double z0,
                     const std::string& plan_name);

// The goals of one design.
struct Trial {
  bool ok = false;
  std::string error;                     // why it failed (the deck refused, the analysis)
  std::vector<double> values;            // per goal
  double objective = FAILED;             // sum of the objective terms (FAILED when !ok)
  double violation = FAILED;             // of the constraints (0: all met; FAILED when !ok)
  double penalised(double penalty) const {
    return ok ? objective + penalty * violation : FAILED;
  }
};

// The goals of the figures OUT (one per Problem frequency).
Trial goals_of(const Problem& p, const std::vector<DesignOut>& out);

// Analyses DECK at every frequency of P (the library's model of the deck), giving the
// figures, or throws AnalysisError with the library's message. THREADS as Options::threads.
std::vector<DesignOut> analyse_design(const Problem& p, const Deck& deck,
                                      const std::string& name, int threads = 0);

// The function searched: the trials of a batch of parameter vectors (each in the bounds),
// in order. Items of a batch are independent: an implementation may run them in parallel.
using BatchFunction =
    std::function<std::vector<Trial>(const std::vector<std::vector<double>>& x)>;

struct SearchResult {
  std::vector<double> x;                 // the best parameter vector found
  Trial best;
  std::vector<double> start;
  Trial at_start;
  long evaluations = 0;                  // designs asked for
  long analysed = 0;                     // designs analysed (the rest from the cache)
  long failed = 0;                       // of those, designs that could not be
  std::string first_error;               // why the first of them could not
  std::string message;                   // why the search stopped
};

// Searches the box LOWER..UPPER from START (within it) by PLAN's method, its budget, seed
// and tolerance, minimising penalised(PENALTY) of F. Every batch of F is looked up in a cache
// by parameter vector first. The same plan and F give the same result on any number of
// threads. Throws what F throws.
// PROGRESS (if set) is called after every batch with the evaluations so far and the best
// penalised objective.
using Progress = std::function<void(long evaluations, double best)>;
SearchResult search(const OptimisePlan& plan, const std::vector<double>& lower,
                    const std::vector<double>& upper, const std::vector<double>& start,
                    double penalty, const BatchFunction& f, const Progress& progress = {});

// The batch function of a deck: each design the deck of DECK_OF(x) (which may throw
// DeckError: that design fails) analysed at P's frequencies, the designs and frequencies
// of a batch on the pool.
BatchFunction deck_function(const Problem& p,
                            const std::function<Deck(const std::vector<double>&)>& deck_of,
                            const std::string& name);

// What korvelin-nec --optimise did.
struct OptimiseOutcome {
  OptimisePlan plan;
  Problem problem;
  SearchResult result;
  std::string deck;                      // the optimised deck's text
};

// Optimises the deck TEXT (NAME) for PLAN: the variables are SY symbols of the deck, read
// with MODEL; Z0 the reference when neither the plan nor the deck gives one. The optimised
// deck is read back and analysed once more: it must give the best design's goals to the
// bit, or AnalysisError. Throws PlanError, DeckError (the deck at its start refused) and
// AnalysisError (the deck at its start not analysable).
OptimiseOutcome optimise_deck(const OptimisePlan& plan, const std::string& plan_name,
                              std::string_view text, const std::string& name, Model model,
                              double z0, const Progress& progress = {});

// The summary of an outcome: a table, or one JSON object. OUTPUT: the file written.
std::string summary_text(const OptimiseOutcome& o, const std::string& name,
                         const std::string& output);
std::string summary_json(const OptimiseOutcome& o, const std::string& name,
                         const std::string& output);

// Writes TEXT to PATH through a temporary file in its directory, synced and renamed over
// it: PATH is either left as it was or holds the whole text. False with WHY on failure.
bool write_file_atomically(const std::string& path, std::string_view text, std::string& why);

// korvelin-nec --optimise PLAN DECK --output OUT: the whole command, its summary in
// SUMMARY (for standard output), messages on standard error. Returns the exit status:
// 0 done, every constraint met; 2 the plan or the deck refused; 3 the deck at its start
// not analysable, or the optimised deck failing its check; 6 OUT not written; 7 done, but
// no design met every constraint (the best found is written).
int optimise_command(const std::string& plan_text, const std::string& plan_name,
                     const std::string& deck_text, const std::string& deck_name,
                     const std::string& output, bool json, Model model, double z0,
                     std::string& summary);

}  // namespace kvnec
