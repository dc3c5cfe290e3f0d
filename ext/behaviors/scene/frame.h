#pragma once

#include <ctime>
#include <string>

#include <zy/utils/math/transform.h>
#include <zy/utils/time/timer.h>

#include "behavior.h"

namespace zy {
	class Entity;
}

// The per-frame steps of the scene behavior.
namespace ext::scenebehavior {
	// One frame more; back to 0 when a restart was asked for or the limit is passed.
	void accumulate(ExtSceneBehavior::Metadata& metadata);

	// "{root}/screenshots/": where F11's pictures go.
	std::string screenshotsFolder(const std::string& root);
	// "{root}/screenshots/{local time}.png".
	std::string screenshotPath(const std::string& root, std::time_t when);

	// Lets a held key act at most once a second: the first check of the process passes.
	struct KeyGate {
		bool first = true;
		zy::Timer<long long> timer;
		// Whether the key acts now (which restarts the timer).
		bool pass(bool held);
	};

	// The process-wide state of the frame: a long frame's warning still owed, and the gates of
	// the scene dump and the screenshot.
	struct FrameState {
		bool lagged = false;
		KeyGate dump;
		KeyGate screenshot;
	};
	FrameState& frameState();

	// The scene's lights into the storage's light records and shadow-map lists, uploaded.
	void gatherSceneLights(zy::Entity& scene, ExtSceneBehavior::Metadata& metadata);
	// Asks for the next presented frame to be written to the path.
	void requestScreenshot(const std::string& path);
	// Where the audio listener stands for the controller: the frame's copy of its camera
	// (zy::scene::getCamera), or its own transform through the whole chain without a camera, its
	// forward axis turned about.
	pod::Transform<float> listenerPlace(zy::Entity& controller);
}
