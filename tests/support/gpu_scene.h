#pragma once
// GPU tests of whole scenes: the renderer on lavapipe with only the deferred mode, the shaders of
// the source tree's data root copied into the test's own, a scene loaded and ticked, generated
// models started under entities of it, frames and screenshots. Every renderer setting and the
// configuration a test changes are put back in TearDown.
//
//     class GpuThing : public test::GpuSceneFixture {};
//     TEST_F(GpuThing, Draws) { useDeferredOnly(64); start(); scene = &zy::scene::loadScene(...); ... }

#include <cstdint>
#include <memory>
#include <string>

#include <zy/engine/graph/graph.h>
#include <zy/engine/object/entity.h>
#include <zy/ext/json/json.h>
#include <zy/utils/image/image.h>

#include "../engine/ext/gltf/model.h"
#include "support/gpu.h"

namespace test {
	class GpuSceneFixture : public GpuFixture {
	protected:
		GpuSceneFixture();
		~GpuSceneFixture() override;

		// Copies the shaders and sets the scene limits below into the configuration.
		void SetUp() override;
		// Closes the scene still open and restores what SetUp and the test changed.
		void TearDown() override;

		// Only the deferred mode, in a square window `size` pixels wide; culling when asked.
		void useDeferredOnly(std::uint32_t size, bool culling = false);

		// The model written under models/, read, processed and started under a new entity of the
		// scene named `holderName`, as the graph behavior takes a loaded graph (a graph without a
		// root entity when the model gives none).
		struct Loaded {
			zy::Entity* holder = nullptr;
			pod::Graph* graph = nullptr;
		};
		Loaded loadModel(const gltftest::Model& model, const std::string& stem, const std::string& holderName,
			const ext::json::Value& metadata = ext::json::Value::object());

		// Ticks the scene and the renderer and draws, `count` times, then waits for the device.
		void frames(int count);
		// The window's last frame; kept as $ZY_KEEP_SCREENSHOT<name>.png when that is set.
		zy::Image screenshot(const std::string& name = "");

		// Destroys the scene, the graph storage and the renderer. Suites that keep more pointers
		// into the scene clear them in their own override.
		virtual void closeScene();

		zy::Entity* scene = nullptr;
		// engine.scenes.textures.max while the test runs.
		ext::json::Value textureLimits = ext::json::Value::parse(R"({"2D": 8, "cube": 2, "3D": 1})");

	private:
		struct Saved;
		std::unique_ptr<Saved> saved;
	};
}
