#include <zy/utils/string/locale.h>

// Constant-initialised: the terminal stream sets it from another file's static initialiser.
constinit std::string zy::locale::current;
