/*
 * Carries the main thread from the wait for start-up, through the frames, to the teardown. The
 * flags client::ready and ext::ready end the wait and later keep the frames going, and
 * client::terminated keeps the teardown from running twice.
 */
#include <client/loop.h>

#include <chrono>
#include <thread>

#include <client/ext.h>
#include <ext/main/main.h>
#include <zy/ext/vulkan/settings.h>
#include <zy/utils/io/log.h>
#include <zy/utils/process/leave.h>
#include <zy/utils/thread/thread.h>

void client::loop::copyArguments(int argc, const char* const* argv) {
	// A null entry becomes an empty string, so later arguments keep their positions.
	for (int index = 0; index < argc; ++index) ext::arguments.emplace_back(argv[index] ? argv[index] : "");
}

bool client::loop::Wait::poll() {
	if (client::ready && ext::ready) return true;
	if (!started) {
		timer.start();
		started = true;
	}
	// At 4 seconds it prints 4 and doubles the mark to 8, so the number printed is also the gap.
	if (timer.elapsed().seconds() >= next) {
		ZY_LOG_INFO("Waiting for {} to initialize; retrying in {} seconds", client::ready ? "extension / engine" : "client", next);
		next *= 2;
	}
	return false;
}

void client::loop::pauseBriefly() { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }

void client::loop::waitUntilReady(Wait& wait, void (*pause)()) {
	while (!wait.poll()) pause();
}

void client::loop::run() {
	while (ext::ready) {
		// The engine may switch the mode between any two frames.
		if (ext::vulkan::settings::experimental::dedicatedThread) {
			auto& render = zy::thread::get("Render");
			zy::thread::queue(render, [] {
				ext::render();
				client::render();
			});
			client::tick();
			ext::tick();
			// Joins the two halves of the frame, so no render job is still pending when the mode
			// is read again.
			zy::thread::wait(render);
		} else {
			client::tick();
			ext::tick();
			ext::render();
			client::render();
		}
		if (!client::ready) break;
	}
	// The engine stopped because it cannot go on (its start scene cannot be read).
	if (!ext::failure.empty()) zy::process::leave(ext::failure);
}

void client::loop::finish() {
	if (client::terminated) return;
	// Set before the teardown, so a call made during it returns at once.
	client::terminated = true;
	ZY_LOG_INFO("Natural termination!");
	ext::terminate();
	client::terminate();
}
