#pragma once

#include <zy/ext/json/json.h>
#include <zy/utils/serialize/serializer.h>

namespace ext {
	// The engine configuration document.
	extern zy::Serializer config;

	// Applies the run-time engine settings held in the document.
	void load(ext::json::Value& config);
}
