#pragma once
// CLI11 without the standard streams' start-up work. With libstdc++, <iostream> gives every file
// that includes it an object that sets up cin, cout, cerr and clog with the global locale when
// the program starts: 44,000 of the 205,000 instructions of a run on an empty file, in every run,
// though only the option parser (which most runs never build) may print through the streams.
// CLI11 includes <iostream> for its default arguments; here it gets the streams' declarations as
// <iostream> has them, and parseArguments calls setUpStandardStreams before it builds the parser.
#include <istream>
#include <ostream>

#if defined(__GLIBCXX__) && !defined(_GLIBCXX_IOSTREAM)
#define _GLIBCXX_IOSTREAM 1
namespace std {
extern istream cin;
extern ostream cout;
extern ostream cerr;
extern ostream clog;
extern wistream wcin;
extern wostream wcout;
extern wostream wcerr;
extern wostream wclog;
}  // namespace std
#endif

#include <CLI/CLI.hpp>

namespace tolvu {

// Sets up the standard streams once, before the first use of the option parser.
inline void setUpStandardStreams() { static const std::ios_base::Init streams; }

}  // namespace tolvu
