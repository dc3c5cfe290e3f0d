#include "kinds.h"

#include <zy/utils/io/log.h>

zy::asset::kinds::Store zy::asset::kinds::lua(const Payload&, const std::string& path) {
	ZY_LOG_WARNING("Script {} was found but not decoded: scripts are not loaded yet, its listener gets an empty script", path);
	return nothing();
}
