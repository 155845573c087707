// The highlighting plugin: KDE's syntax-highlighting engine (the KDE editors' 350-odd language
// definitions) behind the plain C function of plugin_interface.h. Only the token kinds leave it;
// the core writes the HTML.
#include <KSyntaxHighlighting/AbstractHighlighter>
#include <KSyntaxHighlighting/Definition>
#include <KSyntaxHighlighting/Format>
#include <KSyntaxHighlighting/Repository>
#include <KSyntaxHighlighting/State>
#include <KSyntaxHighlighting/Theme>
#include <QHash>
#include <QString>
#include <QStringView>
#include <mutex>

#include "highlight/plugin_interface.h"

namespace tolvu {

namespace {

using KSyntaxHighlighting::Definition;
using KSyntaxHighlighting::Theme;

int kindOf(Theme::TextStyle style) {
  switch (style) {
    case Theme::Keyword:
    case Theme::ControlFlow: return TOLVU_TOKEN_KEYWORD;
    case Theme::DataType: return TOLVU_TOKEN_TYPE;
    case Theme::Function: return TOLVU_TOKEN_FUNCTION;
    case Theme::Variable: return TOLVU_TOKEN_VARIABLE;
    case Theme::BuiltIn:
    case Theme::Extension: return TOLVU_TOKEN_BUILTIN;
    case Theme::Operator: return TOLVU_TOKEN_OPERATOR;
    case Theme::Preprocessor:
    case Theme::Import: return TOLVU_TOKEN_PREPROCESSOR;
    case Theme::Attribute:
    case Theme::Annotation: return TOLVU_TOKEN_ATTRIBUTE;
    case Theme::Char:
    case Theme::String:
    case Theme::VerbatimString: return TOLVU_TOKEN_STRING;
    case Theme::SpecialChar:
    case Theme::SpecialString: return TOLVU_TOKEN_ESCAPE;
    case Theme::DecVal:
    case Theme::BaseN:
    case Theme::Float: return TOLVU_TOKEN_NUMBER;
    case Theme::Constant: return TOLVU_TOKEN_CONSTANT;
    case Theme::Comment:
    case Theme::Documentation:
    case Theme::CommentVar:
    case Theme::RegionMarker:
    case Theme::Information: return TOLVU_TOKEN_COMMENT;
    case Theme::Warning:
    case Theme::Alert: return TOLVU_TOKEN_ALERT;
    case Theme::Error: return TOLVU_TOKEN_ERROR;
    default:  // Normal, Others: plain text
      return -1;
  }
}

// The names people write on fences that are neither a definition's name nor a file extension the
// engine knows (or that another definition claims first).
constexpr const char* kAliases[][2] = {
    {"js", "JavaScript"},     {"javascript", "JavaScript"},
    {"node", "JavaScript"},   {"jsx", "JavaScript React (JSX)"},
    {"ts", "TypeScript"},     {"tsx", "TypeScript React (TSX)"},
    {"py", "Python"},         {"python3", "Python"},
    {"sh", "Bash"},           {"shell", "Bash"},
    {"console", "Bash"},      {"shellsession", "Bash"},
    {"zsh", "Zsh"},           {"c++", "C++"},
    {"cpp", "C++"},           {"cxx", "C++"},
    {"hpp", "C++"},           {"h", "C"},
    {"rs", "Rust"},           {"golang", "Go"},
    {"yml", "YAML"},          {"make", "Makefile"},
    {"mk", "Makefile"},       {"dockerfile", "Dockerfile"},
    {"docker", "Dockerfile"}, {"cs", "C#"},
    {"csharp", "C#"},         {"rb", "Ruby"},
    {"kt", "Kotlin"},         {"objc", "Objective-C"},
    {"ps1", "PowerShell"},    {"pwsh", "PowerShell"},
    {"md", "Markdown"},       {"tex", "LaTeX"},
    {"patch", "Diff"},        {"html", "HTML"},
    {"xml", "XML"},           {"svg", "XML"},
    {"ini", "INI Files"},     {"conf", "INI Files"},
    {"cmake", "CMake"},       {"hs", "Haskell"},
    {"pl", "Perl"},           {"sql", "SQL"},
    {"proto", "Protobuf"},    {"graphql", "GraphQL"},
    {"gql", "GraphQL"},       {"vim", "Vim Script"},
    {"asm", "GNU Assembler"}, {"json5", "JSON"},
    {"jsonc", "JSON"},        {"el", "Emacs Lisp"},
};

// Reports a line's runs, merged where one kind runs on, at their offset in the whole code.
class RunWriter : public KSyntaxHighlighting::AbstractHighlighter {
 public:
  void highlight(QStringView code, tolvu_token_sink sink, void* context) {
    sink_ = sink;
    context_ = context;
    KSyntaxHighlighting::State state;
    qsizetype start = 0;
    for (;;) {
      const qsizetype feed = code.indexOf(u'\n', start);
      const qsizetype end = feed < 0 ? code.size() : feed;
      lineStart_ = static_cast<std::size_t>(start);
      state = highlightLine(code.mid(start, end - start), state);
      flush();
      if (feed < 0) break;
      start = feed + 1;
    }
  }

