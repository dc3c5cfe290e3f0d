// What a document says about how a render mode draws: a render mode's metadata, as a behavior or
// a scene hands it over.
//
// Input: a JSON document. Its "descriptor" member overrides a graphic descriptor, its "shaders"
// member chooses the blit shaders and its "postProcess" member names the post-process shader;
// every string found anywhere in it is also read as an alias name.
// Seed tests: GraphicDescriptor|RenderTargetMode|PipelineLayout
// Max length: 65536
#include "support/fuzz.h"

#include <string>

#include <zy/ext/json/value.h>
#include <zy/ext/vulkan/graphic_descriptor.h>
#include <zy/ext/vulkan/pipeline.h>
#include <zy/ext/vulkan/rendermodes/rendertarget.h>

namespace {
	void readStrings(const nlohmann::json& value, std::size_t& total) {
		if (value.is_string()) {
			const auto parsed = ext::vulkan::pipeline::parseAliasName(value.get_ref<const std::string&>());
			total += parsed.name.size() + (parsed.index ? static_cast<std::size_t>(*parsed.index % 7) : 0);
		} else if (value.is_structured()) {
			for (const auto& element : value) readStrings(element, total);
		}
	}
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
	ext::json::Value json = nlohmann::json::parse(zy::fuzz::text(data, size), nullptr, false);
	if (json.is_discarded()) return 0;
	std::size_t total = 0;
	readStrings(json, total);

	ext::vulkan::GraphicDescriptor descriptor;
	if (json.is_object()) descriptor.parse(json["descriptor"]);
	total += descriptor.hash() & 1;

	const auto shaders = ext::vulkan::rendertargetmode::blitShaders(json.is_object() ? json["shaders"] : json);
	for (const auto& shader : shaders.shaders) total += shader.filename.size() + shader.pipeline.size() + shader.stage;
	total += ext::vulkan::rendertargetmode::defaultFragmentShader(json, true).size();
	return total == static_cast<std::size_t>(-1);
}
