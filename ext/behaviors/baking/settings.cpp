// The bake's settings from its document, and what refuses a bake before anything is made: a
// lightmap of no size or past the device, and an output that would leave the graph's folder.
#include "behavior.h"

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include <ext/main/main.h>
#include <zy/utils/io/path.h>

// Nested, so that names of the same unity batch's other files never meet these.
namespace ext::baking {
namespace {
	using Value = ext::json::Value;

	const Value& bakingMember(const Value& object, const char* key) { return object.is_object() ? object[key] : ext::json::detail::null(); }

	// Numbers as the document holds them: floats truncated, negatives wrapped as unsigned 64-bit
	// values (which the size checks then refuse).
	std::uint64_t unsignedOf(const Value& value) {
		if (value.is_number_unsigned()) return value.get<std::uint64_t>();
		if (value.is_number_integer()) return static_cast<std::uint64_t>(value.get<std::int64_t>());
		const double number = value.get<double>();
		if (!std::isfinite(number) || number >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
		if (number <= -9223372036854775808.0) return static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::min());
		return number < 0 ? static_cast<std::uint64_t>(static_cast<std::int64_t>(number)) : static_cast<std::uint64_t>(number);
	}

	std::uint32_t texelsOf(const Value& value) {
		const std::uint64_t wide = unsignedOf(value);
		return wide > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max() : static_cast<std::uint32_t>(wide);
	}

	bool truthy(const Value& value) {
		if (value.is_null()) return false;
		if (value.is_boolean()) return value.get<bool>();
		if (value.is_number()) return unsignedOf(value) != 0;
		if (value.is_string()) return !value.get_ref<const std::string&>().empty();
		return !value.empty();
	}
}
}

void ext::baking::readSettings(Metadata& metadata, const ext::json::Value& baking) {
	const auto& trigger = bakingMember(baking, "trigger");
	if (const auto& mode = bakingMember(trigger, "mode"); mode.is_string()) metadata.trigger.mode = mode.get<std::string>();
	if (const auto& value = bakingMember(trigger, "value"); value.is_string()) metadata.trigger.value = value.get<std::string>();
	if (const auto& quits = bakingMember(trigger, "quits"); quits.is_boolean()) metadata.trigger.quits = quits.get<bool>();
	if (const auto& resolution = bakingMember(baking, "resolution"); resolution.is_number())
		metadata.resolution.x = metadata.resolution.y = texelsOf(resolution);
	if (const auto& shadows = bakingMember(baking, "shadows"); shadows.is_number()) metadata.shadows = unsignedOf(shadows);
	if (const auto& layers = bakingMember(baking, "layers"); layers.is_number()) metadata.layers = unsignedOf(layers);
	if (metadata.layers == 0) metadata.layers = 1;
	metadata.cull = truthy(bakingMember(baking, "cull"));
}

std::string ext::baking::sizeRefusal(const Metadata& metadata, std::uint32_t largest) {
	const auto& r = metadata.resolution;
	if (r.x == 0 || r.y == 0) return "\"baking\".\"resolution\" gives no lightmap size (a number of texels a side is needed)";
	if (r.x > largest || r.y > largest) return fmt::format("a lightmap of {} x {} texels is past the device's {} a side", r.x, r.y, largest);
	if (metadata.layers > largest) return fmt::format("{} lightmap layers are past the device's {}", metadata.layers, largest);
	return {};
}

std::string ext::baking::outputPattern(const std::string& output, const std::string& root, std::string& refusal) {
	refusal.clear();
	const std::string data = zy::io::dataRoot();
	if (root.empty() || zy::io::isRemote(root) || !zy::io::within(root, data) || !zy::io::confined(root)) {
		refusal = fmt::format("the graph's folder \"{}\" is not inside the data root {}", root, data);
		return {};
	}
	// A downloaded graph sits in the download cache: nothing of it may be written there.
	if (zy::io::within(root, data + "/cache/http/")) {
		refusal = fmt::format("the graph in \"{}\" was downloaded; only a graph of the data root's own is baked", root);
		return {};
	}
	const std::string pattern = output.empty() ? Metadata{}.output : output;
	const std::string resolved = zy::io::resolveURI(pattern, root);
	// A name the system cannot take is no place outside the folder: its own reason is given.
	std::string why;
	if (resolved.empty() && zy::io::confinement(zy::io::sanitize(pattern, root), &why) == zy::io::Confinement::unknown) {
		refusal = fmt::format("the output \"{}\" cannot be written: {}", pattern, why);
		return {};
	}
	if (resolved.empty() || !zy::io::within(resolved, root) || !zy::io::within(zy::io::directory(resolved), root)) {
		refusal = fmt::format("the output \"{}\" leads outside the graph's folder {}", pattern, root);
		return {};
	}
	return resolved;
}
