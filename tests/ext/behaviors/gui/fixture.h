/*
 * Loads GUI elements and feeds them made-up window events through the global hooks, counting what
 * comes back. SetUp fixes the render size that pixels are converted with, and TearDown restores
 * it. A test loads an element, calls count() on an expanded hook name, then sends a press or move
 * and compares the counter.
 */
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include <ext/behaviors/gui/behavior.h>
#include <zy/engine/object/hooks.h>
#include <zy/ext/vulkan/settings.h>
#include <zy/platform/payloads.h>

#include "../../../engine/engine/object/load/fixture.h"

namespace zy::test {
	// GUI elements under a scene of their own, without a renderer, on a 1280 x 720 render size.
	class GuiFixture : public DocumentFixture {
	protected:
		void SetUp() override {
			DocumentFixture::SetUp();
			ext::vulkan::settings::width = 1280;
			ext::vulkan::settings::height = 720;
		}
		void TearDown() override {
			DocumentFixture::TearDown();
			ext::vulkan::settings::width = width;
			ext::vulkan::settings::height = height;
		}

		// A "Gui" entity from the document, initialized under the parent (the scene by default).
		zy::Entity& element(const std::string& document, zy::Entity* parent = nullptr) {
			// The document is parsed here, and the load also initializes the entity.
			return (parent ? *parent : scene()).loadChild(zy::Serializer(std::string(document)), true);
		}
		static ext::GuiBehavior::Metadata& gui(zy::Entity& entity) { return entity.getComponent<ext::GuiBehavior::Metadata>(); }

		// A press has state -1 and a release 1.
		static void press(int x, int y, const std::string& invoker = "os") { mouse(x, y, -1, invoker); }
		static void release(int x, int y) { mouse(x, y, 1, "os"); }
		static void mouse(int x, int y, std::int8_t state, const std::string& invoker) {
			pod::payloads::windowMouseClick click;
			click.type = "window:Mouse.Click";
			click.invoker = invoker;
			click.position = {x, y};
			click.button = "Left";
			click.state = state;
			zy::hooks.call("window:Mouse.Click", click);
		}
		static void move(int x, int y) {
			pod::payloads::windowMouseMoved moved;
			moved.type = "window:Mouse.Moved";
			moved.invoker = "client";
			moved.position = {x, y};
			zy::hooks.call("window:Mouse.Moved", moved);
		}

		// Counts the calls of a hook, whatever their payload.
		struct Counter {
			// One count per payload type, so a test can tell a click record from a script's JSON
			// call.
			int json = 0, click = 0, moved = 0, bare = 0;
			std::vector<ext::json::Value> payloads;
			int total() const { return json + click + moved + bare; }
		};
		Counter& count(const std::string& hook) {
			// The hooks and the caller keep this reference; a deque leaves it valid when later
			// counters are added.
			auto& counter = counters.emplace_back();
			zy::hooks.addHook(hook, [&counter](ext::json::Value& payload) {
				++counter.json;
				counter.payloads.push_back(payload);
			});
			zy::hooks.addHook(hook, [&counter](pod::payloads::windowMouseClick&) { ++counter.click; });
			zy::hooks.addHook(hook, [&counter](pod::payloads::windowMouseMoved&) { ++counter.moved; });
			zy::hooks.addHook(hook, [&counter] { ++counter.bare; });
			return counter;
		}

		static std::string expanded(const std::string& hook, const zy::Entity& entity) { return entity.formatHookName(hook); }

	private:
		// These initializers run at construction, before SetUp overwrites the settings, and so
		// hold the values to restore.
		std::uint32_t width = ext::vulkan::settings::width, height = ext::vulkan::settings::height;
		std::deque<Counter> counters;
	};
}
