#include "extract/core/core.h"

int main(int argc, char** argv) { return pelfry_main(argc, argv); }
