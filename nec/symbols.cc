#include "nec/symbols.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <sstream>

namespace kvnec {

namespace {

constexpr double PI = 3.14159265358979323846;
constexpr double DEG = PI / 180.0;

bool name_start(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool name_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// A recursive-descent evaluator; DEPTH counts the nesting, so that a hostile expression
// cannot exhaust the stack.
class Parser {
 public:
  Parser(std::string_view s, const SymbolTable& t) : s_(s), t_(t) {}

  double run() {
    const double v = sum();
    skip();
    if (k_ != s_.size()) fail("an operator or the end of the expression");
    if (!std::isfinite(v)) throw ExpressionError("'" + std::string(s_) + "' is not finite");
    return v;
  }

 private:
  [[noreturn]] void fail(const std::string& expected) const {
    std::ostringstream m;
    m << "'" << s_ << "': expected " << expected;
    if (k_ < s_.size())
      m << " at '" << s_.substr(k_, 12) << "'";
    else
      m << " at its end";
    throw ExpressionError(m.str());
  }
  void skip() {
    while (k_ < s_.size() && (s_[k_] == ' ' || s_[k_] == '\t')) ++k_;
  }
  bool eat(char c) {
    skip();
    if (k_ < s_.size() && s_[k_] == c) {
      ++k_;
      return true;
    }
    return false;
  }
  struct Deeper {
    Parser& p;
    explicit Deeper(Parser& q) : p(q) {
      if (++p.depth_ > MAX_NESTING)
        throw ExpressionError("'" + std::string(p.s_) + "' nests deeper than " +
                              std::to_string(MAX_NESTING) + " levels");
    }
    ~Deeper() { --p.depth_; }
  };

  double sum() {
    double v = product();
    for (;;) {
      if (eat('+')) v += product();
      else if (eat('-')) v -= product();
      else return v;
    }
  }
  double product() {
    double v = unary();
    for (;;) {
      if (eat('*')) {
        v *= unary();
      } else if (eat('/')) {
        const double r = unary();
        if (r == 0.0) throw ExpressionError("'" + std::string(s_) + "' divides by zero");
        v /= r;
      } else {
        return v;
      }
    }
  }
  double unary() {
    if (eat('-')) {
      Deeper d(*this);
      return -unary();
    }
    if (eat('+')) {
      Deeper d(*this);
      return unary();
    }
    return power();
  }
  double power() {
    const double b = primary();
    if (eat('^')) return std::pow(b, unary());
    return b;
  }
  double number() {
    // Digits, a point, digits, and an exponent only when digits follow it.
    const std::size_t b = k_;
    while (k_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[k_]))) ++k_;
    if (k_ < s_.size() && s_[k_] == '.') ++k_;
    while (k_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[k_]))) ++k_;
    if (k_ < s_.size() && (s_[k_] == 'e' || s_[k_] == 'E' || s_[k_] == 'd' || s_[k_] == 'D')) {
      std::size_t e = k_ + 1;
      if (e < s_.size() && (s_[e] == '+' || s_[e] == '-')) ++e;
      if (e < s_.size() && std::isdigit(static_cast<unsigned char>(s_[e]))) {
        k_ = e;
        while (k_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[k_]))) ++k_;
      }
    }
    std::string t(s_.substr(b, k_ - b));
    for (char& c : t)
      if (c == 'd' || c == 'D') c = 'E';
    double v = 0;
    const auto r = std::from_chars(t.data(), t.data() + t.size(), v);
    if (r.ec != std::errc() || r.ptr != t.data() + t.size()) {
      k_ = b;
      fail("a number");
    }
    return v;
  }
  double primary() {
    Deeper d(*this);
    skip();
    if (k_ >= s_.size()) fail("a number, a name or '('");
    const char c = s_[k_];
    if (c == '(') {
      ++k_;
      const double v = sum();
      if (!eat(')')) fail("')'");
      return v;
    }
    if (c == '#') {   // a wire gauge
      ++k_;
      const std::size_t b = k_;
      int n = -1;
      const auto r = std::from_chars(s_.data() + b, s_.data() + s_.size(), n);
      if (r.ec != std::errc() || n < 0 || n > 40) fail("a wire gauge from 0 to 40 after '#'");
      k_ = static_cast<std::size_t>(r.ptr - s_.data());
      // The diameter of gauge N is 0.005 in times 92^((36 - N) / 39).
      return 0.5 * 0.005 * 0.0254 * std::pow(92.0, (36.0 - n) / 39.0);
    }
    if (std::isdigit(static_cast<unsigned char>(c)) || c == '.') return number();
    if (!name_start(c)) fail("a number, a name or '('");
    const std::size_t b = k_;
    while (k_ < s_.size() && name_char(s_[k_])) ++k_;
    const std::string key = symbol_key(s_.substr(b, k_ - b));
    skip();
    if (k_ < s_.size() && s_[k_] == '(') {
      const std::size_t at = b;
      ++k_;
      const double x = sum();
      if (!eat(')')) fail("')'");
      if (key == "SIN") return std::sin(x * DEG);
      if (key == "COS") return std::cos(x * DEG);
      if (key == "TAN") return std::tan(x * DEG);
      if (key == "ATN" || key == "ATAN") return std::atan(x) / DEG;
      if (key == "ASIN" || key == "ACOS") {
        if (!(std::fabs(x) <= 1.0)) throw ExpressionError("'" + std::string(s_) + "': " +
                                                          key + " of a value beyond 1");
        return (key == "ASIN" ? std::asin(x) : std::acos(x)) / DEG;
      }
      if (key == "SQR" || key == "SQRT") {
        if (x < 0.0) throw ExpressionError("'" + std::string(s_) + "': the square root of a "
                                           "negative value");
        return std::sqrt(x);
      }
      if (key == "EXP") return std::exp(x);
      if (key == "LOG" || key == "LN" || key == "LOG10") {
        if (!(x > 0.0)) throw ExpressionError("'" + std::string(s_) + "': the logarithm of a "
                                              "value that is not positive");
        return key == "LOG10" ? std::log10(x) : std::log(x);
      }
      if (key == "ABS") return std::fabs(x);
      if (key == "INT") return std::floor(x);
      if (key == "SGN") return x > 0.0 ? 1.0 : x < 0.0 ? -1.0 : 0.0;
      k_ = at;
      fail("a function (sin, cos, tan, atn, asin, acos, sqr, exp, log, log10, abs, int, sgn)");
    }
    if (const auto it = t_.find(key); it != t_.end()) return it->second;
    if (key == "PI") return PI;
    if (key == "MM") return 0.001;
    if (key == "CM") return 0.01;
    if (key == "IN") return 0.0254;
    if (key == "FT") return 0.3048;
    throw ExpressionError("'" + std::string(s_) + "': '" + std::string(s_.substr(b, k_ - b)) +
                          "' is not a symbol defined before it");
  }

  std::string_view s_;
  const SymbolTable& t_;
  std::size_t k_ = 0;
  int depth_ = 0;
};

}  // namespace

