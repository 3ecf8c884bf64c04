// Request identifiers: a fresh random version-4 UUID per request, in its canonical
// text form (36 characters, lower-case hexadecimal in groups 8-4-4-4-12).
// Safe for concurrent use.
#pragma once

#include <string>

namespace delivery {

std::string NewSessionId();

}  // namespace delivery
