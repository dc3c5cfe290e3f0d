#pragma once

#include <string>

#include <zy/utils/io/log.h>
#include <zy/utils/math/transform.h>

namespace ext::al {
	// Opens the default audio device with a current context and starts ALUT. A machine without
	// a usable device logs one ERROR and runs on without sound: audio is then muted.
	void initialize();
	// Releases the current context, closes the device and ends ALUT; nothing when none was opened.
	void destroy();
	// Whether a device and context are open.
	bool initialized();

	// The text of an OpenAL error code; 0 reads the pending error first.
	std::string getError(int code = 0);

	// Places the listener at the transform's own position, looking along its forward vector.
	void listener(const pod::Transform<float>& transform);
}

// Checks the OpenAL call just made: a pending error is logged with the call's text (and
// otherwise ignored), naming the calling source file and function.
#define ZY_AL_CHECK(callText) \
	do { \
		const int zyAlError = ::ext::al::detail::pendingError(); \
		if (zyAlError != 0) ZY_LOG_ERROR("AL error: {}: {}", ::ext::al::getError(zyAlError), callText); \
	} while (0)

namespace ext::al::detail {
	int pendingError();
}
