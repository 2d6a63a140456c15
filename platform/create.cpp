#include "platform/create.h"
