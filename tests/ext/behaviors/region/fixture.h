#pragma once

#include <set>
#include <string>
#include <tuple>

#include <ext/behaviors/region/behavior.h>
#include <ext/behaviors/region/chunk/behavior.h>
#include <zy/engine/object/instantiator.h>

#include "engine/engine/object/load/fixture.h"

namespace test {
	// A "Player" (the scene's controller) and a region under a test scene; the chunk document
	// "/region-chunk.json" is an entity with the chunk behavior and no image unless a test
	// writes another one.
	class RegionFixture : public zy::test::DocumentFixture {
	protected:
		using CellKey = std::tuple<int, int, int>;

		void SetUp() override {
			zy::test::DocumentFixture::SetUp();
			put("entities/region-chunk.json", R"({"name": "Chunk", "behaviors": ["RegionChunkBehavior"]})");
		}

		zy::Entity& controller(const pod::Vector3f& position = {0, 1.7f, 0}) {
			zy::Entity& made = scene().loadChild(zy::Serializer(ext::json::Value{{"name", "Player"}}), true);
			made.getComponent<pod::Transform<float>>().position = position;
			return made;
		}
		// The region places by the controller as the frame began: the move is seen from the next frame.
		static void moveTo(zy::Entity& controller, const pod::Vector3f& position) {
			controller.getComponent<pod::Transform<float>>().position = position;
			zy::time::frame.fetch_add(1);
		}

		// A region whose document's "region" is `settings`.
		zy::Entity& region(const std::string& settings = "{}") {
			ext::json::Value document = ext::json::Value::parse(R"({"name": "Region", "behaviors": ["RegionBehavior"]})");
			document["metadata"]["region"] = ext::json::Value::parse(settings);
			return scene().loadChild(zy::Serializer(document), true);
		}
		static ext::RegionBehavior::Metadata& settings(zy::Entity& region) { return region.getComponent<ext::RegionBehavior::Metadata>(); }

		// The cells of the region's live chunks.
		static std::set<CellKey> cells(zy::Entity& region) {
			std::set<CellKey> out;
			for (const auto& [cell, uid] : settings(region).chunks)
				if (zy::instantiator::find(uid)) out.insert({cell.x, cell.y, cell.z});
			return out;
		}

		// Sets the frame clock and ticks the region.
		static void tickAt(zy::Entity& region, double seconds) {
			zy::time::current = seconds;
			ext::RegionBehavior::tick(region);
		}

		static std::size_t count(const ::test::LogCapture& log, const std::string& prefix) {
			std::size_t found = 0;
			for (const auto& message : log.messages()) found += message.starts_with(prefix);
			return found;
		}
	};
}
