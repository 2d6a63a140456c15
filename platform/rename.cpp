#include "platform/rename.h"
