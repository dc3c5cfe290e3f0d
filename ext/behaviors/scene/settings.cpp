// The scene's settings record and its document form. A value is taken only when its JSON kind
// fits the field; anything else leaves the field as it was, silently.
#include "settings.h"

#include <initializer_list>
#include <utility>

#include <ext/main/configuration.h>
#include <ext/main/main.h>
#include <zy/engine/object/entity.h>
#include <zy/ext/oal/settings.h>
#include <zy/ext/vulkan/rendermodes/deferred.h>
#include <zy/ext/vulkan/rendermodes/scene_arrays.h>
#include <zy/ext/vulkan/vulkan.h>
#include <zy/utils/math/numeric.h>
#include <zy/utils/math/vector/json.h>
#include <zy/utils/time/frame_clock.h>

namespace {
	using Value = ext::json::Value;

	// The value under the path, read without adding members anywhere: null where it is missing.
	const Value& settingAt(const Value& root, std::initializer_list<const char*> path) {
		// Each step checks for an object first, so a path that breaks off early, or runs into a
		// number or string, ends in the shared null. The readSetting overloads then see a kind
		// that fits none of them and keep the field.
		const Value* value = &root;
		for (const char* key : path) {
			if (!value->is_object()) return ext::json::detail::null();
			value = &(*value)[key];
		}
		return *value;
	}

	// Numbers past the field's range saturate at it, floating numbers are truncated.
	void readSetting(const Value& value, std::uint32_t& field) {
		if (value.is_number()) field = value.as<std::uint32_t>();
	}
	void readSetting(const Value& value, std::int32_t& field) {
		if (value.is_number()) field = value.as<std::int32_t>();
	}
	void readSetting(const Value& value, float& field) {
		if (value.is_number()) field = value.get<float>();
	}
	void readSetting(const Value& value, bool& field) {
		if (value.is_boolean()) field = value.get<bool>();
	}
	void readSetting(const Value& value, std::string& field) {
		if (value.is_string()) field = value.get<std::string>();
	}
	template <typename T, std::size_t N>
	void readSetting(const Value& value, pod::Vector<T, N>& field) {
		// The component count comes from the field's type, so one overload serves colours, ranges
		// and the shader parameters.
		zy::vector::decode(value, field);
	}

	// Copies of the members of `defaults` that `target` lacks or holds as null. A target of
	// another kind than an object (or null, which becomes one) is left alone.
	void mergeMissing(Value& target, const Value& defaults) {
		if (!defaults.is_object() || !(target.is_object() || target.is_null())) return;
		for (auto it = defaults.begin(); it != defaults.end(); ++it) {
			// Indexing adds the member as null when it is missing, and the next line then fills
			// it. A value that is present stays whatever it is, so false or 0 in the scene wins
			// over the default.
			auto& member = target[it.key()];
			if (member.is_null()) member = static_cast<const Value&>(it.value());
		}
	}

	// The member of an object or null document, else nothing.
	Value* mutableMember(Value& document, const char* key) {
		// Indexing can add the member as null, so callers get a pointer to something they may turn
		// into an object, and must check its kind before writing members into it.
		if (!document.is_object() && !document.is_null()) return nullptr;
		return &document[key];
	}

	// Finds the shader parameter that follows the clock and writes the current time into it. With
	// [0, "time", 0, 0] timeParameter becomes 1 and shaderParameters[1] gets the time. When no
	// entry says "time", the slot found earlier is kept and still refreshed.
	void setTimeSlot(ext::ExtSceneBehavior::Metadata& metadata, const Value& parameters) {
		if (parameters.is_array())
			for (std::size_t i = 0; i < parameters.size(); ++i)
				if (parameters[i].is_string() && parameters[i].get<std::string>() == "time") metadata.timeParameter = static_cast<std::int8_t>(i);
		// The shader values have four components; a negative slot means none, and one past 3 must
		// not be used as an index.
		if (metadata.timeParameter >= 0 && metadata.timeParameter <= 3)
			metadata.shaderParameters[static_cast<std::size_t>(metadata.timeParameter)] = static_cast<float>(zy::time::current.load());
	}
}

void ext::scenebehavior::applyTimeSlot(ExtSceneBehavior::Metadata& metadata, const zy::Serializer& document) {
	setTimeSlot(metadata, settingAt(document, {"system", "renderer", "shader", "parameters"}));
}

