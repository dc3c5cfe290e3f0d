#pragma once

#include "behavior.h"

namespace ext::scenebehavior {
	// The "time" slot of the document's system.renderer.shader.parameters (the last "time" entry),
	// then the running time into that component of the shader values.
	void applyTimeSlot(ExtSceneBehavior::Metadata& metadata, const zy::Serializer& document);
}
