/*
 * Turns a TeX formula into MathML text, or into its escaped source with a reason when it cannot be
 * read. The source is first cut into tokens; a recursive parser then pulls them one at a time,
 * replacing macros as it goes, and appends elements straight to the output string, going back to
 * insert a start tag where a script, a row or a table turns out to need one. The macro table is
 * shared state: definitions and unspent expansion budget pass from one formula to the next. Tokens
 * are views, so whatever stays in that table longer than a formula must first be moved onto the
 * table's own copy. A failure keeps its first reason and empties the token stream, which lets the
 * recursion unwind without further checks in most places.
 */
#include "maths/tex_to_mathml.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>

#include "text/html.h"
#include "text/utf.h"

namespace tolvu {

namespace maths {

// A lexed piece of TeX. Its text points into the formula, or into a formula kept by the macro
// table, or into a literal.
struct Token {
  // A param token holds just its digit, "1" for #1, and a space token stands for a whole run of
  // white space. A command covers words and single symbols alike: \alpha has the text "alpha", \,
  // has ",".
  enum Kind : std::uint8_t { command, character, open, close, sup, sub, tab, param, space, prime, eof };
  Kind kind = eof;
  std::string_view text;  // command: the name without its backslash; character: one UTF-8 character
};

// A definition as stored by define and replayed by expand. A param in the body is never above the
// number of arguments: define refuses such a body, and expand indexes its argument array without a
// test of its own.
struct MacroTable::Macro {
  // Counts the optional argument too. With [2][x] this is 2: slot 0 takes the bracketed text or x,
  // and one ordinary argument follows.
  std::size_t arguments = 0;
  bool hasDefault = false;  // the first argument is optional, `[...]`, with this default
  std::vector<Token> defaultArgument;
  std::vector<Token> body;
};

// Macro is a complete type from here on, which destroying the macros that the table owns requires;
// hence the two definitions stand below it.
MacroTable::MacroTable() = default;
MacroTable::~MacroTable() = default;

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD
// rawPeek returns a reference, and past the end of the input this is what it refers to, so it
// needs static storage.
const Token kEnd{};

// Plain ASCII tests, free of the locale. The bytes of a longer UTF-8 character lie outside these
// ranges whether char is signed or not.
bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The length of the well-formed UTF-8 character at `i`, or 0 when the bytes there are not one.
std::size_t characterLength(std::string_view s, std::size_t i) {
  // Past the end a byte reads as 0, which is no trail byte, so a character cut off by the end of
  // the text yields 0 instead of a read out of range. At i == s.size() itself the result would be
  // 1, hence callers check i first.
  const auto byte = [&](std::size_t k) { return k < s.size() ? static_cast<unsigned char>(s[k]) : 0u; };
  const unsigned c = byte(i);
  if (c < 0x80) return 1;
  const auto trail = [&](std::size_t k) { return (byte(k) & 0xC0u) == 0x80u; };
  // Lead bytes 0x80 to 0xC1 match no branch and end at the final return 0: they are stray trail
  // bytes, or leads of overlong two-byte forms.
  if (c >= 0xC2 && c <= 0xDF) return trail(i + 1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    const unsigned c1 = byte(i + 1);
    // After 0xE0 a second byte below 0xA0 would encode something that fits in two bytes. Overlong
    // forms must fail, or one character would have several spellings.
    if (c == 0xE0 && c1 < 0xA0) return 0;
    if (c == 0xED && c1 > 0x9F) return 0;  // surrogates
    return trail(i + 1) && trail(i + 2) ? 3 : 0;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    const unsigned c1 = byte(i + 1);
    // The same overlong test for four bytes; the next line stops at U+10FFFF, the last code point.
    if (c == 0xF0 && c1 < 0x90) return 0;
    if (c == 0xF4 && c1 > 0x8F) return 0;
    return trail(i + 1) && trail(i + 2) && trail(i + 3) ? 4 : 0;
  }
  return 0;
}

// Expects one character already measured by characterLength: the masks drop the marker bits
// without checking them. For alpha, CE B1, the result is (0x0E << 6) | 0x31 = 0x3B1. An empty or
// overlong view gives U+FFFD.
char32_t decode(std::string_view c) {
  const auto b = [&](std::size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(c[k])); };
  switch (c.size()) {
    case 1: return b(0);
    case 2: return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    case 3: return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    case 4: return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
    default: return 0xFFFD;
  }
}

using text::appendUtf8;

// Text and attribute values alike: the lexer made every character well-formed and no control.
using text::appendEscaped;

// The TeX as written, escaped, with what cannot stand in a page (ill-formed UTF-8, controls other
// than tab and line breaks) as U+FFFD.
void appendSource(std::string& out, std::string_view tex) {
  // Bytes from run up to i are fit to copy but not yet copied. They go out in one append when
  // something must be replaced or escaped, and the last stretch after the loop. In "a<b" the a is
  // flushed at i = 1, the escaped sign follows, run becomes 2, and the tail is b.
  std::size_t run = 0;
  for (std::size_t i = 0; i < tex.size();) {
    const auto byte = static_cast<unsigned char>(tex[i]);
    // The common case, printable ASCII that needs no escape, stays in the run without being
    // measured.
    if (byte >= 0x20 && byte < 0x7F && byte != '&' && byte != '<' && byte != '>' && byte != '"') {
      ++i;
      continue;
    }
    const std::size_t length = characterLength(tex, i);
    // Three kinds of bad: ill-formed bytes, ASCII controls with DEL, and the controls U+0080 to
    // U+009F, written C2 80 to C2 9F. Reading tex[i + 1] is in range because a length of 2 was
    // already established.
    const bool bad = length == 0 ||
                     (length == 1 && ((byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r') || byte == 0x7F)) ||
                     (length == 2 && byte == 0xC2 && static_cast<unsigned char>(tex[i + 1]) < 0xA0);
    if (!bad && byte != '&' && byte != '<' && byte != '>' && byte != '"') {
      i += length;
      continue;
    }
    out.append(tex.substr(run, i - run));
    if (bad) out += kReplacement;
    else appendEscaped(out, tex.substr(i, 1));
    // An ill-formed byte moves on by one, so each gets its own replacement: E2 88 at the end of
    // the text, a character cut short, gives two U+FFFD.
    i += length ? length : 1;
    run = i;
  }
  out.append(tex.substr(run));
}

// One scan; a control word swallows the spaces after it, as in TeX; `%` comments to the line's end.
std::vector<Token> lex(std::string_view tex) {
  std::vector<Token> tokens;
  // No token is made from less than one byte of source, so this capacity is enough and the vector
  // does not grow during the scan.
  tokens.reserve(tex.size());
  std::size_t i = 0;
  while (i < tex.size()) {
    const char c = tex[i];
    switch (c) {
      case '\\': {
        std::size_t end = i + 1;
        if (end < tex.size() && isLetter(tex[end])) {
          while (end < tex.size() && isLetter(tex[end])) ++end;
          // The name is a view without the backslash. Since the white space behind it is swallowed
          // here, "\alpha x" gives a command and a character with no space token between them;
          // text() and the raw readers see the same.
          tokens.push_back({Token::command, tex.substr(i + 1, end - i - 1)});
          while (end < tex.size() && (tex[end] == ' ' || tex[end] == '\t' || tex[end] == '\n' || tex[end] == '\r'))
            ++end;
          i = end;
        } else if (end < tex.size()) {
          // A backslash before something other than a letter takes one whole character, so a
          // multi-byte one is not cut in half. White space after it is kept as a token, unlike
          // after a word.
          const std::size_t length = characterLength(tex, end);
          tokens.push_back({Token::command, length ? tex.substr(end, length) : kReplacement});
          i = end + (length ? length : 1);
        } else {
          // A lone backslash at the end has an empty name. The command table has no such entry and
          // define refuses it, so it is shown as an unknown command.
          tokens.push_back({Token::command, {}});
          i = end;
        }
        continue;
      }
      // The line break itself is left for the next turn, which makes it a space token: "a%x", a
      // line break and "b" lex as a, space, b.
      case '%':
        while (i < tex.size() && tex[i] != '\n') ++i;
        continue;
      case ' ':
      case '\t':
      case '\n':
      case '\r':
        while (i < tex.size() && (tex[i] == ' ' || tex[i] == '\t' || tex[i] == '\n' || tex[i] == '\r')) ++i;
        // A run of white space becomes one token whose text is a literal, not part of the source;
        // kept() recognises that by its address and leaves it alone.
        tokens.push_back({Token::space, " "});
        continue;
      case '{': tokens.push_back({Token::open, "{"}); break;
      case '}': tokens.push_back({Token::close, "}"}); break;
      case '^': tokens.push_back({Token::sup, "^"}); break;
      case '_': tokens.push_back({Token::sub, "_"}); break;
      case '&': tokens.push_back({Token::tab, "&"}); break;
      case '\'': tokens.push_back({Token::prime, "'"}); break;
      case '#':
        // Parameters run from 1 to 9, the size of expand's argument array. In "#0" or "##" the
        // first sign is an ordinary character, and the next one is looked at afresh, so "##1" is a
        // character and then a param.
        if (i + 1 < tex.size() && tex[i + 1] >= '1' && tex[i + 1] <= '9') {
          tokens.push_back({Token::param, tex.substr(i + 1, 1)});
          i += 2;
          continue;
        }
        tokens.push_back({Token::character, "#"});
        break;
      default: {
        const std::size_t length = characterLength(tex, i);
        const auto byte = static_cast<unsigned char>(c);
        // Controls (tab and line breaks were spaces above) cannot stand in a page's text.
        const bool control = length == 1 && (byte < 0x20 || byte == 0x7F);
        const bool c1 = length == 2 && byte == 0xC2 && static_cast<unsigned char>(tex[i + 1]) < 0xA0;
        // Whatever stood here, the token carries one well-formed, printable character. The parser
        // relies on this when it takes text[0], decodes a text or writes it into an attribute.
        tokens.push_back({Token::character, length && !control && !c1 ? tex.substr(i, length) : kReplacement});
        i += length ? length : 1;
        continue;
      }
    }
    ++i;
  }
  return tokens;
}

// Styled letters as the code points of Mathematical Alphanumeric Symbols: MathML Core draws no
// `mathvariant` but "normal".
enum class Variant : std::uint8_t {
  // The values index the rows of the array in styled(), and command entries store them as plain
  // numbers, so both lists must keep the same order.
  none,
  normal,
  bold,
  italic,
  boldItalic,
  script,
  boldScript,
  fraktur,
  boldFraktur,
  doubleStruck,
  sansSerif,
  sansSerifBold,
  sansSerifItalic,
  monospace
};

// Adds the letter's offset to the start of its styled alphabet. Bold x is 0x1D400 + 26 + 23 =
// 0x1D431, the small letters following the 26 capitals. A character with no form in the variant
// comes back as it was, so callers may pass whatever they have.
char32_t styled(char32_t c, Variant v) {
  struct Styles {
    char32_t latin, digits, greekUpper, greekLower;
  };
  // One row for each Variant, in the enum's order; 0 means that the variant lacks that alphabet.
  // The rows of none and normal are zeros throughout and change nothing.
  static constexpr std::array<Styles, 14> styles{{
      {0, 0, 0, 0},
      {0, 0, 0, 0},
      {0x1D400, 0x1D7CE, 0x1D6A8, 0x1D6C2},
      {0x1D434, 0, 0x1D6E2, 0x1D6FC},
      {0x1D468, 0x1D7CE, 0x1D71C, 0x1D736},
      {0x1D49C, 0, 0, 0},
      {0x1D4D0, 0x1D7CE, 0, 0},
      {0x1D504, 0, 0, 0},
      {0x1D56C, 0x1D7CE, 0, 0},
      {0x1D538, 0x1D7D8, 0, 0},
      {0x1D5A0, 0x1D7E2, 0, 0},
      {0x1D5D4, 0x1D7EC, 0x1D756, 0x1D770},
      {0x1D608, 0x1D7E2, 0, 0},
      {0x1D670, 0x1D7F6, 0, 0},
  }};
  // Letters whose styled form was encoded earlier, in Letterlike Symbols.
  struct Hole {
    Variant variant;
    char letter;
    char32_t code;
  };
  // By plain arithmetic italic h would be 0x1D434 + 26 + 7 = 0x1D455, which Unicode leaves
  // unassigned because the character already existed as U+210E. The other pairs mend the same kind
  // of gap.
  static constexpr Hole holes[] = {
      {Variant::italic, 'h', 0x210E},       {Variant::script, 'B', 0x212C},       {Variant::script, 'E', 0x2130},
      {Variant::script, 'F', 0x2131},       {Variant::script, 'H', 0x210B},       {Variant::script, 'I', 0x2110},
      {Variant::script, 'L', 0x2112},       {Variant::script, 'M', 0x2133},       {Variant::script, 'R', 0x211B},
      {Variant::script, 'e', 0x212F},       {Variant::script, 'g', 0x210A},       {Variant::script, 'o', 0x2134},
      {Variant::fraktur, 'C', 0x212D},      {Variant::fraktur, 'H', 0x210C},      {Variant::fraktur, 'I', 0x2111},
      {Variant::fraktur, 'R', 0x211C},      {Variant::fraktur, 'Z', 0x2128},      {Variant::doubleStruck, 'C', 0x2102},
      {Variant::doubleStruck, 'H', 0x210D}, {Variant::doubleStruck, 'N', 0x2115}, {Variant::doubleStruck, 'P', 0x2119},
      {Variant::doubleStruck, 'Q', 0x211A}, {Variant::doubleStruck, 'R', 0x211D}, {Variant::doubleStruck, 'Z', 0x2124},
  };
  const Styles& s = styles[static_cast<std::size_t>(v)];
  if (c < 0x80 && isLetter(static_cast<char>(c))) {
    // Must come before the search and the sum: with a start of 0 the addition would yield a
    // control character or some unrelated one.
    if (!s.latin) return c;
    for (const Hole& h : holes)
      if (h.variant == v && static_cast<char32_t>(h.letter) == c) return h.code;
    return c >= 'a' ? s.latin + 26 + (c - 'a') : s.latin + (c - 'A');
  }
  if (c >= '0' && c <= '9') return s.digits ? s.digits + (c - '0') : c;
  // U+03A2 is unassigned, and its place in the styled alphabets holds another symbol, a variant
  // theta, so it is kept out of the sum.
  if (c >= 0x391 && c <= 0x3A9) return s.greekUpper && c != 0x3A2 ? s.greekUpper + (c - 0x391) : c;
  // Letter variants coded elsewhere, such as the U+03F5 that \epsilon stands for, lie outside this
  // range and keep their plain form in a font, while \varepsilon, U+03B5, becomes 0x1D736 + 4 =
  // 0x1D73A in bold italic.
  if (c >= 0x3B1 && c <= 0x3C9) return s.greekLower ? s.greekLower + (c - 0x3B1) : c;
  return c;
}

// Decides mo or mi for characters typed directly in the formula: a typed less-or-equal sign is an
// operator, a typed Greek letter an identifier. Commands do not come through here, as their table
// entry settles the element.
bool isOperatorCharacter(char32_t c) {
  return c == 0xAC || c == 0xB1 || c == 0xB7 || c == 0xD7 || c == 0xF7 || (c >= 0x2190 && c <= 0x22FF) ||
         (c >= 0x2A00 && c <= 0x2AFF) || (c >= 0x27C0 && c <= 0x27FF) || (c >= 0x2900 && c <= 0x297F) ||
         (c >= 0x2980 && c <= 0x29FF) || (c >= 0x2308 && c <= 0x230B) || c == 0x2016 || c == 0x2032 || c == 0x2033;
}

// What a command is: a symbol (mi, mo...) or a construct with a handler, each one table entry.
enum class Fn : std::uint8_t {
  identifier,  // <mi>
  upright,     // <mi mathvariant="normal">: capital Greek
  operation,   // <mo>
  open,        // <mo stretchy="false">, a delimiter
  close,
  fence,  // | and ‖: a delimiter either side
  punctuation,
  bigOperator,  // arg 1: limits below and above in display, 0: beside (integrals)
  function,     // an upright name; arg 1: limits below in display (lim, max)
  space,        // <mspace width=text>
  text,         // arg: the variant
  font,         // arg: the variant, for its argument
  fontSwitch,   // arg: the variant, for the rest of the group
  fraction,     // arg 0: \frac, 1: \dfrac, 2: \tfrac
  binomial,     // the same
  root,
  accent,       // arg 1: stretching across its base
  underAccent,  // the same
  brace,        // \overbrace (arg 0) and \underbrace (arg 1), text the brace
  overset,      // arg 0: \overset, 1: \underset, 2: \stackrel
  left,
  right,
  middle,
  big,  // arg: the size
  operatorName,
  mathop,
  begin,
  end,
  modulo,   // arg 0: \pmod, 1: \bmod, 2: \pod, 3: \mod
  enclose,  // text: the notation, arg: its class
  colour,
  textColour,
  define,  // arg 0: \newcommand, 1: \def, 2: \DeclareMathOperator
  negation,
  limits,
  style,    // arg 0 display, 1 text, 2 script, 3 scriptscript
  phantom,  // arg 0 \phantom, 1 \hphantom, 2 \vphantom, 3 \smash
  substack,
  infix,   // arg 0 \over, 1 \choose, 2 \atop
  xarrow,  // text: the arrow
  skipArgument,
  nothing,
  hspace,
  argument,  // \mathrel{...} and its kind: the argument as it is
  lineBreak,
};

// The meaning of arg depends on fn: a flag, a Variant, or an index into one of parseBase's arrays.
// Texts are views of string literals, so an entry can be used for as long as the program runs.
struct Entry {
  Fn fn;
  std::string_view text;
  std::uint8_t arg = 0;
};

using CommandTable = std::unordered_map<std::string_view, Entry>;

// Built at the first call, which the language makes happen once even when several threads arrive
// together, and never freed, so the views and pointers handed out by find stay good during exit as
// well.
const CommandTable& commands() {
  static const auto* table = [] {
    auto* t = new CommandTable;
    const auto add = [&](Fn fn, std::uint8_t arg, std::initializer_list<std::pair<const char*, const char*>> list) {
      // emplace keeps an existing entry, so if a name were listed twice the first listing would
      // count.
      for (const auto& [name, text] : list) t->emplace(name, Entry{fn, std::string_view(text), arg});
    };
    // A text here, as in the next list, must be a single character: when a font is on, parseBase
    // decodes the whole text as one. Names such as $ or % are the escaped symbols \$ and \%.
    add(Fn::identifier, 0,
        {{"alpha", "α"},
         {"beta", "β"},
         {"gamma", "γ"},
         {"delta", "δ"},
         {"epsilon", "ϵ"},
         {"varepsilon", "ε"},
         {"zeta", "ζ"},
         {"eta", "η"},
         {"theta", "θ"},
         {"vartheta", "ϑ"},
         {"iota", "ι"},
         {"kappa", "κ"},
         {"varkappa", "ϰ"},
         {"lambda", "λ"},
         {"mu", "μ"},
         {"nu", "ν"},
         {"xi", "ξ"},
         {"omicron", "ο"},
         {"pi", "π"},
         {"varpi", "ϖ"},
         {"rho", "ρ"},
         {"varrho", "ϱ"},
         {"sigma", "σ"},
         {"varsigma", "ς"},
         {"tau", "τ"},
         {"upsilon", "υ"},
         {"phi", "ϕ"},
         {"varphi", "φ"},
         {"chi", "χ"},
         {"psi", "ψ"},
         {"omega", "ω"},
         {"digamma", "ϝ"},
         {"infty", "∞"},
         {"partial", "∂"},
         {"ldots", "…"},
         {"dots", "…"},
         {"dotsc", "…"},
         {"dotsb", "⋯"},
         {"dotsm", "⋯"},
         {"cdots", "⋯"},
         {"vdots", "⋮"},
         {"ddots", "⋱"},
         {"iddots", "⋰"},
         {"forall", "∀"},
         {"exists", "∃"},
         {"nexists", "∄"},
         {"emptyset", "∅"},
         {"varnothing", "⌀"},
         {"aleph", "ℵ"},
         {"beth", "ℶ"},
         {"gimel", "ℷ"},
         {"hbar", "ℏ"},
         {"hslash", "ℏ"},
         {"ell", "ℓ"},
         {"wp", "℘"},
         {"Re", "ℜ"},
         {"Im", "ℑ"},
         {"angle", "∠"},
         {"measuredangle", "∡"},
         {"triangle", "△"},
         {"top", "⊤"},
         {"bot", "⊥"},
         {"flat", "♭"},
         {"sharp", "♯"},
         {"natural", "♮"},
         {"clubsuit", "♣"},
         {"diamondsuit", "♢"},
         {"heartsuit", "♡"},
         {"spadesuit", "♠"},
         {"imath", "ı"},
         {"jmath", "ȷ"},
         {"checkmark", "✓"},
         {"degree", "°"},
         {"Box", "□"},
         {"square", "□"},
         {"blacksquare", "■"},
         {"lozenge", "◊"},
         {"mho", "℧"},
         {"complement", "∁"},
         {"S", "§"},
         {"P", "¶"},
         {"dag", "†"},
         {"ddag", "‡"},
         {"copyright", "©"},
         {"pounds", "£"},
         {"$", "$"},
         {"%", "%"},
         {"#", "#"},
         {"_", "_"},
         {"prime", "′"},
         {"backprime", "‵"},
         {"surd", "√"},
         {"Finv", "Ⅎ"},
         {"eth", "ð"},
         {"circledS", "Ⓢ"},
         {"diagup", "╱"},
         {"diagdown", "╲"}});
    add(Fn::upright, 0,
        {{"Gamma", "Γ"},
         {"Delta", "Δ"},
         {"Theta", "Θ"},
         {"Lambda", "Λ"},
         {"Xi", "Ξ"},
         {"Pi", "Π"},
         {"Sigma", "Σ"},
         {"Upsilon", "Υ"},
         {"Phi", "Φ"},
         {"Psi", "Ψ"},
         {"Omega", "Ω"}});
    // These become operators, which a renderer spaces by its operator dictionary. The text is
    // stored unescaped, as for "&"; token() escapes it on the way out. A font in force does not
    // alter them.
    add(Fn::operation, 0,
        {{"nabla", "∇"},
         {"&", "&"},
         {"pm", "±"},
         {"mp", "∓"},
         {"times", "×"},
         {"div", "÷"},
         {"cdot", "⋅"},
         {"ast", "∗"},
         {"star", "⋆"},
         {"circ", "∘"},
         {"bullet", "∙"},
         {"cap", "∩"},
         {"cup", "∪"},
         {"wedge", "∧"},
         {"land", "∧"},
         {"vee", "∨"},
         {"lor", "∨"},
         {"oplus", "⊕"},
         {"ominus", "⊖"},
         {"otimes", "⊗"},
         {"oslash", "⊘"},
         {"odot", "⊙"},
         {"setminus", "∖"},
         {"smallsetminus", "∖"},
         {"sqcap", "⊓"},
         {"sqcup", "⊔"},
         {"uplus", "⊎"},
         {"wr", "≀"},
         {"dagger", "†"},
         {"ddagger", "‡"},
         {"amalg", "⨿"},
         {"triangleleft", "◃"},
         {"triangleright", "▹"},
         {"bigtriangleup", "△"},
         {"bigtriangledown", "▽"},
         {"neg", "¬"},
         {"lnot", "¬"},
         {"leq", "≤"},
         {"le", "≤"},
         {"geq", "≥"},
         {"ge", "≥"},
         {"neq", "≠"},
         {"ne", "≠"},
         {"equiv", "≡"},
         {"approx", "≈"},
         {"sim", "∼"},
         {"simeq", "≃"},
         {"cong", "≅"},
         {"propto", "∝"},
         {"subset", "⊂"},
         {"supset", "⊃"},
         {"subseteq", "⊆"},
         {"supseteq", "⊇"},
         {"subsetneq", "⊊"},
         {"supsetneq", "⊋"},
         {"in", "∈"},
         {"notin", "∉"},
         {"ni", "∋"},
         {"owns", "∋"},
         {"ll", "≪"},
         {"gg", "≫"},
         {"prec", "≺"},
         {"succ", "≻"},
         {"preceq", "⪯"},
         {"succeq", "⪰"},
         {"perp", "⊥"},
         {"parallel", "∥"},
         {"mid", "∣"},
         {"nmid", "∤"},
         {"vdash", "⊢"},
         {"dashv", "⊣"},
         {"models", "⊨"},
         {"asymp", "≍"},
         {"doteq", "≐"},
         {"bowtie", "⋈"},
         {"sqsubseteq", "⊑"},
         {"sqsupseteq", "⊒"},
         {"lesssim", "≲"},
         {"gtrsim", "≳"},
         {"leqslant", "⩽"},
         {"geqslant", "⩾"},
         {"approxeq", "≊"},
         {"triangleq", "≜"},
         {"smile", "⌣"},
         {"frown", "⌢"},
         {"nsubseteq", "⊈"},
         {"nleq", "≰"},
         {"ngeq", "≱"},
         {"coloneqq", "≔"},
         {"eqqcolon", "≕"},
         {"to", "→"},
         {"rightarrow", "→"},
         {"leftarrow", "←"},
         {"gets", "←"},
         {"leftrightarrow", "↔"},
         {"Rightarrow", "⇒"},
         {"Leftarrow", "⇐"},
         {"Leftrightarrow", "⇔"},
         {"iff", "⟺"},
         {"implies", "⟹"},
         {"impliedby", "⟸"},
         {"mapsto", "↦"},
         {"longrightarrow", "⟶"},
         {"longleftarrow", "⟵"},
         {"longleftrightarrow", "⟷"},
         {"Longrightarrow", "⟹"},
         {"Longleftarrow", "⟸"},
         {"Longleftrightarrow", "⟺"},
         {"longmapsto", "⟼"},
         {"nearrow", "↗"},
         {"searrow", "↘"},
         {"swarrow", "↙"},
         {"nwarrow", "↖"},
         {"hookrightarrow", "↪"},
         {"hookleftarrow", "↩"},
         {"leadsto", "⇝"},
         {"rightharpoonup", "⇀"},
         {"rightharpoondown", "⇁"},
         {"leftharpoonup", "↼"},
         {"leftharpoondown", "↽"},
         {"rightleftharpoons", "⇌"},
         {"leftrightharpoons", "⇋"},
         {"twoheadrightarrow", "↠"},
         {"rightrightarrows", "⇉"},
         {"leftleftarrows", "⇇"},
         {"nrightarrow", "↛"},
         {"nleftarrow", "↚"},
         {"nRightarrow", "⇏"},
         {"nLeftarrow", "⇍"},
         {"circlearrowleft", "↺"},
         {"circlearrowright", "↻"},
         {"therefore", "∴"},
         {"because", "∵"},
         {"cdotp", "⋅"},
         {"ldotp", "."},
         {"centerdot", "⋅"},
         {"diamond", "⋄"},
         {"bigcirc", "◯"},
         {"lhd", "⊲"},
         {"rhd", "⊳"},
         {"unlhd", "⊴"},
         {"unrhd", "⊵"},
         {"vartriangleleft", "⊲"},
         {"vartriangleright", "⊳"},
         {"ltimes", "⋉"},
         {"rtimes", "⋊"},
         {"leftthreetimes", "⋋"},
         {"rightthreetimes", "⋌"},
         {"ncong", "≆"},
         {"nsim", "≁"},
         {"lneq", "⪇"},
         {"gneq", "⪈"},
         {"sqsubset", "⊏"},
         {"sqsupset", "⊐"},
         {"Subset", "⋐"},
         {"Supset", "⋑"},
         {"eqsim", "≂"},
         {"backsim", "∽"},
         {"thicksim", "∼"},
         {"thickapprox", "≈"},
         {"multimap", "⊸"},
         {"Vdash", "⊩"},
         {"vDash", "⊨"},
         {"nvdash", "⊬"},
         {"nvDash", "⊭"},
         {"pitchfork", "⋔"},
         {"backslash", "\\"}});
    // This list, the closing one and the fences after it are also what delimiter() accepts after
    // \left, \right, \middle and \big; a new bracket added here works there at once.
    add(Fn::open, 0,
        {{"langle", "⟨"},
         {"lbrace", "{"},
         {"{", "{"},
         {"lfloor", "⌊"},
         {"lceil", "⌈"},
         {"lbrack", "["},
         {"lgroup", "⟮"},
         {"ulcorner", "⌜"},
         {"llcorner", "⌞"},
         {"lmoustache", "⎰"},
         {"lvert", "|"},
         {"lVert", "‖"},
         {"llbracket", "⟦"}});
    add(Fn::close, 0,
        {{"rangle", "⟩"},
         {"rbrace", "}"},
         {"}", "}"},
         {"rfloor", "⌋"},
         {"rceil", "⌉"},
         {"rbrack", "]"},
         {"rgroup", "⟯"},
         {"urcorner", "⌝"},
         {"lrcorner", "⌟"},
         {"rmoustache", "⎱"},
         {"rvert", "|"},
         {"rVert", "‖"},
         {"rrbracket", "⟧"}});
    add(Fn::fence, 0,
        {{"vert", "|"},
         {"|", "‖"},
         {"Vert", "‖"},
         {"uparrow", "↑"},
         {"downarrow", "↓"},
         {"updownarrow", "↕"},
         {"Uparrow", "⇑"},
         {"Downarrow", "⇓"},
         {"Updownarrow", "⇕"}});
    add(Fn::punctuation, 0, {{"colon", ":"}});
    // Sums and their like take limits, integrals in the next list keep their scripts at the side;
    // \limits and \nolimits override either.
    add(Fn::bigOperator, 1,
        {{"sum", "∑"},
         {"prod", "∏"},
         {"coprod", "∐"},
         {"bigcup", "⋃"},
         {"bigcap", "⋂"},
         {"bigvee", "⋁"},
         {"bigwedge", "⋀"},
         {"bigoplus", "⨁"},
         {"bigotimes", "⨂"},
         {"bigodot", "⨀"},
         {"biguplus", "⨄"},
         {"bigsqcup", "⨆"}});
    add(Fn::bigOperator, 0,
        {{"int", "∫"},
         {"iint", "∬"},
         {"iiint", "∭"},
         {"iiiint", "⨌"},
         {"oint", "∮"},
         {"oiint", "∯"},
         {"oiiint", "∰"},
         {"intop", "∫"},
         {"smallint", "∫"}});
    // The text is the name as printed and may hold a space, as "lim inf" does below: it goes out
    // whole and is not decoded.
    add(Fn::function, 0,
        {{"sin", "sin"},       {"cos", "cos"},       {"tan", "tan"},       {"cot", "cot"},   {"sec", "sec"},
         {"csc", "csc"},       {"sinh", "sinh"},     {"cosh", "cosh"},     {"tanh", "tanh"}, {"coth", "coth"},
         {"arcsin", "arcsin"}, {"arccos", "arccos"}, {"arctan", "arctan"}, {"arg", "arg"},   {"deg", "deg"},
         {"dim", "dim"},       {"exp", "exp"},       {"hom", "hom"},       {"ker", "ker"},   {"lg", "lg"},
         {"ln", "ln"},         {"log", "log"},       {"sgn", "sgn"},       {"tr", "tr"}});
    add(Fn::function, 1,
        {{"lim", "lim"},
         {"liminf", "lim inf"},
         {"limsup", "lim sup"},
         {"max", "max"},
         {"min", "min"},
         {"sup", "sup"},
         {"inf", "inf"},
         {"det", "det"},
         {"gcd", "gcd"},
         {"Pr", "Pr"},
         {"argmax", "arg max"},
         {"argmin", "arg min"}});
    // Widths are TeX's eighteenths of an em: 3, 4 and 5 of them are 0.1667, 0.2222 and 0.2778. The
    // text is written into the attribute as it stands, so it must be a valid length. The name " "
    // is a backslash followed by white space.
    add(Fn::space, 0,
        {{",", "0.1667em"},
         {"thinspace", "0.1667em"},
         {":", "0.2222em"},
         {">", "0.2222em"},
         {"medspace", "0.2222em"},
         {";", "0.2778em"},
         {"thickspace", "0.2778em"},
         {"enspace", "0.5em"},
         {"quad", "1em"},
         {"qquad", "2em"},
         {" ", "0.3333em"},
         {"!", "-0.1667em"},
         {"negthinspace", "-0.1667em"},
         {"negmedspace", "-0.2222em"},
         {"negthickspace", "-0.2778em"}});
    // Stores the variant in the entry's byte; parseBase and sequence cast it back.
    const auto variant = [](Variant v) { return static_cast<std::uint8_t>(v); };
    add(Fn::text, variant(Variant::none),
        {{"text", ""}, {"textrm", ""}, {"mbox", ""}, {"textnormal", ""}, {"textup", ""}, {"hbox", ""}});
    add(Fn::text, variant(Variant::bold), {{"textbf", ""}});
    add(Fn::text, variant(Variant::italic), {{"textit", ""}, {"emph", ""}});
    add(Fn::text, variant(Variant::sansSerif), {{"textsf", ""}});
    add(Fn::text, variant(Variant::monospace), {{"texttt", ""}});
    add(Fn::font, variant(Variant::normal), {{"mathrm", ""}, {"mathup", ""}});
    add(Fn::font, variant(Variant::bold), {{"mathbf", ""}});
    add(Fn::font, variant(Variant::italic), {{"mathit", ""}});
    add(Fn::font, variant(Variant::boldItalic), {{"boldsymbol", ""}, {"bm", ""}, {"mathbfit", ""}});
    add(Fn::font, variant(Variant::script), {{"mathcal", ""}, {"mathscr", ""}});
    add(Fn::font, variant(Variant::fraktur), {{"mathfrak", ""}});
    add(Fn::font, variant(Variant::doubleStruck), {{"mathbb", ""}, {"Bbb", ""}});
    add(Fn::font, variant(Variant::sansSerif), {{"mathsf", ""}});
    add(Fn::font, variant(Variant::monospace), {{"mathtt", ""}});
    add(Fn::fontSwitch, variant(Variant::normal), {{"rm", ""}});
    add(Fn::fontSwitch, variant(Variant::bold), {{"bf", ""}});
    add(Fn::fontSwitch, variant(Variant::italic), {{"it", ""}});
    add(Fn::fontSwitch, variant(Variant::script), {{"cal", ""}});
    add(Fn::fontSwitch, variant(Variant::sansSerif), {{"sf", ""}});
    add(Fn::fontSwitch, variant(Variant::monospace), {{"tt", ""}});
    add(Fn::fraction, 0, {{"frac", ""}});
    add(Fn::fraction, 1, {{"dfrac", ""}, {"cfrac", ""}});
    add(Fn::fraction, 2, {{"tfrac", ""}});
    add(Fn::binomial, 0, {{"binom", ""}});
    add(Fn::binomial, 1, {{"dbinom", ""}});
    add(Fn::binomial, 2, {{"tbinom", ""}});
    add(Fn::root, 0, {{"sqrt", ""}});
    add(Fn::accent, 0,
        {{"hat", "^"},
         {"check", "ˇ"},
         {"tilde", "~"},
         {"acute", "´"},
         {"grave", "`"},
         {"dot", "˙"},
         {"ddot", "¨"},
         {"dddot", "⃛"},
         {"bar", "‾"},
         {"vec", "→"},
         {"breve", "˘"},
         {"mathring", "˚"}});
    add(Fn::accent, 1,
        {{"widehat", "^"},
         {"widetilde", "~"},
         {"widecheck", "ˇ"},

         {"overrightarrow", "→"},
         {"overleftarrow", "←"},
         {"overleftrightarrow", "↔"},
         {"overgroup", "⏠"}});
    add(Fn::underAccent, 1,
        {{"underrightarrow", "→"}, {"underleftarrow", "←"}, {"underleftrightarrow", "↔"}, {"undergroup", "⏡"}});
    add(Fn::brace, 0, {{"overbrace", "⏞"}, {"overbracket", "⎴"}});
    add(Fn::brace, 1, {{"underbrace", "⏟"}, {"underbracket", "⎵"}});
    add(Fn::overset, 0, {{"overset", ""}});
    add(Fn::overset, 1, {{"underset", ""}});
    add(Fn::overset, 2, {{"stackrel", ""}});
    add(Fn::left, 0, {{"left", ""}});
    add(Fn::right, 0, {{"right", ""}});
    add(Fn::middle, 0, {{"middle", ""}});
    // The argument indexes the array of sizes in parseBase, from 1.2em to 3em. The l, r and m
    // forms are treated alike.
    add(Fn::big, 0, {{"big", ""}, {"bigl", ""}, {"bigr", ""}, {"bigm", ""}});
    add(Fn::big, 1, {{"Big", ""}, {"Bigl", ""}, {"Bigr", ""}, {"Bigm", ""}});
    add(Fn::big, 2, {{"bigg", ""}, {"biggl", ""}, {"biggr", ""}, {"biggm", ""}});
    add(Fn::big, 3, {{"Bigg", ""}, {"Biggl", ""}, {"Biggr", ""}, {"Biggm", ""}});
    add(Fn::operatorName, 0, {{"operatorname", ""}});
    add(Fn::mathop, 0, {{"mathop", ""}});
    add(Fn::begin, 0, {{"begin", ""}});
    add(Fn::end, 0, {{"end", ""}});
    add(Fn::modulo, 0, {{"pmod", ""}});
    add(Fn::modulo, 1, {{"bmod", ""}});
    add(Fn::modulo, 2, {{"pod", ""}});
    add(Fn::modulo, 3, {{"mod", ""}});
    // Here arg picks the class in parseBase's array and the text gives the notation attribute, so
    // renderers that know menclose and those that depend on the page's rules are both served.
    add(Fn::enclose, 0, {{"cancel", "updiagonalstrike"}});
    add(Fn::enclose, 1, {{"bcancel", "downdiagonalstrike"}});
    add(Fn::enclose, 2, {{"xcancel", "updiagonalstrike downdiagonalstrike"}});
    add(Fn::enclose, 3, {{"boxed", "box"}});
    add(Fn::enclose, 4, {{"sout", "horizontalstrike"}});
    // A line over or under the whole base, drawn by the page's rules: a stretched U+203E falls
    // short of its base in most maths fonts.
    add(Fn::enclose, 5, {{"overline", "top"}});
    add(Fn::enclose, 6, {{"underline", "bottom"}});
    add(Fn::colour, 0, {{"color", ""}});
    add(Fn::textColour, 0, {{"textcolor", ""}});
    add(Fn::define, 0, {{"newcommand", ""}, {"renewcommand", ""}, {"providecommand", ""}});
    add(Fn::define, 1, {{"def", ""}});
    add(Fn::define, 2, {{"DeclareMathOperator", ""}});
    add(Fn::negation, 0, {{"not", ""}});
    // scripts() reads these two by name, right after a base. The entry is for a stray one
    // elsewhere, which then writes nothing instead of showing up as unknown.
    add(Fn::limits, 0, {{"limits", ""}, {"nolimits", ""}});
    add(Fn::style, 0, {{"displaystyle", ""}});
    add(Fn::style, 1, {{"textstyle", ""}});
    add(Fn::style, 2, {{"scriptstyle", ""}});
    add(Fn::style, 3, {{"scriptscriptstyle", ""}});
    add(Fn::phantom, 0, {{"phantom", ""}});
    add(Fn::phantom, 1, {{"hphantom", ""}});
    add(Fn::phantom, 2, {{"vphantom", ""}});
    add(Fn::phantom, 3, {{"smash", ""}});
    add(Fn::substack, 0, {{"substack", ""}});
    add(Fn::infix, 0, {{"over", ""}});
    add(Fn::infix, 1, {{"choose", ""}});
    add(Fn::infix, 2, {{"atop", ""}});
    add(Fn::xarrow, 0,
        {{"xrightarrow", "→"},
         {"xleftarrow", "←"},
         {"xRightarrow", "⇒"},
         {"xLeftarrow", "⇐"},
         {"xleftrightarrow", "↔"},
         {"xLeftrightarrow", "⇔"},
         {"xmapsto", "↦"}});
    add(Fn::skipArgument, 0, {{"label", ""}});
    // Despite the shared handler a tag is not skipped: arg 1 makes parseBase print its argument.
    add(Fn::skipArgument, 1, {{"tag", ""}});
    add(Fn::nothing, 0, {{"nonumber", ""}, {"notag", ""}, {"displaybreak", ""}, {"allowbreak", ""}});
    add(Fn::hspace, 0, {{"hspace", ""}, {"hskip", ""}, {"kern", ""}, {"mkern", ""}, {"mskip", ""}});
    add(Fn::argument, 0,
        {{"mathrel", ""},
         {"mathbin", ""},
         {"mathord", ""},
         {"mathopen", ""},
         {"mathclose", ""},
         {"mathpunct", ""},
         {"mathinner", ""}});
    // isLineBreak tests the same three names by hand. A name added here alone would not end a row.
    add(Fn::lineBreak, 0, {{"\\", ""}, {"cr", ""}, {"newline", ""}});
    return t;
  }();
  return *table;
}

// `\not` before a relation: the negated character where Unicode has one.
std::string_view negated(std::string_view text) {
  // The keys are compared with text taken from finished MathML, so the less and greater signs
  // appear in their escaped form. An empty result means that there is no ready-made negated
  // character.
  static constexpr std::pair<std::string_view, std::string_view> pairs[] = {
      {"=", "≠"}, {"∈", "∉"}, {"&lt;", "≮"}, {"&gt;", "≯"}, {"≤", "≰"}, {"≥", "≱"}, {"⊂", "⊄"}, {"⊃", "⊅"},
      {"⊆", "⊈"}, {"⊇", "⊉"}, {"≡", "≢"},    {"∼", "≁"},    {"≈", "≉"}, {"≅", "≇"}, {"≃", "≄"}, {"∃", "∄"},
      {"∣", "∤"}, {"∥", "∦"}, {"∋", "∌"},    {"≺", "⊀"},    {"≻", "⊁"}, {"→", "↛"}, {"←", "↚"}, {"↔", "↮"},
      {"⇒", "⇏"}, {"⇐", "⇍"}, {"⇔", "⇎"},    {"⊢", "⊬"},    {"⊨", "⊭"}};
  for (const auto& [from, to] : pairs)
    if (from == text) return to;
  return {};
}

// A colour a document may name: a word, or # and 3, 4, 6 or 8 hexadecimal digits (with or without
// the #, as xcolor's HTML model writes it). Nothing else can reach the attribute.
std::optional<std::string> colourValue(std::string_view v) {
  // Two readings are tried, a word of letters and a hexadecimal number. The cap of 32 bounds what
  // can be copied into the attribute.
  if (v.empty() || v.size() > 32) return std::nullopt;
  bool word = true, hex = true;
  const std::string_view digits = v[0] == '#' ? v.substr(1) : v;
  for (const char c : v) word = word && isLetter(c);
  for (const char c : digits) hex = hex && (isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'));
  const std::size_t n = digits.size();
  // Without the # six digits are required: "FF8800" gives "#FF8800" and "#f80" stays, while a bare
  // "f80" is refused. Any other length fails in both forms.
  hex = hex && (n == 3 || n == 4 || n == 6 || n == 8) && (v[0] == '#' || n == 6);
  if (word && v[0] != '#') return std::string(v);
  if (hex) return "#" + std::string(digits);
  return std::nullopt;
}

// A width a document may give `\hspace` or `\kern`: a decimal and a TeX unit, as CSS.
std::optional<std::string> widthValue(std::string_view v) {
  // Builds the CSS number from the source: a plus sign is dropped, a minus kept. At most 12 digits
  // and points are taken; what is left of a longer number falls into the unit, matches none and is
  // refused.
  std::size_t i = 0;
  std::string number;
  if (i < v.size() && (v[i] == '-' || v[i] == '+')) number += v[i++] == '-' ? "-" : "";
  const std::size_t digitsStart = i;
  while (i < v.size() && (isDigit(v[i]) || v[i] == '.') && i - digitsStart < 12) number += v[i++];
  if (i == digitsStart || number == "." || number == "-.") return std::nullopt;
  while (i < v.size() && v[i] == ' ') ++i;
  const std::string_view unit = v.substr(i);
  if (unit == "em" || unit == "ex" || unit == "pt" || unit == "px" || unit == "cm" || unit == "mm" || unit == "in")
    return number + std::string(unit);
  // A mu is an eighteenth of an em and CSS has no such unit, so "-3mu" becomes calc(-3em / 18).
  if (unit == "mu") return "calc(" + number + "em / 18)";
  return std::nullopt;
}

}  // namespace

// The parser reads tokens through the macro expander and writes MathML as it goes: each construct
// appends its elements to the output; a script or a group that needs a row wraps what was just
// written. A failure (the reason kept) ends the token stream, so every loop stops.
class Parser {
 public:
  // With `keep`, a definition outlives the formula: what it holds of the formula is copied.
  Parser(std::string_view tex, MacroTable& macros, bool display, bool keep)
      : macros_(macros), tex_(tex), keep_(keep), display_(display), budget_(16 * tex.size() + macros.spare_) {
    // The tokens are views of tex, so the text must outlive the parser. The budget set above is 16
    // tokens for each byte plus what earlier formulas left over: 50 bytes with nothing spare allow
    // 800.
    input_ = lex(tex);
  }

  // The formula's MathML, or false with the reason.
  bool run(std::string& out) {
    // Everything the formula writes begins here; the wrappers added further down are inserted at
    // this position, behind what the caller wrote before.
    const std::size_t start = out.size();
    std::size_t count = sequence(out, false);
    Token t = peek();
    // A tab or line break outside any environment means that the formula is a table of rows after
    // all. What has been written becomes the first cell: for "a &= b" the a is enclosed in a row
    // and a cell, then rows() goes on from the tab.
    if (t.kind == Token::tab || isLineBreak(t)) {
      out.insert(start, "<mtr><mtd>");
      out += "</mtd>";
      const bool aligned = rows(out, Ending::input, true, nullptr);
      // The table's start tag is inserted last because its class depends on the answer of rows():
      // alignment in pairs makes sense only if some row had more than one cell.
      out.insert(start,
                 aligned ? "<mtable displaystyle=\"true\" class=\"tex-aligned\">" : "<mtable displaystyle=\"true\">");
      out += "</mtable>";
      count = 1;
      t = peek();
    }
    // sequence and rows stop at tokens that close something. One still unread here closes nothing
    // that was opened, and its kind gives the message.
    if (!failed_ && t.kind != Token::eof) {
      if (t.kind == Token::close) fail("a } closes no group");
      else if (t.kind == Token::command && t.text == "right") fail("\\right without \\left");
      else if (t.kind == Token::command && t.text == "middle") fail("\\middle without \\left");
      else if (t.kind == Token::command && t.text == "end") fail("\\end without \\begin");
      else fail("unexpected " + std::string(t.text));
    }
    // The semantics element around the formula expects its first child to be the whole
    // presentation, so several elements, or none for an empty formula, are put into one mrow.
    wrap(out, start, count);
    // What was not spent is handed to the next formula, up to a cap, so that a short formula can
    // use a macro whose expansion is large for its own length.
    macros_.spare_ = std::min(budget_, MacroTable::kSpareExpansion);
    return !failed_;
  }

  // Empty unless run returned false.
  const std::string& reason() const { return reason_; }

 private:
  // Where scripts go: beside writes sub and sup; below writes under and over; displayLimits picks
  // by display_; movable writes under and over too and leaves it to the renderer to move the
  // limits of such an operator aside in text style.
  enum class Scripts : std::uint8_t { beside, movable, displayLimits, below };
  struct Base {
    // May be 0, for a definition or a label, or more than 1, as after \not. Whoever needs exactly
    // one element must wrap by this number.
    std::size_t count = 0;  // elements written
    Scripts scripts = Scripts::beside;
    bool function = false;  // a function name, followed by U+2061 FUNCTION APPLICATION
  };
  // What finishes a run of rows: the end of the formula, an \end with the same name, or the brace
  // that closes \substack.
  enum class Ending : std::uint8_t { input, environment, brace };

  // Token stream and macro expansion.

  const Token& rawPeek() {
    while (!frames_.empty() && frames_.back().pos >= frames_.back().tokens.size()) frames_.pop_back();
    // Used-up expansions have just been dropped, so the last frame still has a token. The
    // reference is good until a frame is pushed or popped; code that goes on reading takes a copy.
    if (!frames_.empty()) return frames_.back().tokens[frames_.back().pos];
    return pos_ < input_.size() ? input_[pos_] : kEnd;
  }
  void rawAdvance() {
    // Call it after a peek. That has removed the finished frames, so the last one is where the
    // token came from; otherwise the position could run past its end.
    if (!frames_.empty()) ++frames_.back().pos;
    else if (pos_ < input_.size()) ++pos_;
  }
  // The raw token after the next one, when it is in the same expansion (or both in the input).
  const Token* rawPeekSecond() {
    // Drops finished frames first, so that the position used below belongs to the next token.
    // Nothing is expanded, and at the end of an expansion the answer is null even if the input
    // goes on.
    rawPeek();
    if (!frames_.empty()) {
      const Frame& f = frames_.back();
      return f.pos + 1 < f.tokens.size() ? &f.tokens[f.pos + 1] : nullptr;
    }
    return pos_ + 1 < input_.size() ? &input_[pos_ + 1] : nullptr;
  }
  Token rawNext() {
    const Token t = rawPeek();
    rawAdvance();
    return t;
  }
  void rawSkipSpaces() {
    while (rawPeek().kind == Token::space) rawAdvance();
  }
  // The next token once macros are expanded.
  Token peek() {
    // Without definitions there is nothing to look up, and the search is saved for every token.
    if (macros_.macros_.empty()) return rawPeek();
    for (;;) {
      const Token& t = rawPeek();
      if (t.kind != Token::command) return t;
      // Macros are looked up before the built-in commands are, so a definition hides a command of
      // the same name. The loop goes round again because an expansion may begin with another macro
      // or be empty. It ends: expansions use up the budget, and a failure leaves kEnd, which is no
      // command.
      const auto found = macros_.macros_.find(t.text);
      if (found == macros_.macros_.end()) return t;
      expand(*found->second);
    }
  }
  Token next() {
    const Token t = peek();
    rawAdvance();
    return t;
  }
  void skipSpaces() {
    while (peek().kind == Token::space) rawAdvance();
  }

  void fail(std::string reason) {
    // Later failures mostly follow from the first, so that reason is the one kept. With the frames
    // gone and the input at its end, each further peek gives eof, at which all the loops stop.
    // Tokens referred to inside a frame are invalid after this call.
    if (!failed_) reason_ = std::move(reason);
    failed_ = true;
    frames_.clear();
    pos_ = input_.size();
  }
  // Macro expansion may produce this many tokens in all, linear in the formula's size.
  bool charge(std::size_t tokens) {
    // Tested before the subtraction, as the budget is unsigned and would wrap round.
    if (tokens > budget_) {
      fail("macro expansion too large");
      return false;
    }
    budget_ -= tokens;
    return true;
  }

  // A macro argument as tokens: a balanced group without its braces, or one token.
  bool rawArgument(std::vector<Token>& tokens) {
    // Reads without expanding: the macros inside an argument are replaced when the parser reaches
    // them. From "{a{b}c}" come a, {, b, }, c, with the inner braces kept; from "xy" comes x
    // alone. On false the vector may be half filled and the formula has failed.
    rawSkipSpaces();
    const Token t = rawNext();
    if (t.kind == Token::eof || t.kind == Token::close) {
      fail("missing argument");
      return false;
    }
    if (t.kind != Token::open) {
      tokens.push_back(t);
      return true;
    }
    return rawGroupRest(tokens);
  }
  // The tokens up to the `}` that closes a group just opened, which is dropped.
  bool rawGroupRest(std::vector<Token>& tokens) {
    // Starts at 1 for the brace the caller has already read, so the loop ends at its partner and
    // not at the close of an inner group.
    std::size_t level = 1;
    for (;;) {
      const Token t = rawNext();
      if (t.kind == Token::eof) {
        fail("a { is never closed");
        return false;
      }
      if (t.kind == Token::open) ++level;
      if (t.kind == Token::close && --level == 0) return true;
      // Captured tokens cost budget as well. Macros that pass their argument on to others copy it
      // again at each step, and this bounds that work.
      if (!charge(1)) return false;
      tokens.push_back(t);
    }
  }
  // After a `[` just read: the tokens up to the matching `]` outside braces, which is dropped.
  bool rawBracketRest(std::vector<Token>& tokens) {
    // Counts braces, not brackets: in "[{]}]" the first ] is at level 1 and becomes part of the
    // text, the second one ends it. A closing brace at level 0 belongs to a group outside, so the
    // bracket was left open.
    std::size_t level = 0;
    for (;;) {
      const Token t = rawNext();
      if (t.kind == Token::eof) {
        fail("a [ is never closed");
        return false;
      }
      if (t.kind == Token::open) ++level;
      if (t.kind == Token::close) {
        if (level == 0) {
          fail("a } closes no group");
          return false;
        }
        --level;
      }
      if (level == 0 && t.kind == Token::character && t.text == "]") return true;
      if (!charge(1)) return false;
      tokens.push_back(t);
    }
  }
  bool rawIsCharacter(std::string_view c) {
    // Looks at the raw token, so a bracket or star that a macro would produce is not recognised as
    // such.
    const Token& t = rawPeek();
    return t.kind == Token::character && t.text == c;
  }

  // Takes the macro's name and arguments off the stream and pushes its body with the arguments put
  // in. For \def\sq#1{#1^2} and "\sq{ab}" the argument is a, b, the charge 1 + 2 + 1 + 1 = 5, and
  // the new frame a, b, ^, 2. The parser reads that before the rest of the input.
  void expand(const MacroTable::Macro& macro) {
    rawAdvance();
    // Nine slots, as a param token is a digit from 1 to 9.
    std::array<std::vector<Token>, 9> arguments;
    std::size_t first = 0;
    if (macro.hasDefault) {
      rawSkipSpaces();
      if (rawIsCharacter("[")) {
        rawAdvance();
        if (!rawBracketRest(arguments[0])) return;
      } else {
        // A copy, because the macro must be ready for its next use.
        arguments[0] = macro.defaultArgument;
      }
      first = 1;
    }
    for (std::size_t k = first; k < macro.arguments; ++k)
      if (!rawArgument(arguments[k])) return;
    // Starts at 1 so that an empty body costs something too. In \def\a{\a} a round costs 2, and
    // the budget runs out instead of the loop going on for good.
    std::size_t size = 1;
    for (const Token& t : macro.body) size += t.kind == Token::param ? arguments[t.text[0] - '1'].size() : 1;
    // Charged before the frame is built, so an expansion that is too large takes no memory for it.
    if (!charge(size)) return;
    Frame frame;
    frame.tokens.reserve(size);
    for (const Token& t : macro.body) {
      if (t.kind != Token::param) {
        frame.tokens.push_back(t);
        continue;
      }
      // Param tokens that come in with an argument are copied as they are and not replaced a
      // second time.
      const auto& argument = arguments[t.text[0] - '1'];
      frame.tokens.insert(frame.tokens.end(), argument.begin(), argument.end());
    }
    frames_.push_back(std::move(frame));
  }

  // `\newcommand{\name}[n][default]{body}`, `\def\name#1#2{body}`, `\DeclareMathOperator{\name}{text}`.
  void define(std::uint8_t kind) {
    // Reads raw tokens throughout: with expansion, giving a macro a new meaning would replace its
    // name by its old body. A star is accepted for each kind, but matters just for the operator.
    rawSkipSpaces();
    bool star = false;
    if (rawIsCharacter("*")) {
      star = true;
      rawAdvance();
      rawSkipSpaces();
    }
    // The name may stand bare or in braces. If more than one token is inside the braces the name
    // is set to kEnd, which the test below turns into the failure.
    Token name = rawNext();
    if (name.kind == Token::open) {
      rawSkipSpaces();
      name = rawNext();
      rawSkipSpaces();
      if (rawNext().kind != Token::close) name = kEnd;
    }
    if (name.kind != Token::command || name.text.empty()) return fail("a definition needs a command's name");
    auto macro = std::make_unique<MacroTable::Macro>();
    if (kind == 1) {
      while (rawPeek().kind == Token::param) {
        // The count goes up by one and must equal the digit just read: #1#2 passes, #2 first or
        // #1#1 fails.
        if (static_cast<std::size_t>(rawNext().text[0] - '0') != ++macro->arguments)
          return fail("\\def's parameters must be #1, #2... in order");
      }
      // Whatever else follows the parameters, even a space, would be a delimiter to match at each
      // use.
      if (rawPeek().kind != Token::open) return fail("\\def with delimited parameters is not supported");
    } else if (kind == 0) {
      rawSkipSpaces();
      if (rawIsCharacter("[")) {
        rawAdvance();
        std::vector<Token> count;
        if (!rawBracketRest(count)) return;
        // The brackets must hold exactly one digit token, so [2] is right, while [12] gives two
        // tokens and is refused. A 0 is allowed.
        if (count.size() != 1 || count[0].kind != Token::character || !isDigit(count[0].text[0]))
          return fail("a definition's number of arguments must be a digit");
        macro->arguments = static_cast<std::size_t>(count[0].text[0] - '0');
        rawSkipSpaces();
        // A default needs an argument to belong to, so with a count of 0 the bracket is left to be
        // read as the body.
        if (rawIsCharacter("[") && macro->arguments > 0) {
          rawAdvance();
          macro->hasDefault = true;
          if (!rawBracketRest(macro->defaultArgument)) return;
        }
      }
    }
    // An operator is stored as an ordinary macro: \DeclareMathOperator{\rank}{rank} gets the body
    // \operatorname{rank}, with a star in front of the brace if there was one. The fixed tokens
    // view literals and need no copy in the table.
    if (kind == 2) {
      static constexpr Token operatorName{Token::command, "operatorname"};
      static constexpr Token starToken{Token::character, "*"};
      static constexpr Token open{Token::open, "{"};
      static constexpr Token close{Token::close, "}"};
      macro->body = {operatorName};
      if (star) macro->body.push_back(starToken);
      macro->body.push_back(open);
      if (!rawArgument(macro->body)) return;
      macro->body.push_back(close);
    } else if (!rawArgument(macro->body)) {
      return;
    }
    // Ensures what expand takes for granted, that each param in a body has a filled argument slot.
    for (const Token& t : macro->body)
      if (t.kind == Token::param && static_cast<std::size_t>(t.text[0] - '0') > macro->arguments)
        return fail("a definition uses an argument it does not take");
    if (!charge(macro->body.size() + macro->defaultArgument.size())) return;
    // The name goes through kept as well, since the table is keyed by it. Without the copies the
    // entries would point into the formula's text after it is gone.
    if (keep_) {
      name = kept(name);
      for (Token& t : macro->body) t = kept(t);
      for (Token& t : macro->defaultArgument) t = kept(t);
    }
    // Replaces an earlier macro of that name. Frames hold copies of the body's tokens, so a macro
    // may redefine itself while its own expansion is still being read. The entry is made at once
    // and stays even if the formula fails later.
    macros_.macros_[name.text] = std::move(macro);
  }

  // The token with its text in the table's copy of the formula when it points into the formula
  // (made at the first definition); a token of an earlier definition, or a literal, stays.
  Token kept(Token t) {
    // Tells by address where the text lives. One copy of the formula serves all its definitions,
    // and a token keeps its offset: text at byte 5 of the formula is at byte 5 of the copy. The
    // copy is held by pointer, so the list of sources can grow without moving it.
    const char* begin = tex_.data();
    if (t.text.data() < begin || t.text.data() >= begin + tex_.size()) return t;
    if (!copy_) {
      macros_.sources_.push_back(std::make_unique<std::string>(tex_));
      copy_ = macros_.sources_.back().get();
    }
    t.text = std::string_view(copy_->data() + (t.text.data() - begin), t.text.size());
    return t;
  }

  // Output helpers.

  static void wrap(std::string& out, std::size_t start, std::size_t count) {
    // Makes one element out of what was written from start on. None at all becomes an empty mrow,
    // which fractions, roots and scripts need, since their children are told apart by position.
    if (count == 1) return;
    out.insert(start, "<mrow>");
    out += "</mrow>";
  }
  // The attributes are written as they are, with their leading space, so they must come from
  // literals; the text is escaped.
  static void token(std::string& out, std::string_view element, std::string_view attributes, std::string_view text) {
    out += '<';
    out += element;
    out += attributes;
    out += '>';
    appendEscaped(out, text);
    out += "</";
    out += element;
    out += '>';
  }
  // Lets the rest of the formula go on: an unknown name costs one marked element, not the whole
  // formula.
  static void unknown(std::string& out, std::string_view source) {
    out += "<merror class=\"tex-unknown\"><mtext>";
    appendEscaped(out, source);
    out += "</mtext></merror>";
  }
  static bool isLineBreak(const Token& t) {
    return t.kind == Token::command && (t.text == "\\" || t.text == "cr" || t.text == "newline");
  }
  static bool ends(const Token& t) {
    // These tokens belong to whoever opened the group, cell or fence. sequence leaves them unread
    // so that the opener can tell the right end from a wrong one.
    switch (t.kind) {
      case Token::eof:
      case Token::close:
      case Token::tab: return true;
      case Token::command: return isLineBreak(t) || t.text == "end" || t.text == "right" || t.text == "middle";
      default: return false;
    }
  }

  // Bounds the recursion, which follows the nesting of the source. Going too deep only records the
  // failure; the function that made the guard carries on and stops at the empty stream or at its
  // own test of failed_.
  struct Depth {
    explicit Depth(Parser& p) : parser(p) {
      if (++parser.depth_ > kMaxDepth) parser.fail("nested too deeply");
    }
    ~Depth() { --parser.depth_; }
    Depth(const Depth&) = delete;
    Depth& operator=(const Depth&) = delete;
    Parser& parser;
  };

  // Parsing.

  // Atoms up to the end of the group, cell or input (or `]` when `bracket`), which stays unread.
  // Returns the number of elements written.
  std::size_t sequence(std::string& out, bool bracket) {
    const std::size_t start = out.size();
    std::size_t count = 0;
    // Restored at the end, so \bf or \displaystyle lasts until its group or cell closes and no
    // longer.
    const Variant font = font_;
    const bool display = display_;
    for (;;) {
      const Token t = peek();
      if (ends(t) || (bracket && t.kind == Token::character && t.text == "]")) break;
      if (t.kind == Token::space) {
        rawAdvance();
        continue;
      }
      const Entry* entry = t.kind == Token::command ? find(t.text) : nullptr;
      // An infix command makes what this sequence has written so far its numerator and the rest of
      // the group its denominator. For "a+b \over c" the three elements of a+b are cut from the
      // output, wrapped, and put back inside mfrac. The inner call reads to the group's end, so
      // one element remains and the loop is over.
      if (entry && entry->fn == Fn::infix) {
        Depth depth(*this);
        rawAdvance();
        std::string numerator = out.substr(start);
        wrap(numerator, 0, count);
        out.resize(start);
        display_ = false;
        std::string denominator;
        wrap(denominator, 0, sequence(denominator, bracket));
        // Only \over has a line; \choose adds parentheses, \atop has neither.
        const std::string_view thickness = entry->arg == 0 ? "" : " linethickness=\"0\"";
        if (entry->arg == 1) out += "<mrow><mo fence=\"true\" form=\"prefix\">(</mo>";
        out += "<mfrac";
        out += thickness;
        out += '>';
        out += numerator;
        out += denominator;
        out += "</mfrac>";
        if (entry->arg == 1) out += "<mo fence=\"true\" form=\"postfix\">)</mo></mrow>";
        count = 1;
        break;
      }
      // Colour and style hold for the rest of the group, so the rest is read by an inner call
      // inside one mstyle. That element takes any number of children and needs no wrapping.
      if (entry && (entry->fn == Fn::colour || entry->fn == Fn::style)) {
        Depth depth(*this);
        rawAdvance();
        if (entry->fn == Fn::colour) {
          const std::optional<std::string> colour = colourArgument(out);
          // colourArgument has written the bad source as one element, which is counted, and the
          // text after it goes on uncoloured.
          if (!colour) {
            ++count;
            continue;
          }
          out += "<mstyle mathcolor=\"";
          out += *colour;
          out += "\">";
        } else {
          static constexpr std::string_view styles[] = {
              "<mstyle displaystyle=\"true\" scriptlevel=\"0\">", "<mstyle displaystyle=\"false\" scriptlevel=\"0\">",
              "<mstyle displaystyle=\"false\" scriptlevel=\"1\">", "<mstyle displaystyle=\"false\" scriptlevel=\"2\">"};
          out += styles[entry->arg];
          // Keeps the parser's idea of display style in step with the tag, because \lim and \max
          // place their limits by it.
          display_ = entry->arg == 0;
        }
        sequence(out, bracket);
        out += "</mstyle>";
        ++count;
        break;
      }
      // A font writes no element: it is remembered here and turns into code points when the
      // characters are written.
      if (entry && entry->fn == Fn::fontSwitch) {
        rawAdvance();
        font_ = static_cast<Variant>(entry->arg);
        continue;
      }
      count += atom(out, entry);
    }
    font_ = font;
    display_ = display;
    return count;
  }

  // Null when the name is not a built-in; macros have been replaced before this point.
  static const Entry* find(std::string_view name) {
    const auto& table = commands();
    const auto found = table.find(name);
    return found == table.end() ? nullptr : &found->second;
  }

  // One base and its scripts; returns the elements written.
  // `entry`: the table's entry for the next token, when the caller has looked it up.
  std::size_t atom(std::string& out, const Entry* entry = nullptr) {
    // Scripts come after their base in TeX but enclose it in MathML, so the base's position is
    // noted for scripts() to insert the start tag there.
    const std::size_t start = out.size();
    const Token t = peek();
    Base base;
    // A script with nothing before it, as in "{}" omitted from "^2", gets an empty row as its
    // base, since the script elements need one.
    if (t.kind == Token::sup || t.kind == Token::sub || t.kind == Token::prime) {
      out += "<mrow></mrow>";
      base.count = 1;
    } else {
      base = parseBase(out, false, entry);
    }
    if (failed_) return 0;
    const bool scripted = scripts(out, start, base);
    std::size_t count = scripted ? 1 : base.count;
    // The invisible operator goes behind the scripts, so in "\sin^2 x" it stands between the whole
    // power and the x.
    if (base.function) {
      out += "<mo>\xE2\x81\xA1</mo>";
      ++count;
    }
    return count;
  }

  // Sub- and superscripts and primes after the base written from `start`; false when none.
  bool scripts(std::string& out, std::size_t start, Base base) {
    // Kept apart because the source may give them in either order, while MathML wants the lower
    // one first.
    std::string sub, sup;
    bool hasSub = false, hasSup = false;
    std::size_t primes = 0;
    for (;;) {
      const Token t = peek();
      if (t.kind == Token::space) {
        rawAdvance();
      } else if (t.kind == Token::prime) {
        // Primes are part of the superscript. "x'^2" joins the two, but a prime after a finished
        // superscript is a second one, as in TeX.
        if (hasSup) return fail("double superscript"), false;
        rawAdvance();
        ++primes;
      } else if (t.kind == Token::sup || t.kind == Token::sub) {
        rawAdvance();
        bool& has = t.kind == Token::sup ? hasSup : hasSub;
        if (has) return fail(t.kind == Token::sup ? "double superscript" : "double subscript"), false;
        has = true;
        Depth depth(*this);
        const bool display = display_;
        // Limits inside a script are set as in text style. The flag is put back at once, as the
        // base's own limits are decided by it further down.
        display_ = false;
        argument(t.kind == Token::sup ? sup : sub);
        display_ = display;
      } else if (t.kind == Token::command && t.text == "limits") {
        rawAdvance();
        base.scripts = Scripts::below;
      } else if (t.kind == Token::command && t.text == "nolimits") {
        rawAdvance();
        base.scripts = Scripts::beside;
      } else {
        break;
      }
      if (failed_) return false;
    }
    if (!hasSub && !hasSup && primes == 0) return false;
    if (primes) {
      static constexpr std::string_view marks[] = {"′", "″", "‴", "⁗"};
      std::string prime = "<mo>";
      // Up to four primes share one character, and more are split: five give the fourfold mark and
      // a single one. If there is a superscript as well, both go into one row.
      for (std::size_t left = primes; left > 0; left -= std::min<std::size_t>(left, 4))
        prime += marks[std::min<std::size_t>(left, 4) - 1];
      prime += "</mo>";
      sup = hasSup ? "<mrow>" + prime + sup + "</mrow>" : prime;
      hasSup = true;
    }
    const bool below = base.scripts == Scripts::movable || base.scripts == Scripts::below ||
                       (base.scripts == Scripts::displayLimits && display_);
    std::string_view element;
    if (hasSub && hasSup) element = below ? "munderover" : "msubsup";
    else if (hasSub) element = below ? "munder" : "msub";
    else element = below ? "mover" : "msup";
    std::string open = "<";
    open += element;
    open += '>';
    // The base must be a single child. One element is left bare; none or several are enclosed
    // between the start tag and the scripts. "x_1^2" ends as msubsup holding x, 1, 2.
    if (base.count != 1) open += "<mrow>";
    out.insert(start, open);
    if (base.count != 1) out += "</mrow>";
    if (hasSub) out += sub;
    if (hasSup) out += sup;
    out += "</";
    out += element;
    out += '>';
    return true;
  }

  // One argument as one element: a group, or a single token's construct.
  void argument(std::string& out) {
    // Writes exactly one element, on which all the constructs with a fixed number of children
    // depend. Reading is in single mode: "\frac12" is one half, and "x^12" raises to 1 and leaves
    // the 2 behind.
    skipSpaces();
    const Token t = peek();
    if (ends(t) || t.kind == Token::sup || t.kind == Token::sub) return fail("missing argument");
    const std::size_t start = out.size();
    const Base base = parseBase(out, true);
    wrap(out, start, base.count);
  }

  // A braced group as one element.
  void group(std::string& out) {
    rawAdvance();
    const std::size_t start = out.size();
    const std::size_t count = sequence(out, false);
    const Token t = peek();
    // sequence may have stopped at something that closes an outer construct. The group is then the
    // one at fault, and the message names what was found in it.
    if (t.kind != Token::close) {
      if (t.kind == Token::eof) return fail("a { is never closed");
      if (t.kind == Token::tab) return fail("& inside a group");
      if (isLineBreak(t)) return fail("\\\\ inside a group");
      return fail("\\" + std::string(t.text) + " inside a group");
    }
    rawAdvance();
    wrap(out, start, count);
  }

  // Letters, digits and other characters.
  Base character(std::string& out, const Token& t, bool single) {
    // The token is the caller's copy, so it stays valid after this step. In single mode just this
    // one character is used.
    rawAdvance();
    const char first = t.text[0];
    if (t.text.size() == 1 && isDigit(first)) {
      std::string digits(1, first);
      // Collects a whole number into one mn. peek expands macros, so digits that come from a macro
      // join in; a comma ends the number.
      while (!single) {
        const Token n = peek();
        if (n.kind != Token::character || n.text.size() != 1) break;
        if (isDigit(n.text[0])) {
          digits += n.text[0];
          rawAdvance();
          continue;
        }
        if (n.text[0] != '.') break;
        // A point only inside a number: "3." ends a sentence.
        const Token* after = rawPeekSecond();
        // Looks one token beyond the point, so "3.14" is one number while in "3." the point
        // becomes an operator.
        if (after && after->kind == Token::character && after->text.size() == 1 && isDigit(after->text[0])) {
          digits += '.';
          rawAdvance();
          continue;
        }
        break;
      }
      std::string text;
      for (const char d : digits) appendUtf8(text, styled(static_cast<char32_t>(d), font_));
      token(out, "mn", "", text);
      return {1};
    }
    if (t.text.size() == 1 && isLetter(first)) {
      std::string text;
      appendUtf8(text, styled(static_cast<char32_t>(first), font_));
      std::size_t letters = 1;
      // In a font, a run of letters is one word: \mathrm{max}, \mathbf{v}.
      while (font_ != Variant::none && !single) {
        const Token n = peek();
        if (n.kind != Token::character || n.text.size() != 1 || !isLetter(n.text[0])) break;
        rawAdvance();
        appendUtf8(text, styled(static_cast<char32_t>(n.text[0]), font_));
        ++letters;
      }
      // One italic letter is what an <mi> shows anyway.
      if (font_ == Variant::italic && letters == 1) text.assign(1, first);
      // A lone letter in mi is drawn italic unless told otherwise, so an upright one needs the
      // attribute; a longer name is upright already.
      token(out, "mi", font_ == Variant::normal && letters == 1 ? " mathvariant=\"normal\"" : "", text);
      return {1};
    }
    if (t.text.size() == 1) {
      switch (first) {
        case '+':
        case '=':
        case '<':
        case '>':
        case '/':
        case '!':
        case '?':
        case ',':
        case ';':
        case ':':
        case '.': token(out, "mo", "", t.text); return {1};
        // The hyphen is written as the true minus sign U+2212, and the star below as the operator
        // U+2217.
        case '-': token(out, "mo", "", "−"); return {1};
        case '*': token(out, "mo", "", "∗"); return {1};
        case '(':
        case ')':
        case '[':
        // Brackets stretch to their row by default; in TeX they do so only with \left and \right.
        case ']': token(out, "mo", " stretchy=\"false\"", t.text); return {1};
        case '|': token(out, "mi", "", t.text); return {1};  // TeX's | is ordinary: no space around it
        case '~': out += "<mspace width=\"0.3333em\"></mspace>"; return {1};
        default: token(out, "mi", "", t.text); return {1};
      }
    }
    const char32_t c = decode(t.text);
    if (isOperatorCharacter(c)) {
      token(out, "mo", "", t.text);
    } else {
      std::string text;
      appendUtf8(text, styled(c, font_));
      token(out, "mi", "", text);
    }
    return {1};
  }

  // The text of a colour argument, `{name}`; an unusable one is written as unknown source.
  std::optional<std::string> colourArgument(std::string& out) {
    // An optional model in brackets is read and dropped: "[HTML]{FF8800}" works because
    // colourValue accepts six bare digits.
    std::vector<Token> tokens;
    rawSkipSpaces();
    if (rawIsCharacter("[")) {
      rawAdvance();
      std::vector<Token> model;
      if (!rawBracketRest(model)) return std::nullopt;
    }
    if (!rawArgument(tokens)) return std::nullopt;
    std::string value;
    for (const Token& t : tokens) {
      // The lexer has read the "#1" of "#1a2b3c" as a parameter and kept just the 1, so the sign
      // is put back.
      if (t.kind == Token::param) value += '#';
      value += t.text;
    }
    std::optional<std::string> colour = colourValue(value);
    if (!colour) unknown(out, "\\color{" + value + "}");
    return colour;
  }

  // `\text{...}`: characters as they are, spaces kept, a few escapes; no macro is expanded.
  void text(std::string& out, Variant variant) {
    // The tokens are taken raw, so a macro's name inside stays a name. White space directly after
    // a command word was already dropped by the lexer.
    rawSkipSpaces();
    std::vector<Token> tokens;
    if (!rawArgument(tokens)) return;
    std::string content;
    for (const Token& t : tokens) {
      switch (t.kind) {
        case Token::command: {
          // An escaped symbol such as \% or \_ stands for itself.
          if (t.text.size() == 1 && !isLetter(t.text[0])) {
            content += t.text == " " ? std::string_view(" ") : t.text;
            break;
          }
          const Entry* entry = find(t.text);
          // Commands that stand for one symbol give that symbol; others are shown as written, with
          // their backslash.
          if (entry && (entry->fn == Fn::identifier || entry->fn == Fn::upright || entry->fn == Fn::operation)) {
            content += entry->text;
            break;
          }
          content += '\\';
          content += t.text;
          break;
        }
        case Token::param:
          content += '#';
          content += t.text;
          break;
        case Token::open:
        case Token::close: break;
        case Token::character: {
          if (variant == Variant::none) {
            content += t.text;
          } else {
            appendUtf8(content, styled(decode(t.text), variant));
          }
          break;
        }
        default: content += t.text;
      }
    }
    // MathML trims the spaces around a token's text; no-break spaces stay.
    std::size_t lead = 0, trail = 0;
    while (lead < content.size() && content[lead] == ' ') ++lead;
    while (trail < content.size() - lead && content[content.size() - 1 - trail] == ' ') ++trail;
    // Spaces at either end are written as no-break spaces, so "\text{ if }" keeps its distance
    // from its neighbours. The trailing count stops where the leading one ended: a text of spaces
    // alone counts them once.
    out += "<mtext>";
    for (std::size_t i = 0; i < lead; ++i) out += "\xC2\xA0";
    appendEscaped(out, std::string_view(content).substr(lead, content.size() - lead - trail));
    for (std::size_t i = 0; i < trail; ++i) out += "\xC2\xA0";
    out += "</mtext>";
  }

  // A delimiter after \left, \right, \middle or \big: its character, empty for `.`.
  std::optional<std::string> delimiter() {
    // Three outcomes: nullopt if the token is no delimiter, an empty string for the invisible ".",
    // else the character. The token is consumed in each case.
    skipSpaces();
    const Token t = next();
    if (t.kind == Token::character) {
      if (t.text == ".") return std::string();
      if (t.text == "<") return std::string("⟨");
      if (t.text == ">") return std::string("⟩");
      return std::string(t.text);
    }
    if (t.kind == Token::command) {
      const Entry* entry = find(t.text);
      if (entry && (entry->fn == Fn::open || entry->fn == Fn::close || entry->fn == Fn::fence))
        return std::string(entry->text);
      // Listed in the table as an operation, not as a bracket, so it needs its own test.
      if (t.text == "backslash") return std::string("\\");
    }
    return std::nullopt;
  }

  // Reads the part between the fences in stretches: sequence stops at \middle, which writes its
  // bar and goes round again, or at \right, which closes the row. Another stop means that a group,
  // cell or environment ended first.
  void leftRight(std::string& out) {
    const std::optional<std::string> open = delimiter();
    if (!open) return fail("\\left needs a delimiter");
    out += "<mrow>";
    if (!open->empty()) token(out, "mo", " fence=\"true\" form=\"prefix\"", *open);
    for (;;) {
      sequence(out, false);
      const Token t = peek();
      if (t.kind == Token::command && t.text == "middle") {
        rawAdvance();
        const std::optional<std::string> middle = delimiter();
        if (!middle) return fail("\\middle needs a delimiter");
        if (!middle->empty()) token(out, "mo", " stretchy=\"true\" form=\"infix\"", *middle);
        continue;
      }
      if (t.kind == Token::command && t.text == "right") {
        rawAdvance();
        const std::optional<std::string> close = delimiter();
        if (!close) return fail("\\right needs a delimiter");
        if (!close->empty()) token(out, "mo", " fence=\"true\" form=\"postfix\"", *close);
        out += "</mrow>";
        return;
      }
      return fail("\\left without \\right");
    }
  }

  // An environment's name after \begin or \end.
  std::string environmentName() {
    // Joins the tokens' texts, so "align*" comes back whole. Empty after a failure; callers look
    // at failed_ or compare the names.
    rawSkipSpaces();
    std::vector<Token> tokens;
    if (!rawArgument(tokens)) return {};
    std::string name;
    for (const Token& t : tokens) name += t.text;
    return name;
  }

  // How an environment is drawn: fences around the table, the table's start tag, and a start tag
  // for an mstyle around it where the table is set smaller. Empty parts are left out.
  struct Environment {
    std::string_view name, open, close;
    const char* table;  // the <mtable> start tag
    std::string_view style;
  };

  // Rows of cells up to \end{name}, `}` or the input's end; the first cell may be written already
  // (`<mtr><mtd>...</mtd>` in `out`, the row left open). Returns whether some row had several cells.
  bool rows(std::string& out, Ending ending, bool inCell, const std::vector<std::string_view>* columns,
            std::string_view name = {}) {
    // Alternates between cells and the token that ended the last one: a tab opens the next cell, a
    // line break the next row, and anything else closes the last row and is judged below by the
    // kind of ending. With inCell the first cell is in the output already, so counting starts at
    // 1.
    Depth depth(*this);
    bool several = false;
    std::size_t column = inCell ? 1 : 0;
    const auto cell = [&] {
      // Columns beyond the specification use its last entry: with {lr} a third cell is aligned
      // right too.
      if (columns && !columns->empty() && !(*columns)[std::min(column, columns->size() - 1)].empty()) {
        out += "<mtd class=\"";
        out += (*columns)[std::min(column, columns->size() - 1)];
        out += "\">";
      } else {
        out += "<mtd>";
      }
      sequence(out, false);
      out += "</mtd>";
      ++column;
    };
    const auto ended = [](const Token& t) {
      return t.kind == Token::eof || t.kind == Token::close || (t.kind == Token::command && t.text == "end");
    };
    if (!inCell) {
      out += "<mtr>";
      cell();
    }
    for (;;) {
      Token t = peek();
      if (t.kind == Token::tab) {
        rawAdvance();
        several = true;
        cell();
        continue;
      }
      if (isLineBreak(t)) {
        rawAdvance();
        out += "</mtr>";
        column = 0;
        rawSkipSpaces();
        // An opening bracket right after the break, or after spaces, is read as that extra space
        // even if it was meant to begin the row.
        if (rawIsCharacter("[")) {  // \\[2pt]: the extra space is not kept
          rawAdvance();
          std::vector<Token> skipped;
          if (!rawBracketRest(skipped)) return several;
        }
        skipSpaces();
        if (ended(peek())) break;
        out += "<mtr>";
        cell();
        continue;
      }
      out += "</mtr>";
      break;
    }
    const Token t = peek();
    if (failed_ || ending == Ending::input) return several;  // run() says what is wrong, if anything
    if (ending == Ending::brace) {
      if (t.kind != Token::close) return fail("\\substack's { is never closed"), several;
      rawAdvance();
      return several;
    }
    if (t.kind != Token::command || t.text != "end") {
      if (t.kind == Token::eof) return fail("\\begin{" + std::string(name) + "} is never ended"), several;
      return fail("\\begin{" + std::string(name) + "} ended by " + std::string(t.text)), several;
    }
    rawAdvance();
    const std::string endName = environmentName();
    // The names must agree exactly, which also catches environments closed in the wrong order.
    if (endName != name) return fail("\\begin{" + std::string(name) + "} ended by \\end{" + endName + "}"), several;
    return several;
  }

  // Writes an environment as one element, from its name up to the matching \end, which rows()
  // consumes.
  void environment(std::string& out) {
    const std::string name = environmentName();
    if (failed_) return;
    // Classes in the start tags are what the page's rules select by. A displaystyle attribute has
    // a second use: it is searched for below to set display_.
    static constexpr Environment environments[] = {
        {"matrix", "", "", "<mtable>", ""},
        {"pmatrix", "(", ")", "<mtable>", ""},
        {"bmatrix", "[", "]", "<mtable>", ""},
        {"Bmatrix", "{", "}", "<mtable>", ""},
        {"vmatrix", "|", "|", "<mtable>", ""},
        {"Vmatrix", "‖", "‖", "<mtable>", ""},
        {"smallmatrix", "", "", "<mtable class=\"tex-small\">", "<mstyle scriptlevel=\"1\">"},
        {"cases", "{", "", "<mtable class=\"tex-cases\">", ""},
        {"dcases", "{", "", "<mtable displaystyle=\"true\" class=\"tex-cases\">", ""},
        {"rcases", "", "}", "<mtable class=\"tex-cases\">", ""},
        {"aligned", "", "", "<mtable displaystyle=\"true\" class=\"tex-aligned\">", ""},
        {"align", "", "", "<mtable displaystyle=\"true\" class=\"tex-aligned\">", ""},
        {"align*", "", "", "<mtable displaystyle=\"true\" class=\"tex-aligned\">", ""},
        {"alignat", "", "", "<mtable displaystyle=\"true\" class=\"tex-aligned\">", ""},
        {"alignat*", "", "", "<mtable displaystyle=\"true\" class=\"tex-aligned\">", ""},
        {"split", "", "", "<mtable displaystyle=\"true\" class=\"tex-aligned\">", ""},
        {"gathered", "", "", "<mtable displaystyle=\"true\">", ""},
        {"gather", "", "", "<mtable displaystyle=\"true\">", ""},
        {"gather*", "", "", "<mtable displaystyle=\"true\">", ""},
        {"equation", "", "", "<mtable displaystyle=\"true\">", ""},
        {"equation*", "", "", "<mtable displaystyle=\"true\">", ""},
        {"array", "", "", "<mtable>", ""},
        {"darray", "", "", "<mtable displaystyle=\"true\">", ""},
        {"subarray", "", "", "<mtable class=\"tex-small\">", "<mstyle scriptlevel=\"1\">"},
    };
    const Environment* env = nullptr;
    for (const Environment& e : environments)
      if (e.name == name) env = &e;
    static constexpr Environment unknownEnvironment{"", "", "", "<mtable>", ""};
    // An unknown environment is still read as a plain table, with its \begin and \end shown around
    // it as source, so its contents are not lost.
    if (!env) {
      out += "<mrow>";
      unknown(out, "\\begin{" + name + "}");
      env = &unknownEnvironment;
    }
    if (name == "alignat" || name == "alignat*") {  // its number of columns
      std::vector<Token> skipped;
      if (!rawArgument(skipped)) return;
    }
    std::vector<std::string_view> columns;
    if (name == "array" || name == "darray" || name == "subarray") {
      std::vector<Token> spec;
      if (!rawArgument(spec)) return;
      // Only l, c and r outside inner braces make columns: "l@{x}r|c" gives left, right and
      // centre. The x is at level 1, and the rules and @ are passed over.
      std::size_t level = 0;
      for (const Token& t : spec) {
        if (t.kind == Token::open) ++level;
        if (t.kind == Token::close && level > 0) --level;
        if (level > 0 || t.kind != Token::character) continue;
        if (t.text == "l") columns.push_back("tex-left");
        if (t.text == "c") columns.push_back("");
        if (t.text == "r") columns.push_back("tex-right");
      }
    }
    if (!env->open.empty() || !env->close.empty()) out += "<mrow>";
    if (!env->open.empty()) token(out, "mo", " fence=\"true\" form=\"prefix\"", env->open);
    out += env->style;
    out += env->table;
    const bool display = display_;
    // Cells follow their table: \lim puts its limits below in aligned or gathered, and beside in a
    // matrix.
    display_ = std::string_view(env->table).find("displaystyle") != std::string_view::npos;
    rows(out, Ending::environment, false, columns.empty() ? nullptr : &columns, name);
    display_ = display;
    out += "</mtable>";
    if (!env->style.empty()) out += "</mstyle>";
    if (!env->close.empty()) token(out, "mo", " fence=\"true\" form=\"postfix\"", env->close);
    if (!env->open.empty() || !env->close.empty()) out += "</mrow>";
    if (env == &unknownEnvironment) {
      unknown(out, "\\end{" + name + "}");
      out += "</mrow>";
    }
  }

  // The construct a token starts, without scripts.
  Base parseBase(std::string& out, bool single, const Entry* known = nullptr) {
    // Returns how many elements were written, for atom to attach scripts to or argument to wrap.
    // The entry passed in saves a second look-up and must belong to the next token.
    Depth depth(*this);
    if (failed_) return {0};
    const Token t = peek();
    switch (t.kind) {
      case Token::open: group(out); return {1};
      case Token::character: return character(out, t, single);
      // Reached for a prime taken as an argument or after \not; elsewhere atom treats it as a
      // script.
      case Token::prime:
        rawAdvance();
        token(out, "mo", "", "′");
        return {1};
      // A parameter outside a macro's body stands for nothing, so it is shown as source.
      case Token::param:
        rawAdvance();
        unknown(out, "#" + std::string(t.text));
        return {1};
      case Token::command: break;
      default: return {0};  // not reached: the callers stop at the others
    }
    // The name is off the stream from here on, and a handler begins at its first argument.
    rawAdvance();
    const Entry* entry = known ? known : find(t.text);
    if (!entry) {
      unknown(out, "\\" + std::string(t.text));
      return {1};
    }
    switch (entry->fn) {
      case Fn::identifier: {
        std::string text;
        if (font_ != Variant::none) appendUtf8(text, styled(decode(entry->text), font_));
        token(out, "mi", "", font_ != Variant::none ? std::string_view(text) : entry->text);
        return {1};
      }
      case Fn::upright: {
        if (font_ == Variant::none || font_ == Variant::normal) {
          token(out, "mi", " mathvariant=\"normal\"", entry->text);
        } else {
          std::string text;
          appendUtf8(text, styled(decode(entry->text), font_));
          token(out, "mi", "", text);
        }
        return {1};
      }
      case Fn::operation: token(out, "mo", "", entry->text); return {1};
      case Fn::punctuation: token(out, "mo", "", entry->text); return {1};
      case Fn::fence:
        // \vert and \Vert are ordinary, as |; the arrows are relations.
        if (entry->text == "|" || entry->text == "‖") return token(out, "mi", "", entry->text), Base{1};
        [[fallthrough]];
      case Fn::open:
      case Fn::close: token(out, "mo", " stretchy=\"false\"", entry->text); return {1};
      case Fn::bigOperator:
        token(out, "mo", "", entry->text);
        // Limits are marked movable, so the under and over elements are written inline as well.
        return {1, entry->arg ? Scripts::movable : Scripts::beside};
      case Fn::function:
        token(out, "mi", "", entry->text);
        return {1, entry->arg ? Scripts::displayLimits : Scripts::beside, true};
      case Fn::space:
        out += "<mspace width=\"";
        out += entry->text;
        out += "\"></mspace>";
        return {1};
      case Fn::text: text(out, static_cast<Variant>(entry->arg)); return {1};
      case Fn::font: {
        const Variant font = font_;
        // The innermost font wins, since it replaces the outer one until its argument is done.
        font_ = static_cast<Variant>(entry->arg);
        argument(out);
        font_ = font;
        return {1};
      }
      case Fn::fontSwitch: font_ = static_cast<Variant>(entry->arg); return {0};
      case Fn::fraction:
      case Fn::binomial: {
        static constexpr std::string_view styles[] = {"", "<mstyle displaystyle=\"true\" scriptlevel=\"0\">",
                                                      "<mstyle displaystyle=\"false\" scriptlevel=\"0\">"};
        // \frac takes the style around it, while the d and t forms fix it with an mstyle that is
        // closed after the fraction.
        out += styles[entry->arg];
        if (entry->fn == Fn::binomial) out += "<mrow><mo fence=\"true\" form=\"prefix\">(</mo>";
        out += entry->fn == Fn::binomial ? "<mfrac linethickness=\"0\">" : "<mfrac>";
        const bool display = display_;
        display_ = false;
        argument(out);
        argument(out);
        display_ = display;
        out += "</mfrac>";
        if (entry->fn == Fn::binomial) out += "<mo fence=\"true\" form=\"postfix\">)</mo></mrow>";
        if (entry->arg) out += "</mstyle>";
        return {1};
      }
      case Fn::root: {
        skipSpaces();
        const Token n = peek();
        if (n.kind == Token::character && n.text == "[") {
          rawAdvance();
          // The index comes first in TeX and second in mroot, so it is written aside:
          // "\sqrt[3]{x}" gives mroot with x, then 3.
          std::string index;
          const std::size_t count = sequence(index, true);
          const Token close = peek();
          if (!(close.kind == Token::character && close.text == "]")) return fail("a [ is never closed"), Base{0};
          rawAdvance();
          wrap(index, 0, count);
          out += "<mroot>";
          argument(out);
          out += index;
          out += "</mroot>";
          return {1};
        }
        out += "<msqrt>";
        argument(out);
        out += "</msqrt>";
        return {1};
      }
      case Fn::accent:
      case Fn::underAccent: {
        const bool over = entry->fn == Fn::accent;
        out += over ? "<mover accent=\"true\">" : "<munder accentunder=\"true\">";
        argument(out);
        token(out, "mo", entry->arg ? " stretchy=\"true\"" : " stretchy=\"false\"", entry->text);
        out += over ? "</mover>" : "</munder>";
        return {1};
      }
      case Fn::brace: {
        const bool over = entry->arg == 0;
        out += over ? "<mover>" : "<munder>";
        argument(out);
        token(out, "mo", " stretchy=\"true\"", entry->text);
        out += over ? "</mover>" : "</munder>";
        // A script after the brace is its label and goes under or over it, in text style too.
        return {1, Scripts::below};
      }
      case Fn::overset: {
        // The small part is read first but follows its base in the output, hence the separate
        // string.
        std::string script;
        const bool display = display_;
        display_ = false;
        argument(script);
        display_ = display;
        const bool over = entry->arg != 1;
        out += over ? "<mover>" : "<munder>";
        argument(out);
        out += script;
        out += over ? "</mover>" : "</munder>";
        return {1};
      }
      case Fn::left: leftRight(out); return {1};
      case Fn::right:
      case Fn::middle: fail("\\" + std::string(t.text) + " without \\left"); return {0};
      case Fn::big: {
        const std::optional<std::string> d = delimiter();
        if (!d) return fail("\\" + std::string(t.text) + " needs a delimiter"), Base{0};
        static constexpr std::string_view sizes[] = {"1.2em", "1.8em", "2.4em", "3em"};
        // An invisible delimiter has no character to enlarge and leaves a thin space.
        if (d->empty()) {
          out += "<mspace width=\"0.1667em\"></mspace>";
          return {1};
        }
        // Equal minimum and maximum sizes fix the height, whatever the row around it needs.
        std::string attributes = " fence=\"false\" stretchy=\"true\" symmetric=\"true\" minsize=\"";
        attributes += sizes[entry->arg];
        attributes += "\" maxsize=\"";
        attributes += sizes[entry->arg];
        attributes += '"';
        token(out, "mo", attributes, *d);
        return {1};
      }
      case Fn::operatorName:
      case Fn::mathop: {
        bool star = false;
        skipSpaces();
        if (entry->fn == Fn::operatorName && peek().kind == Token::character && peek().text == "*") {
          rawAdvance();
          star = true;
        }
        const Variant font = font_;
        // The upright font makes character() join the letters, so "\operatorname{rank}" is one
        // name and not four variables.
        font_ = entry->fn == Fn::operatorName ? Variant::normal : font_;
        argument(out);
        font_ = font;
        if (entry->fn == Fn::mathop) return {1, Scripts::displayLimits};
        return {1, star ? Scripts::displayLimits : Scripts::beside, true};
      }
      case Fn::begin: environment(out); return {1};
      case Fn::end: fail("\\end without \\begin"); return {0};
      case Fn::modulo: {
        switch (entry->arg) {
          case 1: out += "<mo lspace=\"0.2222em\" rspace=\"0.2222em\">mod</mo>"; return {1};
          case 3:
            out += "<mrow><mspace width=\"1em\"></mspace><mi>mod</mi><mspace width=\"0.3333em\"></mspace></mrow>";
            return {1};
          default:
            out += "<mrow><mspace width=\"1em\"></mspace><mo stretchy=\"false\">(</mo>";
            if (entry->arg == 0) out += "<mi>mod</mi><mspace width=\"0.3333em\"></mspace>";
            argument(out);
            out += "<mo stretchy=\"false\">)</mo></mrow>";
            return {1};
        }
      }
      case Fn::enclose: {
        static constexpr std::string_view classes[] = {"tex-cancel", "tex-bcancel",  "tex-xcancel",  "tex-boxed",
                                                       "tex-sout",   "tex-overline", "tex-underline"};
        out += "<menclose notation=\"";
        out += entry->text;
        out += "\" class=\"";
        out += classes[entry->arg];
        out += "\">";
        argument(out);
        out += "</menclose>";
        return {1};
      }
      case Fn::colour:
      case Fn::textColour: {
        const std::optional<std::string> colour = colourArgument(out);
        if (!colour) return {1};
        out += "<mstyle mathcolor=\"";
        out += *colour;
        out += "\">";
        argument(out);
        out += "</mstyle>";
        return {1};
      }
      case Fn::define: define(entry->arg); return {0};
      case Fn::negation: {
        skipSpaces();
        // With nothing left to negate the slash stands alone.
        if (ends(peek())) {
          token(out, "mo", "", "̸");
          return {1};
        }
        // Written aside so that its text can be changed. For "\not=" it is an mo with "=" inside,
        // found between the first > and the last </, and becomes the not-equal sign.
        std::string negatedBase;
        const Base base = parseBase(negatedBase, true);
        const std::size_t open = negatedBase.find('>');
        const std::size_t close = negatedBase.rfind("</");
        // The replacement is tried for a lone mo or mi with no element inside it; whatever is more
        // complex gets the slash as an element in front.
        if (base.count == 1 && (negatedBase.starts_with("<mo") || negatedBase.starts_with("<mi")) &&
            open != std::string::npos && close != std::string::npos && close > open &&
            negatedBase.find('<', open) == close) {
          const std::string_view inner = std::string_view(negatedBase).substr(open + 1, close - open - 1);
          const std::string_view to = negated(inner);
          // Without a ready-made character the combining slash U+0338 is appended. A new string is
          // needed, as inner points into the text about to be replaced.
          std::string replacement = to.empty() ? std::string(inner) + "\xCC\xB8" : std::string(to);
          negatedBase.replace(open + 1, close - open - 1, replacement);
          out += negatedBase;
          return base;
        }
        token(out, "mo", "", "̸");
        out += negatedBase;
        return {base.count + 1};
      }
      case Fn::limits: return {0};
      case Fn::style:
      case Fn::infix: return {0};  // reached only as an argument, `\frac\over2`: TeX would not read it either
      case Fn::phantom: {
        // The two arrays go together by index: \phantom keeps the full size, \hphantom just the
        // width, \vphantom just the height, and \smash shows its argument but counts it as flat.
        static constexpr std::string_view opens[] = {"<mphantom>", "<mpadded height=\"0\" depth=\"0\"><mphantom>",
                                                     "<mpadded width=\"0\"><mphantom>",
                                                     "<mpadded height=\"0\" depth=\"0\">"};
        static constexpr std::string_view closes[] = {"</mphantom>", "</mphantom></mpadded>", "</mphantom></mpadded>",
                                                      "</mpadded>"};
        out += opens[entry->arg];
        argument(out);
        out += closes[entry->arg];
        return {1};
      }
      case Fn::substack: {
        skipSpaces();
        if (peek().kind != Token::open) return fail("\\substack needs a {"), Base{0};
        rawAdvance();
        out += "<mstyle scriptlevel=\"1\"><mtable class=\"tex-small\">";
        rows(out, Ending::brace, false, nullptr);
        out += "</mtable></mstyle>";
        return {1};
      }
      case Fn::xarrow: {
        // Order of the children is arrow, below, above. The bracketed part comes first in the
        // source, so it is held back until the arrow is written.
        std::string below;
        skipSpaces();
        const Token n = peek();
        const bool hasBelow = n.kind == Token::character && n.text == "[";
        if (hasBelow) {
          rawAdvance();
          const std::size_t count = sequence(below, true);
          const Token close = peek();
          if (!(close.kind == Token::character && close.text == "]")) return fail("a [ is never closed"), Base{0};
          rawAdvance();
          wrap(below, 0, count);
        }
        out += hasBelow ? "<munderover>" : "<mover>";
        token(out, "mo", " stretchy=\"true\" minsize=\"1.75em\"", entry->text);
        if (hasBelow) out += below;
        argument(out);
        out += hasBelow ? "</munderover>" : "</mover>";
        return {1};
      }
      case Fn::skipArgument: {
        if (entry->arg == 0) {  // a label is a target for references, which a page has none of
          std::vector<Token> skipped;
          rawArgument(skipped);
          return {0};
        }
        // \tag{1}: the equation's number, after a gap, as "(1)" (\tag* without the parentheses).
        skipSpaces();
        const bool bare = peek().kind == Token::character && peek().text == "*";
        if (bare) rawAdvance();
        out += "<mrow><mspace width=\"2em\"></mspace>";
        if (!bare) out += "<mtext>(</mtext>";
        text(out, Variant::none);
        if (!bare) out += "<mtext>)</mtext>";
        out += "</mrow>";
        return {1};
      }
      case Fn::nothing: return {0};
      case Fn::hspace: {
        std::vector<Token> tokens;
        rawSkipSpaces();
        if (rawIsCharacter("*")) rawAdvance();
        if (rawPeek().kind == Token::open) {
          if (!rawArgument(tokens)) return {0};
        } else {
          // \kern3mu: the dimension runs to the unit's letters.
          while (rawPeek().kind == Token::character && !isLetter(rawPeek().text[0])) tokens.push_back(rawNext());
          // Units have two letters, so the third letter in "\kern3mux" is left as the next
          // variable.
          for (int k = 0; k < 2 && rawPeek().kind == Token::character && isLetter(rawPeek().text[0]); ++k)
            tokens.push_back(rawNext());
        }
        // "3mu" becomes a width by widthValue; what that refuses is shown as source.
        std::string value;
        for (const Token& k : tokens) value += k.text;
        const std::optional<std::string> width = widthValue(value);
        if (!width) {
          unknown(out, "\\" + std::string(t.text) + "{" + value + "}");
          return {1};
        }
        out += "<mspace width=\"";
        appendEscaped(out, *width);
        out += "\"></mspace>";
        return {1};
      }
      case Fn::argument: argument(out); return {1};
      case Fn::lineBreak: return {0};  // not reached: sequences stop there
    }
    return {0};
  }

  // A macro's expansion being read. It owns its tokens, as the arguments are mixed into the body.
  struct Frame {
    std::vector<Token> tokens;
    std::size_t pos = 0;
  };

  MacroTable& macros_;
  std::string_view tex_;
  bool keep_;
  // Null until a definition has to be kept, so most formulas are not copied.
  const std::string* copy_ = nullptr;  // the formula as the macro table keeps it
  std::vector<Token> input_;
  std::size_t pos_ = 0;
  // The last frame is the innermost expansion and is read first; input_ goes on when none is left.
  std::vector<Frame> frames_;
  // Whether limits of \lim and its like go below. It mirrors the style set by the tags and is not
  // written out itself.
  bool display_;
  Variant font_ = Variant::none;
  std::size_t budget_;
  std::size_t depth_ = 0;
  bool failed_ = false;
  std::string reason_;
};

// Without a shared table the definitions go into a local one and end with the formula, so nothing
// needs copying.
Typeset mathml(std::string_view tex, bool display, MacroTable* macros) {
  MacroTable local;
  MacroTable& table = macros ? *macros : local;
  Parser parser(tex, table, display, macros != nullptr);
  Typeset result;
  std::string& out = result.html;
  out.reserve(tex.size() * 8 + 160);
  out += display ? "<math display=\"block\"><semantics>" : "<math><semantics>";
  // Half-written output is thrown away; an empty html together with a reason is the sign of
  // failure.
  if (!parser.run(out)) return {std::string(), parser.reason()};
  out += "<annotation encoding=\"application/x-tex\">";
  appendSource(out, tex);
  out += "</annotation></semantics></math>";
  return result;
}

// Success leaves at least the math element, so an empty html is a sure test. The source is then
// shown in a marked span with the reason as its title.
std::string mathmlOrSource(std::string_view tex, bool display, MacroTable* macros) {
  Typeset typeset = mathml(tex, display, macros);
  if (!typeset.html.empty()) return std::move(typeset.html);
  std::string out = "<span class=\"maths-error\" title=\"";
  appendEscaped(out, typeset.reason);
  out += "\">";
  appendSource(out, tex);
  out += "</span>";
  return out;
}

}  // namespace maths

}  // namespace tolvu