// Loads the record in three steps whose order matters: the configuration's light defaults are
// merged into the document, the fields are read from the merged document, and the time slot and
// render scale are set last. Because the merge edits the document itself, the defaults become part
// of the scene's own data.
void ext::ExtSceneBehavior::Metadata::deserialize(zy::Entity& entity, zy::Serializer& document) {
	const Value& config = ext::config;
	const Value& lights = settingAt(config, {"engine", "scenes", "lights"});
	// The document's "light" is touched only if the configuration has light defaults to give;
	// otherwise no empty member is added.
	Value* light = lights.is_object() && !lights.empty() ? mutableMember(document, "light") : nullptr;
	if (light && (light->is_object() || light->is_null())) {
		// This first merge copies groups the scene lacks entirely; the loop below then completes
		// groups it has in part. A scene with only bloom size 2 keeps the 2 and gains the
		// configured threshold and smoothness.
		mergeMissing(*light, lights);
		// One level down only: deeper objects the scene has are kept whole.
		for (const char* group : {"bloom", "shadows", "fog"})
			if (const Value& defaults = settingAt(lights, {group}); defaults.is_object()) mergeMissing((*light)[group], defaults);
	}

	// As the scene shaders are built for them: bounded where they are read.
	const auto arrays = ext::vulkan::rendermode::sceneArrays();
	maxTextures2D = arrays.textures;
	maxTexturesCube = arrays.cubemaps;
	maxTextures3D = arrays.volumes;

	// A const view, so that the lookups from here on cannot add members to the document.
	const Value& doc = document;
	const Value& shadows = settingAt(doc, {"light", "shadows"});
	readSetting(settingAt(shadows, {"enabled"}), shadowsEnabled);
	readSetting(settingAt(shadows, {"samples"}), shadowSamples);
	readSetting(settingAt(shadows, {"max"}), maxShadows);
	readSetting(settingAt(shadows, {"update"}), shadowUpdates);
	readSetting(settingAt(shadows, {"map type"}), shadowMapType);

	const Value& enabled = settingAt(doc, {"light", "enabled"});
	// "enabled" is a master switch over "should": false turns the lights off whatever "should"
	// says. True does not turn them on by itself, it only lets "should" decide, and without a
	// boolean there lightEnabled keeps its value.
	const bool on = enabled.is_boolean() ? enabled.get<bool>() : lightEnabled;
	if (on) readSetting(settingAt(doc, {"light", "should"}), lightEnabled);
	else lightEnabled = false;

	readSetting(settingAt(doc, {"light", "max"}), maxLights);
	readSetting(settingAt(doc, {"light", "ambient"}), ambient);
	readSetting(settingAt(doc, {"light", "exposure"}), exposure);
	readSetting(settingAt(doc, {"light", "gamma"}), gamma);
	readSetting(settingAt(doc, {"light", "useLightmaps"}), useLightmaps);

	readSetting(settingAt(doc, {"light", "bloom", "threshold"}), bloomThreshold);
	readSetting(settingAt(doc, {"light", "bloom", "size"}), bloomSize);
	readSetting(settingAt(doc, {"light", "bloom", "smoothness"}), bloomSmoothness);

	const Value& fog = settingAt(doc, {"light", "fog"});
	readSetting(settingAt(fog, {"color"}), fogColor);
	readSetting(settingAt(fog, {"step scale"}), fogStepScale);
	// The key must be spelled as in serialize, or a saved value would not be found again.
	readSetting(settingAt(fog, {"absorbtion"}), fogAbsorbtion);
	readSetting(settingAt(fog, {"range"}), fogRange);
	readSetting(settingAt(fog, {"density", "offset"}), fogDensityOffset);
	readSetting(settingAt(fog, {"density", "timescale"}), fogDensityTimescale);
	readSetting(settingAt(fog, {"density", "threshold"}), fogDensityThreshold);
	readSetting(settingAt(fog, {"density", "multiplier"}), fogDensityMultiplier);
	readSetting(settingAt(fog, {"density", "scale"}), fogDensityScale);

	readSetting(settingAt(doc, {"sky", "box", "filename"}), skyBoxFilename);

	const Value& shader = settingAt(doc, {"system", "renderer", "shader"});
	readSetting(settingAt(shader, {"mode"}), shaderMode);
	readSetting(settingAt(shader, {"scalar"}), shaderScalar);
	readSetting(settingAt(shader, {"parameters"}), shaderParameters);
	readSetting(settingAt(shader, {"frame accumulate limit"}), frameAccumulateLimit);
	readSetting(settingAt(shader, {"init 3D"}), init3D);

	// These are shared by the whole program and not fields of this record: loading a scene changes
	// the volume that sound emitters use for their "bgm", "sfx" and "voice" channels.
	if (const Value& volumes = settingAt(doc, {"volumes"}); volumes.is_object()) {
		readSetting(settingAt(volumes, {"bgm"}), zy::audio::volumes::bgm);
		readSetting(settingAt(volumes, {"sfx"}), zy::audio::volumes::sfx);
		readSetting(settingAt(volumes, {"voice"}), zy::audio::volumes::voice);
	}

	// Has to follow the reading of shaderParameters above, so that the time is what remains in its
	// slot.
	setTimeSlot(*this, settingAt(shader, {"parameters"}));

	// The scene has no key of its own for it: what the configuration says holds.
	renderScale = ext::configuration::renderScale(ext::config);
	// The entity's own deferred render mode takes precedence; otherwise the looked-up mode gets
	// the scale, and a null result is skipped.
	ext::vulkan::RenderMode* mode = nullptr;
	if (entity.hasComponent<ext::vulkan::DeferredRenderMode>()) mode = &entity.getComponent<ext::vulkan::DeferredRenderMode>();
	else mode = ext::vulkan::getRenderMode("", true);
	if (mode) mode->scale = renderScale;
}

