// The voxel settings record and its document form. A value is taken only when its JSON kind fits
// the field; anything else leaves the field as it was.
#include "behavior.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include <ext/main/main.h>
#include <zy/engine/object/entity.h>
#include <zy/utils/math/numeric.h>
#include <zy/utils/math/vector/json.h>

namespace {
	using Value = ext::json::Value;

	// Gives null for anything that is not an object, so lookups can be chained: if the
	// configuration has no "engine" object, the steps to "scenes" and "vxgi" end at null too,
	// which the readers below ignore.
	const Value& voxelMember(const Value& object, const char* key) { return object.is_object() ? object[key] : ext::json::detail::null(); }

	// Values past the field's range saturate: a negative size is no grid and 2^32 + 8 is not 8.
	template <typename T>
	void readUnsigned(const Value& value, T& field) {
		if (value.is_number()) field = value.as<T>();
	}
	// A number past a float's range becomes an infinity of its sign (a plain conversion is
	// undefined there), which the grid check refuses.
	float toFloat(const Value& value) {
		const double number = value.get<double>();
		constexpr float infinity = std::numeric_limits<float>::infinity();
		// Compared as a double, before narrowing: 1e39 lies past the largest float, about 3.4e38,
		// and becomes infinity. A NaN fails the comparison and reaches the cast.
		if (std::fabs(number) > double(std::numeric_limits<float>::max())) return number > 0 ? infinity : -infinity;
		return static_cast<float>(number);
	}
	void readFloat(const Value& value, float& field) {
		if (value.is_number()) field = toFloat(value);
	}
	// One number sets all three components.
	void readSize(const Value& value, pod::Vector<std::uint32_t, 3>& field) {
		std::uint32_t all = 0;
		if (!value.is_number()) return;
		readUnsigned(value, all);
		field = {all, all, all};
	}
	void readExtent(const Value& value, pod::Vector<float, 3>& field) {
		if (!value.is_array()) return;
		// A short array sets only its leading axes: [-8, -4] changes x and y and keeps z.
		for (std::size_t i = 0; i < 3 && i < value.size(); ++i)
			if (value[i].is_number()) field[static_cast<unsigned char>(i)] = toFloat(value[i]);
	}
}

// Merges the configuration into the document first, then reads the fields from the result. The
// defaults stay in the document, so afterwards the scene's own choices cannot be told from them;
// initialize therefore looks at the scene's "cascades" before calling this.
void ext::VoxelizerSceneBehavior::Metadata::deserialize(zy::Entity&, zy::Serializer& document) {
	Value& doc = document;
	if (doc.is_object() || doc.is_null()) {
		Value& vxgi = doc["vxgi"];
		const Value& defaults = voxelMember(voxelMember(voxelMember(static_cast<const Value&>(ext::config), "engine"), "scenes"), "vxgi");
		// Only the top-level keys are merged: a scene whose "extents" holds just "min" gets no
		// "max" from the configuration. A "vxgi" of another kind, such as a string, is left alone,
		// and every field then keeps its value.
		if (defaults.is_object() && (vxgi.is_object() || vxgi.is_null()))
			for (auto it = defaults.begin(); it != defaults.end(); ++it) {
				// Indexing adds a missing key as null, so an absent member and an explicit null
				// both take the default.
				auto& member = vxgi[it.key()];
				if (member.is_null()) member = static_cast<const Value&>(it.value());
			}
	}
	const Value& vxgi = voxelMember(doc, "vxgi");
	readSize(voxelMember(vxgi, "size"), size);
	readSize(voxelMember(vxgi, "dispatch"), dispatch);
	readUnsigned(voxelMember(vxgi, "cascades"), cascades);
	readFloat(voxelMember(vxgi, "cascadePower"), cascadePower);
	readFloat(voxelMember(vxgi, "granularity"), granularity);
	readFloat(voxelMember(vxgi, "voxelizeScale"), voxelizeScale);
	readFloat(voxelMember(vxgi, "occlusionFalloff"), occlusionFalloff);
	readFloat(voxelMember(vxgi, "traceStartOffsetFactor"), traceStartOffsetFactor);
	readUnsigned(voxelMember(vxgi, "shadows"), shadows);
	readFloat(voxelMember(vxgi, "limiter"), limiter);
	if (const auto& value = voxelMember(vxgi, "filtering"); value.is_string()) filtering = value.get<std::string>();
	const auto& extent = voxelMember(vxgi, "extents");
	readExtent(voxelMember(extent, "min"), extents.min);
	readExtent(voxelMember(extent, "max"), extents.max);
}

void ext::VoxelizerSceneBehavior::Metadata::serialize(zy::Entity&, zy::Serializer& document) {
	Value& doc = document;
	// A document or "vxgi" of another kind is left as it is, not overwritten.
	if (!doc.is_object() && !doc.is_null()) return;
	Value& vxgi = doc["vxgi"];
	if (!vxgi.is_object() && !vxgi.is_null()) return;
	// One component stands for all three, since readSize sets them equal: 64 is read as 64 x 64 x
	// 64 and written back as 64.
	vxgi["size"] = size.x;
	vxgi["limiter"] = limiter;
	vxgi["dispatch"] = dispatch.x;
	vxgi["cascades"] = cascades;
	vxgi["cascadePower"] = cascadePower;
	vxgi["granularity"] = granularity;
	vxgi["voxelizeScale"] = voxelizeScale;
	vxgi["occlusionFalloff"] = occlusionFalloff;
	vxgi["traceStartOffsetFactor"] = traceStartOffsetFactor;
	vxgi["shadows"] = shadows;
	vxgi["filtering"] = filtering;
	vxgi["extents"]["min"] = Value::array({extents.min.x, extents.min.y, extents.min.z});
	vxgi["extents"]["max"] = Value::array({extents.max.x, extents.max.y, extents.max.z});
}