 protected:
  void applyFormat(int offset, int length, const KSyntaxHighlighting::Format& format) override {
    const int kind = kindOf(format.textStyle());
    if (length <= 0 || kind < 0) return;
    const std::size_t at = lineStart_ + static_cast<std::size_t>(offset);
    if (kind == kind_ && at == start_ + length_) {
      length_ += static_cast<std::size_t>(length);
      return;
    }
    flush();
    kind_ = kind;
    start_ = at;
    length_ = static_cast<std::size_t>(length);
  }

 private:
  void flush() {
    if (kind_ >= 0) sink_(start_, length_, kind_, context_);
    kind_ = -1;
  }

  tolvu_token_sink sink_ = nullptr;
  void* context_ = nullptr;
  std::size_t lineStart_ = 0;
  int kind_ = -1;
  std::size_t start_ = 0, length_ = 0;
};

// The engine loads its definitions lazily and is not made for threads: one repository, one
// highlighter, one caller at a time.
struct Engine {
  KSyntaxHighlighting::Repository repository;
  QHash<QString, Definition> byWord;  // lower-case word: the definition, or an invalid one for none
  RunWriter writer;
  std::mutex lock;

  Engine() {
    for (const Definition& definition : repository.definitions())
      if (!definition.isHidden()) byWord.insert(definition.name().toLower(), definition);
    for (const auto& [alias, name] : kAliases) {
      const Definition definition = repository.definitionForName(QString::fromUtf8(name));
      if (definition.isValid()) byWord.insert(QString::fromUtf8(alias), definition);
    }
    writer.setTheme(repository.defaultTheme());
  }

  Definition lookUp(const QString& word) {
    const QString lower = word.toLower();
    if (const auto found = byWord.constFind(lower); found != byWord.constEnd()) return *found;
    // A file extension ("rs", "kts") or a whole file name ("Dockerfile", "CMakeLists.txt").
    Definition definition = repository.definitionForFileName(QStringLiteral("x.") + lower);
    if (!definition.isValid()) definition = repository.definitionForFileName(word);
    if (!definition.isValid() && lower != word) definition = repository.definitionForFileName(lower);
    byWord.insert(lower, definition);
    return definition;
  }
};

Engine& engine() {
  static Engine* const made = new Engine;  // never destroyed: Qt may be gone at exit
  return *made;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int tolvu_highlight_v1(const char16_t* language, size_t languageUnits,
                                                                         const char16_t* code, size_t codeUnits,
                                                                         tolvu_token_sink sink, void* context) {
  if (!language || !code || !sink || languageUnits == 0) return 0;
  try {
    Engine& use = engine();
    const std::lock_guard<std::mutex> hold(use.lock);
    const Definition definition = use.lookUp(QString::fromUtf16(language, static_cast<qsizetype>(languageUnits)));
    if (!definition.isValid()) return 0;
    use.writer.setDefinition(definition);
    use.writer.highlight(QStringView(code, static_cast<qsizetype>(codeUnits)), sink, context);
    return 1;
  } catch (...) {  // no exception crosses into the core
    return 0;
  }
}

}  // namespace tolvu
