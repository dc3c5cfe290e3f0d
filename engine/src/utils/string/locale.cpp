#include <zy/utils/string/locale.h>
#include <zy/utils/static/initialization.h>

// Constant-initialised: the terminal stream sets it from another file's static initialiser.
ZY_CONSTINIT_STRING std::string zy::locale::current;
