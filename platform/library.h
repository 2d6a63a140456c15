// Shared libraries loaded when first needed, not when the program starts:
// a library that pulls in a long chain of others (libarchive brings XML,
// ICU and six compressors) costs every run its loading, also the many runs
// that never use it.
#pragma once

#include <cstddef>

// The first of the names that loads, or nullptr when none does.
void* platform_open_library(const char* const* names, std::size_t count);
// The address of a symbol of an opened library, or nullptr.
void* platform_library_symbol(void* library, const char* name);
