// Zip member data: stored and deflated members.
#include "rename/zip/zip.h"
