#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include <zy/ext/json/value.h>
#include <zy/ext/vulkan/buffer.h>
#include <zy/ext/vulkan/texture.h>
#include <zy/utils/math/vector.h>
#include <zy/utils/time/timer.h>

namespace zy {
	class Entity;
	class Serializer;
}

namespace ext {
	// Bakes the light of a scene graph's instances into lightmaps: one instance a frame is drawn in
	// its lightmap coordinates through the offscreen mode "B:<uid>", whose "baking" pipeline stores
	// the lit texels into the instance's layer of a 3-D image; once all are drawn each layer is
	// written as an image file beside the graph. Bound by graph processing to the root entity of a
	// graph whose metadata asks for a bake. While it bakes every light casts its shadow; the scene's
	// limits come back afterwards, and by default the engine is asked to quit: a one-shot job.
	struct BakingBehavior {
		struct Traits {
			static constexpr bool ticks = true;
			static constexpr bool renders = false;
			static constexpr bool multithread = false;
		};

		struct Metadata {
			// Lightmap width and height in texels; 0 until the document gives them.
			pod::Vector<std::uint32_t, 2> resolution{0, 0};
			// "%i" stands for the layer; resolved against the graph's folder when read.
			std::string output = "./lightmap.%i.png";
			std::string renderModeName = "Baker";
			ext::vulkan::Texture3D lightmap;
			ext::vulkan::Buffer uniformBuffer;
			// The block the baking shader reads: the shadow limit, the instance drawn this frame,
			// where the 2-D shadow maps begin in its texture array and the frame's light records.
			struct {
				std::uint32_t shadows = 0;
				std::uint32_t instanceID = 0;
				std::uint32_t shadowSlot2D = 0;
				std::uint32_t lights = 0;
			} uniforms;
			// The light and shadow limit while baking.
			std::uint64_t shadows = 1024;
			std::uint64_t layers = 1;
			// The scene's maxLights, maxShadows (sign-extended) and shadowUpdates before the bake.
			std::array<std::uint64_t, 3> saved{0, 0, 0};
			struct {
				// "rendered" or "key"; any other never writes.
				std::string mode = "rendered";
				std::string value;
				bool quits = true;
			} trigger;
			bool prepared = false;
			bool done = false;
			// Read and kept; the bake draws both faces whatever it says.
			bool cull = false;

			// This bake's own progress: every instance drawn, how many there are, and the trigger's
			// first test and timer.
			bool accumulated = false;
			std::uint64_t totalIDs = 0;
			bool first = true;
			bool timed = false;
			zy::Timer<long long> timer;
			// The scene's limits are raised and still owed back.
			bool limitsRaised = false;

			// The settings are read once, by the set-up after initialize; the document is not written.
			void serialize(zy::Entity&, zy::Serializer&) {}
			void deserialize(zy::Entity&, zy::Serializer&) {}
		};

		static void initialize(zy::Entity& entity);
		static void tick(zy::Entity& entity);
		static void render(zy::Entity&) {}
		// Releases the lightmap and the uniform buffer; gives back limits a bake still held.
		static void destroy(zy::Entity& entity);
	};

	namespace baking {
		using Metadata = BakingBehavior::Metadata;

		// The document's "baking" object into the settings: texts, booleans and numbers only where
		// the key holds that kind; "layers" 0 becomes 1.
		void readSettings(Metadata& metadata, const ext::json::Value& baking);

		// Why no lightmap of this size and depth can be made: a missing or zero resolution, one
		// past `largest` texels a side, or more layers than that. Empty when it can.
		std::string sizeRefusal(const Metadata& metadata, std::uint32_t largest);

		// The file pattern the layers are written to: "output" (the default when it is no text or
		// empty) resolved against `root`, which must be a folder inside the data root that is not
		// the download cache's; the result must lie inside `root`. Empty, with the reason in
		// `refusal`, otherwise.
		std::string outputPattern(const std::string& output, const std::string& root, std::string& refusal);

		// The set-up that initialize queues: reads the settings, refuses what cannot be baked,
		// makes the lightmap and binds the bake to the graphs' baking shaders.
		void setUp(zy::Entity& entity);

		// One tick of the bake, the pressed-key query given (the window's in the behavior's tick).
		void tick(zy::Entity& entity, const std::function<bool(const std::string&)>& keyPressed);
	}
}
