// Creating an output file that must not exist yet.
#pragma once
