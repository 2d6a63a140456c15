// Shared libraries loaded when first needed: see library.h.
#include "platform/library.h"

#include <dlfcn.h>

void* platform_open_library(const char* const* names, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i)
        if (void* library = dlopen(names[i], RTLD_NOW | RTLD_LOCAL)) return library;
    return nullptr;
}

void* platform_library_symbol(void* library, const char* name) { return dlsym(library, name); }
