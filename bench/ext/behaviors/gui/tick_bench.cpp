// One frame's tick of 200 GUI text elements of 40 glyphs each, on the device (lavapipe under an
// X display): the element and text behaviors' ticks (transform flattened, scaling, both uniform
// blocks built and written into their mapped buffers, the box walked over every vertex) beside a
// hand loop doing the same products, the same min/max over the same vertices and copies into one
// mapped buffer. Also a warm rebuild of a 1,000-character text: its glyphs cached, the layout,
// atlas, mesh and the mesh's upload made anew.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <ext/behaviors/gui/behavior.h>
#include <ext/behaviors/gui/block.h>
#include <ext/behaviors/gui/manager/behavior.h>
#include <ext/behaviors/gui/text/behavior.h>
#include <ext/behaviors/gui/text/block.h>
#include <zy/engine/object/instantiator.h>
#include <zy/engine/scene/scene.h>
#include <zy/ext/vulkan/buffer.h>
#include <zy/ext/vulkan/graphic.h>
#include <zy/utils/io/path.h>
#include <zy/utils/math/quaternion.h>
#include <zy/utils/math/transform.h>
#include <zy/utils/mesh/mesh.h>

#include "support/gpu.h"

namespace {
	namespace vk = ext::vulkan;
	constexpr int elements = 200;
	constexpr int glyphsEach = 40;

	// The sample data root (its shaders and font), a scene with a GUI manager whose mode is set up,
	// and the elements, each a text of its own.
	struct Gui {
		zy::Entity* scene = nullptr;
		std::vector<zy::Entity*> texts;

