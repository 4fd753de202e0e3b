// What the reference host's case mapping and caseless comparison give on
// this platform: full Unicode mappings and folding with ICU on POSIX, the
// one-to-one mappings of the system's case tables on Windows. Tests spell
// both expectations only where a full mapping changes the length (U+00DF,
// U+0130, U+FB01 ...):
//
//   EXPECT_EQ(Upper("Stra\u00DFe"), FULL_OR_SIMPLE_CASE("STRASSE", "STRA\u00DFE"));
#pragma once

#if defined(_WIN32)
#define FULL_OR_SIMPLE_CASE(full, simple) simple
#else
#define FULL_OR_SIMPLE_CASE(full, simple) full
#endif
