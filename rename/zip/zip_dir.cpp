// The zip directory: end record search and central directory walk.
#include "rename/zip/zip.h"
