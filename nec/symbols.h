// Symbols of a deck (SY cards, in the convention of 4nec2): NAME=EXPRESSION assignments,
// several to a card separated by commas, and expressions in any numeric field of a later
// card.
//
// An expression holds numbers (1, 1., .5, 1E-3), symbols, the operators + - * / and ^
// (power, right-associative, binding tighter than a sign: -2^2 is -4), parentheses, and the
// functions sin, cos, tan (of an angle in degrees), atn/atan, asin, acos (giving degrees),
// sqr/sqrt, exp, log (natural), log10, abs, int (the integer part, towards minus infinity),
// sgn. Constants: pi, and the units mm, cm, in and ft in metres (a length in inches is
// written 12*in); #N is the radius in metres of a wire of gauge N (AWG, 0 to 40). Names are
// case-insensitive; a symbol of the deck hides a constant of the same name.
#pragma once

#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kvnec {

// The longest expression evaluated, and the deepest nesting of parentheses and operators in
// one; past either the expression is refused.
inline constexpr std::size_t MAX_EXPRESSION = 1000;   // characters
inline constexpr int MAX_NESTING = 40;

// Why an expression cannot be evaluated (the message says what was expected where).
struct ExpressionError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Symbols by upper-case name.
using SymbolTable = std::map<std::string, double>;

// The upper-case form of NAME, the key of a SymbolTable.
std::string symbol_key(std::string_view name);

// Whether NAME is a valid symbol name: a letter or _, then letters, digits or _.
bool symbol_name(std::string_view name);

// The value of EXPR with the symbols of TABLE. Throws ExpressionError for a malformed
// expression, an unknown name, a result that is not finite, or one past the bounds above.
double evaluate(std::string_view expr, const SymbolTable& table);

// Whether TEXT (one value of a card) is an expression rather than a plain number.
bool is_expression(std::string_view text);

// The assignments of the text of an SY card after its name: NAME=EXPRESSION, separated by
// commas outside parentheses. Throws ExpressionError for an assignment without a name or an
// expression.
struct Assignment {
  std::string name;         // as written
  std::string expression;   // blanks trimmed
  std::size_t begin = 0, end = 0;   // its columns in TEXT
};
std::vector<Assignment> assignments(std::string_view text);

}  // namespace kvnec
