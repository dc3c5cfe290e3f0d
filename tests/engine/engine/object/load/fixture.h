#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <zy/engine/asset/asset.h>
#include <zy/engine/object/entity.h>
#include <zy/engine/object/instantiator.h>
#include <zy/engine/scene/scene.h>
#include <zy/utils/io/path.h>
#include <zy/utils/time/frame_clock.h>

#include "../../../../support/fuzz_seeds.h"
#include "../../../../support/log_capture.h"
#include "../../../../support/temporary_folder.h"

namespace zy::test {
	// A data root of small documents, a scene to load them under, and views of what an entity queued.
	class DocumentFixture : public ::testing::Test {
	protected:
		using Metadata = zy::ObjectBehavior::Metadata;

		void SetUp() override {
			zy::hooks.removeHooks();
			zy::scene::scenes.clear();
			zy::Entity::deferLazyCalls = true;
			zy::time::current = 10.0;
			zy::io::root = folder.path() + "/";
		}
		void TearDown() override {
			zy::scene::destroy();
			zy::instantiator::collect();
			zy::hooks.removeHooks();
			zy::io::root = "./data/";
		}

		// Writes the file, making its folders; the full path. Every document is a seed of the
		// entity-document fuzz harness.
		std::string put(const std::string& name, const std::string& text) {
			zy::test::fuzzSeed("entities", text);
			std::filesystem::create_directories(std::filesystem::path(folder.file(name)).parent_path());
			return folder.put(name, text);
		}

		zy::Entity& scene() {
			if (zy::scene::scenes.empty()) zy::scene::loadScene("Test", zy::Serializer(ext::json::Value{{"name", "Test"}}));
			return zy::scene::getCurrentScene();
		}

		// The document at that name, loaded as a child of the scene (not initialized).
		zy::Entity& child(const std::string& name, bool initialize = false) { return scene().loadChild(folder.file(name), initialize); }

		static Metadata& metadata(zy::Entity& entity) { return entity.getComponent<Metadata>(); }
		static const ext::json::Value& stored(zy::Entity& entity) { return std::as_const(entity.getComponent<zy::Serializer>()); }

		static std::vector<std::string> queued(zy::Entity& entity) {
			std::vector<std::string> names;
			for (const auto& entry : metadata(entity).queue) names.push_back(entry.name);
			return names;
		}
		// The asset requests queued under that name, in order.
		static std::vector<zy::asset::Payload> requests(zy::Entity& entity, const std::string& name) {
			std::vector<zy::asset::Payload> out;
			for (const auto& entry : metadata(entity).queue)
				if (entry.name == name) out.push_back(zy::pointeredUserdata::get<zy::asset::Payload>(entry.userdata.data()));
			return out;
		}
		static std::vector<std::string> filenames(const std::vector<zy::asset::Payload>& payloads) {
			std::vector<std::string> out;
			for (const auto& payload : payloads) out.push_back(zy::io::filename(payload.filename));
			return out;
		}

		static bool logged(const ::test::LogCapture& log, const std::string& level, const std::string& part) {
			for (const auto& line : log.lines())
				if (line.find("[" + level + "]") != std::string::npos && line.find(part) != std::string::npos) return true;
			return false;
		}

		zy::test::TemporaryFolder folder;
	};
}
