// korvelin-plot as a program: its exit status, messages and pictures, on synthetic run
// directories and on real korvelin runs.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "plot/plotfixture.h"
#include "plot/plotsum.h"

namespace {

namespace fs = std::filesystem;

// STATUS keeps its -1 when fork fails or a signal ends the child. Statuses 125 and 126 come from
// Run's own child, before the tested program has started, so they point to the setup and not to
// korvelin-plot.
struct RESULT {
  int STATUS = -1;   // exit status, -1 when the program did not exit normally
  std::string OUT, ERR;
};

// Binary mode keeps CR LF and NUL bytes as they are in the file. A file that cannot be opened
// reads as an empty string, so a missing picture shows up as a failed search in the text, not as
// an error here.
std::string Slurp(const fs::path& PATH) {
  std::ifstream IN(PATH, std::ios::binary);
  std::ostringstream S;
  S << IN.rdbuf();
  return S.str();
}

// Runs PROG with ARGS in directory CWD, with PATH set to PATHENV.
RESULT Run(const std::string& PROG, const std::vector<std::string>& ARGS, const fs::path& CWD,
           const std::string& PATHENV) {
  // The process number keeps test programs running side by side from writing to each other's
  // capture files. Within one process the calls follow one another, and each removes its two files
  // at the end.
  fs::path OUTF = fs::temp_directory_path() / ("kvplot-out-" + std::to_string(getpid()));
  fs::path ERRF = fs::temp_directory_path() / ("kvplot-err-" + std::to_string(getpid()));
  // A owns the characters that ARGV points into, so it must be complete before the pointers are
  // taken and must live until execv.
  std::vector<std::string> A = {PROG};
  A.insert(A.end(), ARGS.begin(), ARGS.end());
  std::vector<char*> ARGV;
  for (std::string& S : A) ARGV.push_back(S.data());
  // execv finds the end of the argument list by this null pointer.
  ARGV.push_back(nullptr);
  pid_t PID = fork();
  if (PID == 0) {
    // The capture files are opened before chdir, so their paths mean the same in the child as in
    // the parent, which reads them afterwards.
    int O = open(OUTF.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int E = open(ERRF.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int N = open("/dev/null", O_RDONLY);
    // _exit and not exit: the child is a copy of the test program and must not run its exit
    // handlers or flush its copied output buffers a second time.
    if (O < 0 || E < 0 || N < 0 || chdir(CWD.c_str()) != 0) _exit(125);
    // Standard input is /dev/null, so a program that reads it sees the end at once instead of
    // waiting for a terminal. The sweep test also relies on this: \"--sweep -\" must meet
    // something that is not a regular file.
    dup2(N, 0);
    dup2(O, 1);
    dup2(E, 2);
    // Set in the child only, so the test program's own PATH is untouched. execv takes PROG as a
    // path and does not search PATH, so PATHENV decides only what the started program can find,
    // such as gnuplot.
    setenv("PATH", PATHENV.c_str(), 1);
    execv(PROG.c_str(), ARGV.data());
    _exit(126);
  }
  RESULT R;
  int STATUS = 0;
  // The tests are chained so that STATUS is decoded only after a successful wait and a normal
  // exit; any other ending leaves R.STATUS at -1.
  if (PID > 0 && waitpid(PID, &STATUS, 0) == PID && WIFEXITED(STATUS)) R.STATUS = WEXITSTATUS(STATUS);
  // Read only after waitpid, when the program has ended and its output is complete.
  R.OUT = Slurp(OUTF);
  R.ERR = Slurp(ERRF);
  fs::remove(OUTF);
  fs::remove(ERRF);
  return R;
}

// The fallback serves an environment without PATH, where getenv returns null and a string could
// not be built from it.
std::string SystemPath() {
  const char* P = std::getenv("PATH");
  return P != nullptr ? P : "/usr/bin:/bin";
}

// Leaving out PATHENV lets the program find an installed gnuplot; passing a directory that does
// not exist hides gnuplot even on a machine that has it.
RESULT RunPlot(const std::vector<std::string>& ARGS, const fs::path& CWD,
               const std::string& PATHENV = SystemPath()) {
  return Run(KV_PLOT_BINARY, ARGS, CWD, PATHENV);
}

// Checks that TEXT is well-formed XML: one root element, properly nested and closed
// elements, quoted attributes, no stray '<' and only the predefined or numeric entity
// references. Comments, processing instructions, a DOCTYPE and CDATA are skipped over.
bool WellFormedXml(const std::string& X, std::string& WHY) {
  // The names of the elements open at P, innermost last. An end tag must match the last one, which
  // is what enforces proper nesting: <a><b></a> fails because b is still on top.
  std::vector<std::string> OPEN;
  int ROOTS = 0;
  std::size_t P = 0;
  // Reports P, which inside a tag is still the offset of its '<' while Q runs ahead, so the
  // message leads to the start of the faulty tag.
  auto Fail = [&](const std::string& W) {
    WHY = W + " at offset " + std::to_string(P);
    return false;
  };
  auto IsName = [](char C) { return std::isalnum(static_cast<unsigned char>(C)) || C == '_' || C == ':' || C == '-' || C == '.'; };
  // Expects Q at the '&' and moves it past the ';'. The limit leaves at most nine characters
  // between the two, enough for &#x10FFFF; with its eight, and stops a bare '&' from pairing with
  // a semicolon far away.
  auto Entity = [&](std::size_t& Q) {
    std::size_t SEMI = X.find(';', Q);
    if (SEMI == std::string::npos || SEMI - Q > 10) return false;
    std::string REF = X.substr(Q + 1, SEMI - Q - 1);
    // A numeric reference is checked from its first digit: for &#233; REF is \"#233\" and the
    // search starts at 1, for &#xE9; it starts at 2, after the x, and accepts hexadecimal digits.
    bool OK = REF == "amp" || REF == "lt" || REF == "gt" || REF == "quot" || REF == "apos" ||
              (REF.size() > 1 && REF[0] == '#' &&
               REF.find_first_not_of(REF[1] == 'x' ? "0123456789abcdefABCDEF" : "0123456789",
                                     REF[1] == 'x' ? 2 : 1) == std::string::npos);
    Q = SEMI + 1;
    return OK;
  };
  while (P < X.size()) {
    if (X[P] != '<') {
      if (X[P] == '&') {
        if (!Entity(P)) return Fail("bad entity reference");
        continue;
      }
      // Before the root opens and after it closes OPEN is empty, and only white space may stand
      // there.
      if (OPEN.empty() && !std::isspace(static_cast<unsigned char>(X[P]))) return Fail("text outside the root");
      ++P;
      continue;
    }
    // False leaves P alone. When END is missing, P becomes X.size() + 1, which cannot be confused
    // with X.size(), the valid result for markup that closes on the very last character.
    auto Skip = [&](const char* START, const char* END) {
      if (X.compare(P, std::strlen(START), START) != 0) return false;
      std::size_t E = X.find(END, P + std::strlen(START));
      P = E == std::string::npos ? X.size() + 1 : E + std::strlen(END);
      return true;
    };
    // These forms also start with '<', so they must be taken before the element parser, which
    // would find no name after it. The first match ends the chain, so the later calls never see
    // the moved P.
    if (Skip("<!--", "-->") || Skip("<?", "?>") || Skip("<![CDATA[", "]]>") || Skip("<!DOCTYPE", ">")) {
      if (P > X.size()) return Fail("unterminated markup");
      continue;
    }
    bool CLOSE = X.compare(P, 2, "</") == 0;
    std::size_t Q = P + (CLOSE ? 2 : 1);
    std::size_t N0 = Q;
    while (Q < X.size() && IsName(X[Q])) ++Q;
    std::string NAME = X.substr(N0, Q - N0);
    if (NAME.empty()) return Fail("element without a name");
    if (CLOSE) {
      while (Q < X.size() && std::isspace(static_cast<unsigned char>(X[Q]))) ++Q;
      if (Q >= X.size() || X[Q] != '>') return Fail("bad end tag");
      // Checking for an empty stack first keeps back() from being called when there is no open
      // element.
      if (OPEN.empty() || OPEN.back() != NAME) return Fail("end tag </" + NAME + "> does not match");
      OPEN.pop_back();
      P = Q + 1;
      continue;
    }
    // Attributes.
    while (true) {
      // S marks where the white space before an attribute would start. If Q has not moved from it,
      // two attributes touch, as in a=\"1\"b=\"2\", which XML forbids.
      std::size_t S = Q;
      while (Q < X.size() && std::isspace(static_cast<unsigned char>(X[Q]))) ++Q;
      if (Q >= X.size()) return Fail("unterminated tag");
      // A '/' ends the tag only when '>' follows directly; otherwise it falls through and is
      // refused below.
      if (X[Q] == '>' || X.compare(Q, 2, "/>") == 0) break;
      if (Q == S) return Fail("attributes not separated");
      std::size_t A0 = Q;
      while (Q < X.size() && IsName(X[Q])) ++Q;
      if (Q == A0) return Fail("bad attribute name");
      while (Q < X.size() && std::isspace(static_cast<unsigned char>(X[Q]))) ++Q;
      if (Q >= X.size() || X[Q] != '=') return Fail("attribute without a value");
      ++Q;
      while (Q < X.size() && std::isspace(static_cast<unsigned char>(X[Q]))) ++Q;
      if (Q >= X.size() || (X[Q] != '"' && X[Q] != '\'')) return Fail("unquoted attribute");
      // Only the same kind of quote closes the value, so title='say \"x\"' is one attribute.
      char QUOTE = X[Q++];
      while (Q < X.size() && X[Q] != QUOTE) {
        if (X[Q] == '<') return Fail("'<' in an attribute");
        if (X[Q] == '&') {
          // Entity itself moves Q past the reference, so only ordinary characters need the step in
          // the other branch.
          if (!Entity(Q)) return Fail("bad entity in an attribute");
        } else {
          ++Q;
        }
      }
      if (Q >= X.size()) return Fail("unterminated attribute");
      ++Q;
    }
    // The loop above ends only at '>' or \"/>\", so looking at one character is enough to tell
    // them apart, and P moves by one or two.
    bool EMPTY = X[Q] == '/';
    P = Q + (EMPTY ? 2 : 1);
    // An element that starts while nothing is open is a root. Empty elements count too, so
    // <a/><b/> is refused for its second root though neither is ever pushed.
    if (OPEN.empty()) ++ROOTS;
    if (ROOTS > 1) return Fail("second root element");
    if (!EMPTY) OPEN.push_back(NAME);
  }
  if (!OPEN.empty()) return Fail("unclosed element <" + OPEN.back() + ">");
  if (ROOTS != 1) return Fail("no root element");
  return true;
}

// The search resumes one character after each hit, so overlapping occurrences would count
// separately.
int Count(const std::string& TEXT, const std::string& WHAT) {
  int N = 0;
  for (std::size_t P = TEXT.find(WHAT); P != std::string::npos; P = TEXT.find(WHAT, P + 1)) ++N;
  return N;
}

// Points drawn by the plot group ID of a gnuplot SVG: the path commands M and L inside
// the group and the groups nested in it.
int PointsOfPlot(const std::string& SVG, const std::string& ID) {
  // A group that is not in the picture counts as zero points, so the caller's lower bound fails
  // with the group's name.
  std::size_t START = SVG.find("<g id=\"" + ID + "\"");
  if (START == std::string::npos) return 0;
  std::size_t END = START + 1;
  // Finds the group's own end by counting depth. END starts just past the group's '<', so its own
  // tag is not counted again. With one group nested inside, DEPTH runs 1, 2, 1, 0, and the last
  // </g> met is the one that closes the group.
  for (int DEPTH = 1; DEPTH > 0 && END != std::string::npos;) {
    std::size_t OPEN = SVG.find("<g ", END), CLOSE = SVG.find("</g>", END);
    if (CLOSE == std::string::npos) return 0;
    // When no further \"<g \" exists, OPEN is npos, larger than any offset, so the closing tag
    // wins here and in the min below.
    DEPTH += OPEN < CLOSE ? 1 : -1;
    END = std::min(OPEN, CLOSE) + 1;
  }
  int N = 0;
  // A search without a hit gives npos, which is not below END, so the loop ends there just as it
  // does at the first path beyond the group.
  for (std::size_t P = SVG.find(" d='", START); P < END; P = SVG.find(" d='", P + 1)) {
    std::size_t E = SVG.find('\'', P + 4);
    for (std::size_t K = P + 4; K < E; ++K) N += (SVG[K] == 'M' || SVG[K] == 'L');
  }
  return N;
}

bool GnuplotInstalled() {
  // The added ':' closes the last entry, so the loop needs no special case for it:
  // \"/usr/bin:/bin:\" gives the entries 0 to 7 and 9 to 12, and the search from 14 finds nothing.
  std::string P = SystemPath() + ":";
  for (std::size_t S = 0, C; (C = P.find(':', S)) != std::string::npos; S = C + 1) {
    if (access((P.substr(S, C - S) + "/gnuplot").c_str(), X_OK) == 0) return true;
  }
  return false;
}

// The two-dipole run under an antenna name that tries every way out of a quoted text.
kvtest::RUNFILES Awkward() {
  // The quotes and backquotes matter to gnuplot's command language, the '<' and '&' to the SVG.
  // One name therefore exercises both kinds of escaping.
  return kvtest::MakeRun("'`t`<&", kvtest::TwoDipoleField(0.1, {67.333615, 7.537792},
                                                              {73.129596, 42.506850}));
}

TEST(KorvelinPlot, DrawsBothPicturesAsXmlWithTheirCurves) {
  // A missing gnuplot fails the test instead of skipping it, so a machine without it cannot pass
  // with the pictures unchecked.
  ASSERT_TRUE(GnuplotInstalled()) << "gnuplot is needed: apt-get install gnuplot-nox";
  fs::path DIR = kvtest::FreshDir("pictures");
  kvtest::WriteRun(DIR, Awkward());
  RESULT R = RunPlot({}, DIR);
  ASSERT_EQ(R.STATUS, 0) << R.ERR;
  EXPECT_NE(R.OUT.find("Pattern summary"), std::string::npos) << R.OUT;
  EXPECT_NE(R.OUT.find("  antenna                     '`t`<&\n"), std::string::npos) << R.OUT;
  EXPECT_FALSE(fs::exists(DIR / "t")) << "a backquote in the name ran a command";

  std::string SVG2 = Slurp(DIR / "PATTERN2D.svg");
  std::string SVG3 = Slurp(DIR / "PATTERN3D.svg");
  std::string WHY;
  EXPECT_TRUE(WellFormedXml(SVG2, WHY)) << "PATTERN2D.svg: " << WHY;
  EXPECT_TRUE(WellFormedXml(SVG3, WHY)) << "PATTERN3D.svg: " << WHY;
  // Titled with the name (as XML text) and D in dBi; each cut titled.
  const std::string TITLE = "'`t`&lt;&amp;  \u2014  D = ";
  EXPECT_NE(SVG2.find(TITLE), std::string::npos);
  EXPECT_NE(SVG3.find(TITLE), std::string::npos);
  EXPECT_EQ(Count(SVG2, "dBi)"), 2);  // the title and the common maximum below it
  for (int CUT = 0; CUT < kv::NCUT; ++CUT) {
    EXPECT_NE(SVG2.find(std::string(kv::CutName(CUT))), std::string::npos) << kv::CutName(CUT);
  }
  // The three cuts drawn along their 361 samples (gnuplot merges the few that fall on one
  // point near the centre); the surface as one quadrangle per grid cell.
  for (const char* ID : {"gnuplot_plot_1a", "gnuplot_plot_1b", "gnuplot_plot_1c"}) {
    EXPECT_GE(PointsOfPlot(SVG2, ID), 340) << ID;
  }
  // A grid has one cell fewer than points in each direction: 3 by 4 points bound 2 x 3 = 6 cells.
  // At least, not exactly, because axes and other parts of the picture may be paths too.
  EXPECT_GE(Count(SVG3, "<path"), (kv::NTH3 - 1) * (kv::NPH3 - 1));
  fs::remove_all(DIR);
}

// Names that end a string, a CDATA section or a line, or start a terminal escape: the
// summary is printed whole with the name escaped, and both pictures are well-formed XML.
TEST(KorvelinPlot, AnyNameGivesWellFormedPicturesAndASafeSummary) {
  ASSERT_TRUE(GnuplotInstalled()) << "gnuplot is needed: apt-get install gnuplot-nox";
  // The length 3 is given because a string built from the literal alone would stop at the NUL and
  // test only \"A\".
  for (const std::string& NAME : {std::string("A\0B", 3), std::string("x]]>"),
                                  std::string("\x1b]0;\x07"), std::string("\xff<\"&")}) {
    SCOPED_TRACE(kv::SafeText(NAME));
    fs::path DIR = kvtest::FreshDir("names");
    kvtest::WriteRun(DIR, kvtest::MakeRun(NAME, kvtest::DipoleField));
    RESULT R = RunPlot({}, DIR);
    ASSERT_EQ(R.STATUS, 0) << R.ERR;
    EXPECT_NE(R.OUT.find("  antenna                     " + kv::SafeText(NAME) + "\n"),
              std::string::npos) << R.OUT;
    EXPECT_NE(R.OUT.find("side lobe at cut angle"), std::string::npos) << R.OUT;
    // The raw bytes must be absent from the whole output, not just from the antenna line;
    // SafeText's form of the name is what the check above looks for.
    for (const char BAD : {'\0', '\x1b', '\x07'}) EXPECT_EQ(R.OUT.find(BAD), std::string::npos);
    std::string WHY;
    EXPECT_TRUE(WellFormedXml(Slurp(DIR / "PATTERN2D.svg"), WHY)) << "PATTERN2D.svg: " << WHY;
    EXPECT_TRUE(WellFormedXml(Slurp(DIR / "PATTERN3D.svg"), WHY)) << "PATTERN3D.svg: " << WHY;
    fs::remove_all(DIR);
  }
}

// A picture's name that is a symbolic link is replaced itself: the file it leads to (here
// the report) is never written.
TEST(KorvelinPlot, PicturesReplaceTheirNamesNotWhatTheyLinkTo) {
  ASSERT_TRUE(GnuplotInstalled()) << "gnuplot is needed: apt-get install gnuplot-nox";
  fs::path DIR = kvtest::FreshDir("links");
  const kvtest::RUNFILES FILES = kvtest::MakeRun("DIPOLE", kvtest::DipoleField);
  kvtest::WriteRun(DIR, FILES);
  // The link targets are relative, so they resolve inside DIR to the run's own files. Writing
  // through either link would destroy the input that is compared below.
  fs::create_symlink("KVOUT", DIR / "PATTERN2D.svg");
  fs::create_symlink("E3DOUT", DIR / "PATTERN3D.svg");
  RESULT R = RunPlot({}, DIR);
  ASSERT_EQ(R.STATUS, 0) << R.ERR;
  EXPECT_EQ(Slurp(DIR / "KVOUT"), FILES.KVOUT);
  EXPECT_EQ(Slurp(DIR / "E3DOUT"), FILES.E3DOUT);
  EXPECT_FALSE(fs::is_symlink(DIR / "PATTERN2D.svg"));
  EXPECT_NE(Slurp(DIR / "PATTERN2D.svg").find("<svg"), std::string::npos);
  std::vector<std::string> NAMES;
  for (const auto& E : fs::directory_iterator(DIR)) NAMES.push_back(E.path().filename());
  std::sort(NAMES.begin(), NAMES.end());
  // The complete listing also shows that no temporary file stays behind. It is sorted first
  // because a directory is read in no particular order.
  EXPECT_EQ(NAMES, (std::vector<std::string>{"E2DOUT", "E3DOUT", "KVOUT", "PATTERN2D.svg",
                                             "PATTERN3D.svg"}));
  fs::remove_all(DIR);
}

TEST(KorvelinPlot, CommandLineFormsByTheirStatusAndOutput) {
  fs::path DIR = kvtest::FreshDir("argument");
  kvtest::WriteRun(DIR / "run", kvtest::MakeRun("DIPOLE", kvtest::DipoleField));
  struct ROW {
    std::vector<std::string> ARGS;
    int STATUS;
    std::string OUT;   // found in standard output
    std::string ERR;   // start of standard error ("" : empty)
  };
  // The rows run without gnuplot, so a plain run ends with 3 after its summary, while --json and
  // --csv end with 0 and an empty standard error, as they draw nothing. Faults in the command line
  // give 1.
  const ROW ROWS[] = {
      {{"run"}, 3, "no main lobe", "korvelin-plot: gnuplot not found"},
      {{"--help"}, 0, "usage: korvelin-plot [--z0 OHMS] [--json | --csv] [--html] [DIR]", ""},
      {{"--version"}, 0, "korvelin-plot " KV_VERSION "\n", ""},
      {{"--json", "run"}, 0, "\"name\": \"DIPOLE\"", ""},
      {{"run", "--csv"}, 0, "angle_deg,horizontal_dbi,plane_y_dbi,plane_x_dbi\n", ""},
      {{"--z0", "75", "run"}, 3, "SWR (Z0 = 75 ohm)           1.76\n", "korvelin-plot: gnuplot"},
      {{"--z0=300", "--json", "run"}, 0, "\"z0\": 300.0", ""},
      {{"--z0", "0", "run"}, 1, "", "korvelin-plot: --z0 0: expected a positive number of ohms"},
      {{"--z0"}, 1, "", "korvelin-plot: --z0 needs a value in ohms"},
      {{"--json", "--csv", "run"}, 1, "", "korvelin-plot: --json and --csv exclude each other"},
      {{"--bogus"}, 1, "", "korvelin-plot: --bogus: unknown option"},
      {{"run", "other"}, 1, "", "korvelin-plot: one run directory at most"},
      {{"nowhere"}, 1, "", "korvelin-plot: nowhere: no such directory\n"},
  };
  for (const ROW& R : ROWS) {
    std::string ARGS;
    for (const std::string& A : R.ARGS) ARGS += " " + A;
    SCOPED_TRACE("korvelin-plot" + ARGS);
    RESULT X = RunPlot(R.ARGS, DIR, "/nonexistent");
    EXPECT_EQ(X.STATUS, R.STATUS) << X.ERR;
    // An empty OUT is found in any text, so the rows that expect an error make no claim about
    // standard output.
    EXPECT_NE(X.OUT.find(R.OUT), std::string::npos) << X.OUT;
    if (R.ERR.empty()) {
      EXPECT_EQ(X.ERR, "");
    } else {
      EXPECT_EQ(X.ERR.substr(0, R.ERR.size()), R.ERR);
    }
    // Both places are checked: the run directory and the one the program was started in.
    EXPECT_FALSE(fs::exists(DIR / "run" / "PATTERN2D.svg"));
    EXPECT_FALSE(fs::exists(DIR / "PATTERN2D.svg"));
  }
  fs::remove_all(DIR);
}

// --sweep: the table and SMITH.html from a korvelin-nec sweep, from a file or standard
// input, and what is refused, by status and message; a refused sweep leaves no page.
TEST(KorvelinPlot, SweepWritesTheSmithPageOrSaysWhyNot) {
  fs::path DIR = kvtest::FreshDir("sweep");
  {
    // One feed of 100 + j0 ohm against 50 ohm: the reflection is (100 - 50) / (100 + 50) = 1/3, so
    // the SWR is (1 + 1/3) / (1 - 1/3) = 2, the 2.000 in the first row. The temporary stream
    // closes at the end of the statement, so the file is complete before any run.
    std::ofstream(DIR / "s.json") << R"({"deck": "d.nec", "z0_ohm": 50, "frequencies": [)"
                                      R"({"frequency_mhz": 144, "feeds": [{"wire": 2, "tag": 2, "z": [100, 0]}]}]})";
    std::ofstream(DIR / "bad.json") << "{\"frequencies\": 3}";
  }
  fs::create_directory(DIR / "out");
  struct ROW {
    std::vector<std::string> ARGS;
    int STATUS;
    std::string OUT, ERR;
    bool PAGE;
  };
  // Status 1 marks a command line that is refused, 2 a sweep that cannot be read or used. The page
  // goes to the directory named, or to the current one when none is given, as in the second row,
  // where --z0 also replaces the file's 50 ohm.
  const ROW ROWS[] = {
      {{"--sweep", "s.json", "out"}, 0, " 144.0000     100.000      0.000     2.000\n\npage: out/SMITH.html\n", "", true},
      {{"--sweep=s.json", "--z0", "100"}, 0, "SWR against 100 ohm\n", "", true},
      {{"--sweep", "s.json", "--swr", "1"}, 1, "", "korvelin-plot: --swr 1: expected a number above 1", false},
      {{"--swr", "3", "."}, 1, "", "korvelin-plot: --swr goes with --sweep", false},
      {{"--sweep", "s.json", "--html"}, 1, "", "korvelin-plot: --sweep excludes --json, --csv and --html", false},
      {{"--sweep"}, 1, "", "korvelin-plot: --sweep needs a file", false},
      {{"--sweep", "bad.json"}, 2, "", "korvelin-plot: bad.json: no array \"frequencies\"", false},
      {{"--sweep", "none.json"}, 2, "", "korvelin-plot: none.json: cannot open: No such file", false},
      {{"--sweep", "out"}, 2, "", "korvelin-plot: out: not a regular file", false},
      {{"--sweep", "-"}, 2, "", "korvelin-plot: standard input: not a regular file", false},
  };
  for (const ROW& R : ROWS) {
    std::string ARGS;
    for (const std::string& A : R.ARGS) ARGS += " " + A;
    SCOPED_TRACE("korvelin-plot" + ARGS);
    // Both possible pages are removed before each run; a page left by an earlier row would make a
    // refused sweep look as if it had written one.
    fs::remove(DIR / "SMITH.html");
    fs::remove(DIR / "out" / "SMITH.html");
    RESULT X = RunPlot(R.ARGS, DIR, "/nonexistent");
    EXPECT_EQ(X.STATUS, R.STATUS) << X.ERR;
    EXPECT_NE(X.OUT.find(R.OUT), std::string::npos) << X.OUT;
    EXPECT_EQ(X.ERR.substr(0, R.ERR.size()), R.ERR);
    if (R.ERR.empty()) {
      EXPECT_EQ(X.ERR, "");
    }
    EXPECT_EQ(fs::exists(DIR / "SMITH.html") || fs::exists(DIR / "out" / "SMITH.html"), R.PAGE);
  }
  // Standard input as a file: the same table.
  const std::string CMD = "cd '" + DIR.string() + "' && '" KV_PLOT_BINARY "' --sweep - out < s.json > stdin.txt";
  EXPECT_EQ(std::system(CMD.c_str()), 0);
  EXPECT_NE(Slurp(DIR / "stdin.txt").find("144.0000     100.000      0.000     2.000"), std::string::npos);
  // The last rows of the loop removed this page and wrote none, so the one read here comes from
  // the run on standard input.
  EXPECT_NE(Slurp(DIR / "out" / "SMITH.html").find("id=\"kv-smith-data\""), std::string::npos);
  fs::remove_all(DIR);
}

// Standard output closed, a pipe without a reader, a full device: whatever is printed, the
// failed write is named and the status is 4, never 0 and never a signal.
TEST(KorvelinPlot, AStandardOutputThatCannotBeWrittenFails) {
  fs::path DIR = kvtest::FreshDir("stdout");
  kvtest::WriteRun(DIR / "run", kvtest::MakeRun("DIPOLE", kvtest::DipoleField));
  fs::path ERRF = fs::temp_directory_path() / ("kvplot-err2-" + std::to_string(getpid()));
  enum HOW { CLOSED, BROKEN, FULL };
  struct ROW {
    HOW H;
    // The system's text for the error each case provokes: EBADF, EPIPE and ENOSPC.
    const char* WHY;
  } const ROWS[] = {{CLOSED, "Bad file descriptor"}, {BROKEN, "Broken pipe"},
                    {FULL, "No space left on device"}};
  for (const ROW& R : ROWS) {
    for (const std::vector<std::string>& ARGS :
         {std::vector<std::string>{"run"}, {"--csv", "run"}, {"--json", "run"}, {"--help"},
          {"--version"}}) {
      SCOPED_TRACE(ARGS[0] + " " + R.WHY);
      // The child is started by hand because Run always connects standard output to a file that
      // can be written.
      std::vector<std::string> A = {KV_PLOT_BINARY};
      A.insert(A.end(), ARGS.begin(), ARGS.end());
      std::vector<char*> ARGV;
      for (std::string& S : A) ARGV.push_back(S.data());
      ARGV.push_back(nullptr);
      int P[2] = {-1, -1};
      ASSERT_EQ(pipe(P), 0);
      pid_t PID = fork();
      if (PID == 0) {
        int E = open(ERRF.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (E < 0 || chdir(DIR.c_str()) != 0) _exit(125);
        dup2(E, 2);
        close(P[0]);  // the pipe has no reader at all
        // With descriptor 1 closed, the next file the program opens gets that number, the lowest
        // one free, so output meant for the user could land in it.
        if (R.H == CLOSED) close(1);
        if (R.H == BROKEN) dup2(P[1], 1);
        // /dev/full accepts being opened and fails every write with ENOSPC, which stands in for a
        // full disk.
        if (R.H == FULL) dup2(open("/dev/full", O_WRONLY), 1);
        close(P[1]);
        // An ignored SIGPIPE would be inherited through execv and hide the problem. With the
        // default action a write to the broken pipe kills the program unless it deals with the
        // signal itself.
        signal(SIGPIPE, SIG_DFL);
        setenv("PATH", "/nonexistent", 1);
        execv(A[0].c_str(), ARGV.data());
        _exit(126);
      }
      // The parent holds copies of both ends; a pipe counts as broken only once no process has its
      // read end open.
      close(P[0]);
      close(P[1]);
      int STATUS = 0;
      ASSERT_EQ(waitpid(PID, &STATUS, 0), PID);
      ASSERT_TRUE(WIFEXITED(STATUS)) << "ended by signal " << WTERMSIG(STATUS);
      // This holds for the plain run too, where gnuplot is also missing: the failed output takes
      // precedence over status 3.
      EXPECT_EQ(WEXITSTATUS(STATUS), 4);
      const std::string ERR = Slurp(ERRF);
      EXPECT_NE(ERR.find(std::string("korvelin-plot: cannot write standard output: ") + R.WHY +
                         "\n"),
                std::string::npos)
          << ERR;
    }
  }
  fs::remove(ERRF);
  fs::remove_all(DIR);
}

TEST(KorvelinPlot, MissingE2DOUTIsNamedAndFails) {
  fs::path DIR = kvtest::FreshDir("missing2d");
  kvtest::WriteRun(DIR, Awkward());
  fs::remove(DIR / "E2DOUT");
  RESULT R = RunPlot({}, DIR);
  EXPECT_EQ(R.STATUS, 2);
  EXPECT_EQ(R.ERR, "korvelin-plot: E2DOUT: cannot open: No such file or directory\n");
  // Nothing is printed when an input is missing, so a partial summary cannot be taken for a
  // result.
  EXPECT_EQ(R.OUT, "");
  EXPECT_FALSE(fs::exists(DIR / "PATTERN2D.svg"));
  fs::remove_all(DIR);
}

TEST(KorvelinPlot, ShortE3DOUTIsNamedWithItsLine) {
  fs::path DIR = kvtest::FreshDir("short3d");
  kvtest::RUNFILES F = Awkward();
  F.E3DOUT.resize(F.E3DOUT.size() / 2);  // cut in the middle of a record
  kvtest::WriteRun(DIR, F);
  // The directory is given as \".\" here, yet the message is expected to name plain E3DOUT,
  // without a leading \"./\".
  RESULT R = RunPlot({"."}, DIR);
  EXPECT_EQ(R.STATUS, 2);
  // 1350 whole records of 41 bytes (39 and CR LF), then half of the next.
  EXPECT_EQ(R.ERR.substr(0, 70),
            "korvelin-plot: E3DOUT:1351: expected three coordinates and a comma, fo")
      << R.ERR;
  fs::remove_all(DIR);
}

TEST(KorvelinPlot, WithoutGnuplotPrintsTheSummaryAndHowToInstallIt) {
  fs::path DIR = kvtest::FreshDir("nognuplot");
  kvtest::WriteRun(DIR, kvtest::MakeRun("DIPOLE", kvtest::DipoleField));
  RESULT R = RunPlot({}, DIR, "/nonexistent");
  EXPECT_EQ(R.STATUS, 3);
  EXPECT_NE(R.OUT.find("half-power beamwidth"), std::string::npos) << R.OUT;
  // Compared whole, so any additional message on standard error fails the test.
  EXPECT_EQ(R.ERR,
            "korvelin-plot: gnuplot not found, no pictures drawn; install it with: apt-get "
            "install gnuplot-nox\n");
  EXPECT_FALSE(fs::exists(DIR / "PATTERN2D.svg"));
  fs::remove_all(DIR);
}

// Real runs: korvelin on a KVINP, then korvelin-plot on what it wrote.
struct REALRUN {
  bool DONE = false;       // korvelin ran to the end
  int PLOTSTATUS = -1;
  kv::PLOTRUN RUN;
  kv::RUNSUM SUM;
};

// Uses EXPECT throughout because gtest's ASSERT macros return without a value and cannot stand in
// a function that returns one. Callers therefore check DONE before they use the numbers.
REALRUN RealRun(const std::string& NAME, const std::string& KVINP) {
  REALRUN RR;
  fs::path DIR = kvtest::FreshDir(NAME);
  kvtest::WriteText(DIR / "KVINP", KVINP);
  RESULT K = Run(KV_BINARY, {}, DIR, SystemPath());
  RR.DONE = K.STATUS == 0;
  EXPECT_EQ(K.STATUS, 0) << K.ERR;
  RESULT P = RunPlot({}, DIR);
  RR.PLOTSTATUS = P.STATUS;
  EXPECT_EQ(P.STATUS, 0) << P.ERR;
  std::string ERROR;
  // The files are read before the directory is removed below, and the && keeps SummariseRun from
  // working on a run that was not read.
  EXPECT_TRUE(kv::ReadRun(DIR.string(), RR.RUN, ERROR) && kv::SummariseRun(RR.RUN, RR.SUM, ERROR))
      << ERROR;
  EXPECT_TRUE(fs::exists(DIR / "PATTERN2D.svg") && fs::exists(DIR / "PATTERN3D.svg"));
  fs::remove_all(DIR);
  return RR;
}


// The textbook half-wave dipole: D = 1.64, and 10 log10 1.64 = 2.15 dBi. Around the wire, in the
// xy plane, the field is uniform, so that cut has no lobe; the two planes that contain the wire
// show the same beamwidth.
TEST(KorvelinPlotRealRun, SingleDipoleAlongZ) {
  REALRUN RR = RealRun("real-dipole", "DIPOLE\none half-wave dipole along z\n1\n1 0 0 0 0 0 1\n0\n");
  ASSERT_TRUE(RR.DONE);
  EXPECT_NEAR(RR.RUN.D, 1.64, 0.011);
  EXPECT_NEAR(RR.SUM.DDBI, 2.15, 0.01);
  EXPECT_FALSE(RR.SUM.CUT[kv::CUTXY].LOBE);
  EXPECT_NEAR(RR.SUM.CUT[kv::CUTYZ].HPBW, 78.1, 0.5);
  EXPECT_NEAR(RR.SUM.CUT[kv::CUTXZ].HPBW, 78.1, 0.5);
}

// The array lies along x, an axis shared by the xy and xz cuts, so both give the same
// front-to-back ratio. Their beamwidths differ because only the xz plane contains the wires.
TEST(KorvelinPlotRealRun, TwoParallelDipolesTenthOfAWavelengthApart) {
  REALRUN RR = RealRun("real-two",
                       "TWO\nfed dipole and a parasitic one 0.1 WL along x\n2\n"
                       "1 0.0 0 0 0 0 1\n2 0.1 0 0 0 0 1\n0\n");
  ASSERT_TRUE(RR.DONE);
  const kv::CUTSUM& H = RR.SUM.CUT[kv::CUTXY];
  const kv::CUTSUM& E = RR.SUM.CUT[kv::CUTXZ];
  EXPECT_NEAR(H.FBDB, 10.4, 0.1);
  EXPECT_NEAR(E.FBDB, 10.4, 0.1);
  EXPECT_NEAR(E.HPBW, 67.0, 1.0);
  EXPECT_NEAR(H.HPBW, 126.0, 1.0);
}

TEST(KorvelinPlotRealRun, DbiAgreesWithTheReportsDdb) {
  // Two-element arrays whose D, printed with three digits, would give 10 log10 D a
  // hundredth away from the report's own Ddb.
  for (const char* SPACING : {"0.05", "0.16", "0.23"}) {
    SCOPED_TRACE(SPACING);
    REALRUN RR = RealRun("real-dbi", std::string("S\ntwo z dipoles along y\n2\n1 0 0 0 0 0 1\n2 0 ") +
                                         SPACING + " 0 0 0 1\n0\n");
    ASSERT_TRUE(RR.DONE);
    char SHOWN[16], REPORT[16];
    // Compared as printed, to two decimals. A D shown as 1.64 may be anything from 1.635 to 1.645,
    // which is 2.14 to 2.16 dBi, so a value computed from the rounded D could miss the report's
    // last digit.
    std::snprintf(SHOWN, sizeof SHOWN, "%.2f", RR.SUM.DDBI);
    std::snprintf(REPORT, sizeof REPORT, "%.2f", RR.RUN.DDB);
    EXPECT_STREQ(SHOWN, REPORT);
  }
}

}  // namespace
