#include "platform/system_reason.h"

#include <system_error>

std::string system_reason(int error, const char* fallback)
{
    // strerror may share one buffer between threads; the category's message
    // is the same text, made safely.
    return error != 0 ? std::generic_category().message(error) : std::string(fallback);
}
