#include <zy/utils/string/locale.h>

std::string zy::locale::current;