std::string symbol_key(std::string_view name) {
  std::string k(name);
  for (char& c : k) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return k;
}

bool symbol_name(std::string_view name) {
  if (name.empty() || !name_start(name.front()) || name.size() > 64) return false;
  for (char c : name)
    if (!name_char(c)) return false;
  return true;
}

double evaluate(std::string_view expr, const SymbolTable& table) {
  if (expr.size() > MAX_EXPRESSION)
    throw ExpressionError("an expression of " + std::to_string(expr.size()) +
                          " characters; at most " + std::to_string(MAX_EXPRESSION));
  Parser p(expr, table);
  return p.run();
}

bool is_expression(std::string_view text) {
  for (std::size_t k = 0; k < text.size(); ++k) {
    const char c = text[k];
    if (std::isdigit(static_cast<unsigned char>(c)) || c == '.') continue;
    // A sign at the start or after an exponent letter belongs to a plain number.
    if ((c == '+' || c == '-') &&
        (k == 0 || text[k - 1] == 'e' || text[k - 1] == 'E' || text[k - 1] == 'd' ||
         text[k - 1] == 'D'))
      continue;
    if ((c == 'e' || c == 'E' || c == 'd' || c == 'D') && k > 0 &&
        (std::isdigit(static_cast<unsigned char>(text[k - 1])) || text[k - 1] == '.'))
      continue;
    return true;
  }
  return false;
}

std::vector<Assignment> assignments(std::string_view text) {
  std::vector<Assignment> out;
  std::size_t k = 0;
  while (k <= text.size()) {
    // One assignment: up to a comma outside parentheses.
    std::size_t e = k;
    int depth = 0;
    while (e < text.size() && !(text[e] == ',' && depth == 0)) {
      if (text[e] == '(') ++depth;
      if (text[e] == ')') --depth;
      ++e;
    }
    std::string_view a = text.substr(k, e - k);
    std::size_t b = 0;
    while (b < a.size() && (a[b] == ' ' || a[b] == '\t')) ++b;
    std::size_t z = a.size();
    while (z > b && (a[z - 1] == ' ' || a[z - 1] == '\t')) --z;
    if (b < z) {
      const std::string_view one = a.substr(b, z - b);
      const std::size_t eq = one.find('=');
      if (eq == std::string_view::npos)
        throw ExpressionError("'" + std::string(one) + "': expected NAME=EXPRESSION");
      std::string_view n = one.substr(0, eq), x = one.substr(eq + 1);
      while (!n.empty() && (n.back() == ' ' || n.back() == '\t')) n.remove_suffix(1);
      while (!x.empty() && (x.front() == ' ' || x.front() == '\t')) x.remove_prefix(1);
      if (!symbol_name(n))
        throw ExpressionError("'" + std::string(one) + "': expected a name (a letter, then "
                              "letters, digits or _) before '='");
      if (x.empty()) throw ExpressionError("'" + std::string(one) + "': expected an expression "
                                           "after '='");
      out.push_back({std::string(n), std::string(x), k + b, k + z});
    } else if (e < text.size()) {
      throw ExpressionError("an empty assignment between commas");
    }
    k = e + 1;
  }
  return out;
}

}  // namespace kvnec
