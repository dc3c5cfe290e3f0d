#pragma once
// Records the hooks a window delivers, in order, in place of the engine's hook registry.

#include <string>

#include <gtest/gtest.h>
#include <vector>

#include <zy/platform/universal/window.h>
#include <zy/utils/userdata/pointered.h>

namespace test {
	class WindowRecorder {
	public:
		struct Delivered {
			std::string hook;
			zy::PointeredUserdata payload;  // a copy of what was sent
		};

		std::vector<Delivered> delivered;

		WindowRecorder() {
			previous = spec::uni::Window::sink;
			spec::uni::Window::sink = [this](const std::string& hook, const zy::PointeredUserdata& payload) {
				delivered.push_back({hook, payload});
				if (onDelivery) onDelivery(hook);
			};
		}
		~WindowRecorder() { spec::uni::Window::sink = previous; }

		std::function<void(const std::string&)> onDelivery;

		// The hook names delivered, without the "window:Event" sent before each.
		std::vector<std::string> hooks() const {
			std::vector<std::string> names;
			for (const auto& d : delivered)
				if (d.hook != "window:Event") names.push_back(d.hook);
			return names;
		}

		template <typename T> std::vector<T> payloads(const std::string& hook) const {
			std::vector<T> result;
			for (const auto& d : delivered)
				if (d.hook == hook) result.push_back(as<T>(d.payload));
			return result;
		}

		// A delivered box read as the record it must hold (its type key checked).
		template <typename T> static T as(const zy::PointeredUserdata& box) {
			EXPECT_TRUE(zy::pointeredUserdata::fits<T>(box.data())) << "payload is not a " << zy::typeName<T>();
			return zy::pointeredUserdata::get<T>(box.data());
		}

		std::vector<std::string> take() {
			auto names = hooks();
			delivered.clear();
			return names;
		}

	private:
		spec::uni::Window::Sink previous;
	};
}
