// CLI11 for the program's own command line, without the start-up cost of
// <iostream>.
//
// CLI11's headers include <iostream>. With libstdc++ that header gives each
// file that includes it a static object that builds the eight standard
// streams and their locale while the program starts, whether or not anything
// prints through them. Measured on `tarvolen portfolio` (CPU per run, the
// median of 500): 3.6 ms with it, 3.2 ms without, 98 page faults against 87;
// the dynamic loader's floor was 2.2 ms. This program prints through
// platform/output.h and never through the standard streams, and CLI11 names
// them only in code we do not call (App::exit's defaults, deprecated and
// retired options).
//
// So <iostream> is kept out here: its include guard is set, and the streams
// CLI11 names are declared just as <iostream> declares them. Whatever builds
// a parser first makes the streams ready (make_standard_streams_ready), so
// they are there should CLI11 ever print through them.
#pragma once

#include <version>  // defines __GLIBCXX__ under libstdc++

#if defined(__GLIBCXX__) && !defined(_GLIBCXX_IOSTREAM)
#define _GLIBCXX_IOSTREAM 1
#define TARVOLEN_STANDARD_STREAMS_ON_DEMAND 1
#include <istream>
#include <ostream>

namespace std {
extern istream cin;
extern ostream cout;
extern ostream cerr;
extern ostream clog;
}  // namespace std
#endif

#include <CLI/CLI.hpp>
#include <ios>

namespace tarvolen {

// Builds the standard streams once, the first time it is called; before any
// CLI11 parser is made.
inline void make_standard_streams_ready() {
#ifdef TARVOLEN_STANDARD_STREAMS_ON_DEMAND
  static const std::ios_base::Init streams;
#endif
}

}  // namespace tarvolen