// Writes the fields back under the keys that deserialize reads. At each level a null or missing
// member becomes an object, while a member of another kind is left as it is along with everything
// below it. The volumes, the render scale and the texture array sizes are not written.
void ext::ExtSceneBehavior::Metadata::serialize(zy::Entity&, zy::Serializer& document) {
	Value* light = mutableMember(document, "light");
	if (light && (light->is_object() || light->is_null())) {
		auto& l = *light;
		// The state goes to "should"; the "enabled" switch in the document is left as the scene
		// has it.
		l["should"] = lightEnabled;
		l["max"] = maxLights;
		l["ambient"] = zy::vector::encode(ambient);
		l["exposure"] = exposure;
		l["gamma"] = gamma;
		l["useLightmaps"] = useLightmaps;
		if (auto& shadows = l["shadows"]; shadows.is_object() || shadows.is_null()) {
			shadows["enabled"] = shadowsEnabled;
			shadows["samples"] = shadowSamples;
			shadows["max"] = maxShadows;
			shadows["update"] = shadowUpdates;
			shadows["map type"] = shadowMapType;
		}
		if (auto& bloom = l["bloom"]; bloom.is_object() || bloom.is_null()) {
			bloom["threshold"] = bloomThreshold;
			bloom["size"] = bloomSize;
			bloom["smoothness"] = bloomSmoothness;
		}
		auto& fog = l["fog"];
		if (fog.is_object() || fog.is_null()) {
			fog["color"] = zy::vector::encode(fogColor);
			fog["step scale"] = fogStepScale;
			fog["absorbtion"] = fogAbsorbtion;
			fog["range"] = zy::vector::encode(fogRange);
			// Indexing is allowed here only because fog was just found to be an object or null;
			// the same check is repeated for density before its members are written.
			auto& density = fog["density"];
			if (density.is_object() || density.is_null()) {
				density["offset"] = zy::vector::encode(fogDensityOffset);
				density["timescale"] = fogDensityTimescale;
				density["threshold"] = fogDensityThreshold;
				density["multiplier"] = fogDensityMultiplier;
				density["scale"] = fogDensityScale;
			}
		}
	}
	if (Value* sky = mutableMember(document, "sky"); sky && (sky->is_object() || sky->is_null())) {
		auto& box = (*sky)["box"];
		if (box.is_object() || box.is_null()) box["filename"] = skyBoxFilename;
	}
	Value* system = mutableMember(document, "system");
	// From here on a wrong kind ends the whole method, which is fine only while the shader members
	// are the last thing written. Anything added for another part of the document belongs above
	// this line.
	if (!system || !(system->is_object() || system->is_null())) return;
	auto& renderer = (*system)["renderer"];
	if (!renderer.is_object() && !renderer.is_null()) return;
	auto& shader = renderer["shader"];
	if (!shader.is_object() && !shader.is_null()) return;
	shader["mode"] = shaderMode;
	shader["scalar"] = shaderScalar;
	// The numbers replace the document's parameters, a "time" entry included. The slot then lives
	// on in timeParameter, which setTimeSlot keeps when it finds no such entry.
	shader["parameters"] = zy::vector::encode(shaderParameters);
	shader["init 3D"] = init3D;
	shader["frame accumulate limit"] = frameAccumulateLimit;
}
