#include "kinds.h"

#include <zy/utils/io/log.h>

zy::asset::kinds::Store zy::asset::kinds::audio(const Payload&, const std::string& path) {
	ZY_LOG_WARNING("Sound {} was found but not decoded: sounds are not loaded yet, its listener gets an empty sound", path);
	return nothing();
}
