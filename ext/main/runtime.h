#pragma once

#include <cstdint>
#include <string>

#include <zy/utils/serialize/serializer.h>
#include <zy/utils/time/timer.h>

// The main loop's own state, shared by the entry points and the run-time settings.
namespace ext::runtime {
	// The pending scene change: -1 none, 0 requested, 1 while it runs.
	struct SceneTransition {
		std::int32_t state = -1;
		zy::Serializer payload;
		// Whether a scene was loaded since start-up (until then the start scene is pending), and
		// the name of the last one.
		bool started = false;
		std::string current;
	};

	// The engine's own run-time switches; all off until the configuration is applied.
	struct Switches {
		std::uint64_t gcMode = 0;
		bool gcAnnounce = false;
		float gcEvery = 0;
		bool gcEnabled = false;
		bool imgui = false;
		bool printFramerate = false;
		float framerateEvery = 0;
	};

	struct Times {
		zy::Timer<long long> run;
		// Frames since the last statistics line.
		std::uint64_t frames = 0;
		// The span the next statistics line reports on; a run's first frame starts the first one.
		zy::Timer<long long> statistics;
		bool statisticsStarted = false;
		// Seconds per frame of the limiter; 0 or less runs unlimited.
		float limiter = 1.0f / 144.0f;
		// Every frame of the run (scene changes aside), printed at shutdown.
		std::uint64_t totalFrames = 0;
		float totalTime = 0;
	};

	extern SceneTransition sceneTransition;
	extern Switches config;
	extern Times times;
	// Renderer switches asked for by the configuration, applied once a "Player" controls the scene.
	extern bool requestDedicatedRenderThread;
	extern bool requestDeferredCommandBufferSubmit;
}
