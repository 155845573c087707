#pragma once
// What the highlighting plugin exports: plain C, so that the plugin's C++ and Qt never meet the
// loader's. Both sides include this header.
#include <stddef.h>
#ifndef __cplusplus
#include <uchar.h>
#endif

namespace tolvu {

#ifdef __cplusplus
extern "C" {
#endif

// The kinds of token the plugin reports; the page colours each by the class TokenKind names.
enum tolvu_token_kind {
  TOLVU_TOKEN_KEYWORD,
  TOLVU_TOKEN_TYPE,
  TOLVU_TOKEN_FUNCTION,
  TOLVU_TOKEN_VARIABLE,
  TOLVU_TOKEN_BUILTIN,
  TOLVU_TOKEN_OPERATOR,
  TOLVU_TOKEN_PREPROCESSOR,
  TOLVU_TOKEN_ATTRIBUTE,
  TOLVU_TOKEN_STRING,
  TOLVU_TOKEN_ESCAPE,
  TOLVU_TOKEN_NUMBER,
  TOLVU_TOKEN_CONSTANT,
  TOLVU_TOKEN_COMMENT,
  TOLVU_TOKEN_ALERT,
  TOLVU_TOKEN_ERROR,
  TOLVU_TOKEN_KINDS
};

// Gets one coloured run of the code: `length` UTF-16 units from `offset`, of `kind`. Runs come in
// order and never overlap; text between them is plain.
typedef void (*tolvu_token_sink)(size_t offset, size_t length, int kind, void* context);

// The plugin's one function, named by TOLVU_HIGHLIGHT_SYMBOL: looks up the language `language`
// (UTF-16, any case: a name, an alias or a file extension) and, when it knows it, hands every
// coloured run of `code` (UTF-16, lines separated by LF) to `sink` and returns 1. Returns 0,
// calling nothing, for a language it does not know. Safe to call from any thread.
typedef int (*tolvu_highlight_function)(const char16_t* language, size_t languageUnits, const char16_t* code,
                                        size_t codeUnits, tolvu_token_sink sink, void* context);
#define TOLVU_HIGHLIGHT_SYMBOL "tolvu_highlight_v1"

#ifdef __cplusplus
}
#endif

}  // namespace tolvu