		bool up() {
			if (scene) return true;
			zy::io::root = std::string(ZY_BENCH_SOURCE_DIR) + "/data/";
			if (!bench::renderer()) return false;
			scene = &zy::scene::loadScene("Bench", zy::Serializer(ext::json::Value::parse(R"({"name": "Bench"})")));
			zy::Entity& manager = scene->loadChild(zy::Serializer(std::string(R"({"name": "Gui Manager", "behaviors": ["GuiManagerBehavior"]})")), true);
			ext::GuiManagerBehavior::tick(manager);
			vk::tick();
			const std::string line = "The quick brown fox jumps over a lazy dog";
			for (int i = 0; i < elements; ++i) {
				const std::string document = R"({"type": "Gui", "name": "Text", "transform": {"position": [-0.9, )" + std::to_string(-0.9 + 0.009 * i) +
					R"(, 0], "scale": [0.5, 0.5, 1]}, "metadata": {"font": "DejaVuSans.ttf", "string": ")" + line.substr(0, glyphsEach - 1) +
					std::string(1, static_cast<char>('A' + i % 26)) + R"("}})";
				texts.push_back(&manager.loadChild(zy::Serializer(document), true));
			}
			vk::tick();
			return true;
		}
	};
	Gui gui;

	void guiTick(benchmark::State& state) {
		if (!gui.up()) return state.SkipWithError("no X display");
		for (auto _ : state) {
			for (zy::Entity* text : gui.texts) {
				ext::GuiBehavior::tick(*text);
				ext::GuiGlyphBehavior::tick(*text);
			}
			benchmark::ClobberMemory();
		}
		state.SetItemsProcessed(state.iterations() * elements);
	}

	// The same work by hand: what each element's tick reads, kept in plain arrays.
	void handLoop(benchmark::State& state) {
		if (!gui.up()) return state.SkipWithError("no X display");
		struct Element {
			pod::Transform<float> transform;
			pod::Vector4f uv, color;
			float depth;
			ext::GuiGlyphBehavior::Metadata glyph;
			std::vector<float> positions;
			std::size_t stride;
			pod::Vector4f box;
		};
		std::vector<Element> copies;
		for (zy::Entity* text : gui.texts) {
			const auto& mesh = text->getComponent<zy::Mesh>();
			const auto records = mesh.interleave();
			const auto& bytes = records.buffers.at(0);
			Element element{text->getComponent<pod::Transform<float>>(), text->getComponent<ext::GuiBehavior::Metadata>().uv,
				text->getComponent<ext::GuiBehavior::Metadata>().color, 1, text->getComponent<ext::GuiGlyphBehavior::Metadata>(),
				std::vector<float>(bytes.size() / sizeof(float)), records.vertex.size / sizeof(float), {}};
			std::memcpy(element.positions.data(), bytes.data(), bytes.size());
			copies.push_back(std::move(element));
		}
		constexpr std::size_t blocks = sizeof(ext::gui::ElementBlock) + sizeof(ext::gui::text::GlyphBlock);
		vk::Buffer buffer;
		buffer.initialize(nullptr, blocks * elements, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, false);
		auto* mapped = static_cast<std::uint8_t*>(buffer.map());

		for (auto _ : state) {
			std::uint8_t* out = mapped;
			for (auto& element : copies) {
				const auto flat = zy::transform::flatten(element.transform);
				auto matrix = zy::quaternion::matrix(flat.orientation);
				for (unsigned char column = 0; column < 3; ++column)
					for (unsigned char row = 0; row < 3; ++row) matrix[column * 4 + row] *= flat.scale[row];
				matrix[12] = flat.position.x, matrix[13] = flat.position.y, matrix[14] = flat.position.z;
				matrix = zy::matrix::multiply(matrix, flat.model);
				ext::gui::ElementBlock block;
				for (auto& each : block.matrices) each = matrix;
				block.uv = element.uv;
				block.color = element.color;
				block.depth = element.depth;
				std::memcpy(out, &block, sizeof(block));
				ext::gui::text::GlyphBlock glyph;
				glyph.stroke = element.glyph.stroke;
				glyph.range = element.glyph.range;
				glyph.spread = static_cast<std::int32_t>(element.glyph.spread);
				glyph.weight = element.glyph.weight;
				glyph.scale = element.glyph.scale;
				std::memcpy(out + sizeof(block), &glyph, sizeof(glyph));
				out += blocks;

				pod::Vector4f box{3.4e38f, 3.4e38f, -3.4e38f, -3.4e38f};
				for (std::size_t at = 0; at + 1 < element.positions.size(); at += element.stride) {
					const float x = matrix[0] * element.positions[at] + matrix[4] * element.positions[at + 1] + matrix[12];
					const float y = matrix[1] * element.positions[at] + matrix[5] * element.positions[at + 1] + matrix[13];
					box = {std::min(box.x, x), std::min(box.y, y), std::max(box.z, x), std::max(box.w, y)};
				}
				element.box = box;
			}
			benchmark::ClobberMemory();
		}
		buffer.destroy(false);
		state.SetItemsProcessed(state.iterations() * elements);
	}

	// A text of 1,000 characters rebuilt with every glyph already cached.
	void warmRebuild(benchmark::State& state) {
		if (!gui.up()) return state.SkipWithError("no X display");
		std::string thousand;
		while (thousand.size() < 1000) thousand += "Pack my box with five dozen liquor jugs. ";
		thousand.resize(1000);
		ext::json::Value request = ext::json::Value::object();
		request["string"] = thousand;
		zy::Entity& text = *gui.texts.front();
		text.callHook("gui:UpdateText.%UID%", request);
		for (auto _ : state) text.callHook("gui:UpdateText.%UID%", request);
		state.SetItemsProcessed(state.iterations() * 1000);
		state.counters["vertices"] = static_cast<double>(text.getComponent<zy::Mesh>().vertex.count);
	}
}

BENCHMARK(guiTick)->Name("GuiTick/engine")->Unit(benchmark::kMicrosecond);
BENCHMARK(handLoop)->Name("GuiTick/hand loop")->Unit(benchmark::kMicrosecond);
BENCHMARK(warmRebuild)->Name("GuiTextRebuild/1000 characters warm")->Unit(benchmark::kMillisecond);
