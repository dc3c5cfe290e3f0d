/*
 * Calls the given function from the constructor, so defining a static object runs it during static
 * initialization; an empty function is skipped.
 */
#include <zy/utils/static/initialization.h>

zy::StaticInitialization::StaticInitialization(const std::function<void()>& function) {
	if (function) function();
}
