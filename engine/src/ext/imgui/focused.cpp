/*
 * Flag that context::frame sets each frame and input's Escape handling reads.
 */
#include <zy/ext/imgui/focused.h>

namespace ext::imgui {
	bool focused = false;
}
