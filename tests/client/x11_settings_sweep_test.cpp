// Every cataloged setting at start, at 0, -1, 1, 1e308 and a value of another kind, and every
// boolean at true and at false: one client run a value with every setting at it, a resize and
// frames, then the window's close. A run that fails is split in halves until the settings that
// fail alone are named. The values whose end the README names (How a run ends) run one at a time
// and must end just so.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <X11/Xlib.h>

#include "support/client_process.h"
#include "support/settings_sweep.h"

namespace {
	namespace sweep = test::settingsSweep;
	using Setting = ext::configuration::Setting;

	class X11SettingsSweep : public test::ClientProcess {
	protected:
		void SetUp() override {
			test::ClientProcess::SetUp();
			if (IsSkipped() || HasFatalFailure()) return;
			sweep::putRoot(root.file("data"));
		}

		void put(const nlohmann::json& config) { root.put("data/config.json", config.dump()); }

		// Ends a client that is still running.
		void kill() {
			if (pid <= 0 || exited()) return;
			::kill(pid, SIGKILL);
			waitForExit();
		}

		// Whether the client printed `frames` frame-rate lines before it ended or time ran out.
		bool frameLinesReach(std::size_t frames) {
			const auto deadline = std::chrono::steady_clock::now() + patience;
			while (count(output(), "ms/frame") < frames) {
				if (exited() || std::chrono::steady_clock::now() > deadline) return count(output(), "ms/frame") >= frames;
				std::this_thread::sleep_for(std::chrono::milliseconds(50));
			}
			return true;
		}

		// What went wrong in a run of these settings at that sweep's value; empty when nothing did.
		std::string run(const std::vector<const Setting*>& settings, std::size_t round) {
			auto config = sweep::configuration();
			for (const auto* setting : settings) sweep::at(config, setting->path) = sweep::sweeps(*setting)[round].value;
			// With scripts off the director says nothing: the frame-rate line, printed every frame,
			// counts the frames instead.
			const bool scripted = sweep::at(config, "engine.ext.lua.enabled") != false;
			if (!scripted) {
				sweep::at(config, "engine.debug.framerate.print") = true;
				sweep::at(config, "engine.debug.framerate.every") = 0;
			}
			const auto framesReach = [&](int frame) {
				if (scripted) return printed("Sweep frame " + std::to_string(frame));
				return frameLinesReach(static_cast<std::size_t>(frame));
			};
			put(config);
			start();
			const auto window = findWindow(true);
			std::string failure;
			if (!window || !framesReach(3)) {
				failure = "no frames";
			} else {
				XResizeWindow(observer, *window, 72, 54);
				XSync(observer, False);
				if (!framesReach(8)) failure = "no frames after the resize";
				else sendClose(*window);
			}
			if (failure.empty()) {
				if (const int status = waitForExit(); status != 0) failure = "exit status " + std::to_string(status);
			}
			kill();
			const auto text = output();
			for (const char* never : {"[FATAL]", "Sanitizer", "runtime error", "[Validation Layer]"})
				if (text.find(never) != std::string::npos) failure += std::string(failure.empty() ? "" : "; ") + never;
			const auto warnings = sweep::warnings(text);
			if (warnings.size() > settings.size() || std::set<std::string>(warnings.begin(), warnings.end()).size() < warnings.size())
				failure += (failure.empty() ? "" : "; ") + std::to_string(warnings.size()) + " WARNINGs, or one said twice";
			return failure.empty() ? failure : failure + "\n" + text;
		}

		// Splits a failing set until each setting that fails on its own is named.
		void name(const std::vector<const Setting*>& settings, std::size_t round, const std::string& failure) {
			if (settings.size() == 1) {
				ADD_FAILURE() << settings.front()->path << " = " << sweep::sweeps(*settings.front())[round].value.dump() << " at start: " << failure;
				return;
			}
			const std::vector<const Setting*> halves[] = {{settings.begin(), settings.begin() + settings.size() / 2},
				{settings.begin() + settings.size() / 2, settings.end()}};
			bool named = false;
			for (const auto& half : halves)
				if (const auto again = run(half, round); !again.empty()) {
					name(half, round, again);
					named = true;
				}
			// Only together: said as the set.
			if (!named) ADD_FAILURE() << settings.size() << " settings together at start fail, none of their halves: " << failure;
		}
	};
}

TEST_F(X11SettingsSweep, EverySettingAtStartThenAResizeAndFrames) {
	for (std::size_t round = 0; round < sweep::rounds; ++round) {
		std::vector<const Setting*> settings;
		for (const auto& setting : ext::configuration::catalog()) {
			const auto swept = sweep::sweeps(setting)[round];
			if (!swept.value.is_null() && !sweep::keptAtStart(setting) && !sweep::namedEnd(setting, swept.name)) settings.push_back(&setting);
		}
		if (const auto failure = run(settings, round); !failure.empty()) name(settings, round, failure);
	}
}

TEST_F(X11SettingsSweep, ValuesTheReadmeNamesAnEndForEndJustSo) {
	for (const auto& end : sweep::namedEnds()) {
		const auto* setting = ext::configuration::cataloged(end.path);
		ASSERT_NE(setting, nullptr) << end.path;
		auto config = sweep::configuration();
		for (const auto& [name, value] : sweep::sweeps(*setting))
			if (name == end.sweep) sweep::at(config, setting->path) = value;
		put(config);
		start();
		EXPECT_EQ(waitForExit(), 1) << end.path << " = " << end.sweep << "\n" << output();
		kill();
		const auto text = output();
		std::size_t fatals = 0;
		for (auto at = text.find("[FATAL]"); at != std::string::npos; at = text.find("[FATAL]", at + 1)) ++fatals;
		EXPECT_EQ(fatals, 1u) << end.path << " = " << end.sweep << "\n" << text;
		EXPECT_NE(text.find(end.fatal), std::string::npos) << end.path << " = " << end.sweep << "\n" << text;
		for (const char* never : {"Sanitizer", "runtime error"}) EXPECT_EQ(text.find(never), std::string::npos) << end.path << "\n" << text;
	}
}
