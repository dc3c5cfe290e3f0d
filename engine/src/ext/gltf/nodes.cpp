// Skins, animations, punctual lights and the node tree of a glTF model.
#include "import.h"

#include <cmath>

#include <zy/utils/io/log.h>
#include <zy/utils/math/matrix.h>
#include <zy/utils/stl/reserve.h>

#include "accessor.h"

namespace {
	using ext::gltf::detail::Import;
	using ext::gltf::detail::Elements;

	// Elements read as floats, `width` per element (missing components stay 0).
	template <typename Store>
	void readFloats(const Elements& e, std::size_t width, Store&& store) {
		ext::gltf::detail::forEachComponent(e, e.count, width, [&](std::size_t i, std::size_t c, auto v) { store(i, c, ext::gltf::detail::toFloat(v, e.normalized)); });
	}

	// Fills one animation sampler; an unreadable input or output leaves it without keys.
	void readSampler(const Import& in, const tinygltf::AnimationSampler& source, const std::string& where, pod::Animation& animation) {
		auto& sampler = animation.samplers.emplace_back();
		sampler.interpolator = source.interpolation.empty() ? "LINEAR" : source.interpolation;
		const auto inputs = ext::gltf::detail::elements(in, source.input, {where, "input"}, true);
		const auto outputs = inputs ? ext::gltf::detail::elements(in, source.output, {where, "output"}) : std::nullopt;
		if (!inputs || !outputs) return;
		sampler.inputs.assign(inputs->count, 0.0f);
		readFloats(*inputs, 1, [&](std::size_t i, std::size_t, float time) { sampler.inputs[i] = time; });
		for (float time : sampler.inputs) {
			if (!std::isfinite(time)) continue;
			animation.start = std::min(animation.start, time);
			animation.end = std::max(animation.end, time);
		}
		sampler.outputs.assign(outputs->count, pod::Vector<float, 4>{0, 0, 0, 0});
		readFloats(*outputs, 4, [&](std::size_t i, std::size_t c, float value) { sampler.outputs[i][c] = value; });
	}

	// The mirror along X (S = diag(-1, 1, 1)) of what places things: a translation has x negated,
	// a rotation (x, y, z, w) turns the other way about the mirrored axis, (x, -y, -z, w), and a
	// matrix M becomes S M S (the row and the column of x negated, their corner kept).
	// Zeros stay positive zeros, so that an identity stays the identity byte for byte.
	namespace mirror {
		float negated(float value) { return 0.0f - value; }
		void rotation(pod::Vector<float, 4>& q) {
			q.y = negated(q.y);
			q.z = negated(q.z);
		}
		void matrix(pod::Matrix<float, 4, 4>& m) {
			for (std::size_t i : {1u, 2u, 3u, 4u, 8u, 12u}) m.components[i] = negated(m.components[i]);
		}
		// Key values by the path their channel drives; CUBICSPLINE tangents mirror like values.
		void outputs(pod::Animation::Sampler& sampler, const std::string& path) {
			for (auto& value : sampler.outputs) {
				if (path == "translation") value.x = negated(value.x);
				else if (path == "rotation") rotation(value);
			}
		}
	}

	template <std::size_t N>
	bool exactly(const std::vector<double>& values, pod::Vector<float, N>& into) {
		if (values.size() != N) return false;
		for (std::size_t i = 0; i < N; ++i) into[i] = static_cast<float>(values[i]);
		return true;
	}

	// One node's own fields from the glTF node.
	void fillNode(const Import& in, std::size_t index, std::int32_t parent) {
		const auto& source = in.model.nodes[index];
		auto& node = in.graph.nodes[index];
		node.index = static_cast<std::int32_t>(index);
		node.parent = parent;
		node.skin = source.skin;
		node.mesh = source.mesh;
		node.name = source.name;
		auto& transform = node.transform;
		if (!exactly(source.translation, transform.position)) transform.position = {0, 0, 0};
		if (in.settings.invert) transform.position.x = -transform.position.x;
		if (!exactly(source.rotation, transform.orientation)) transform.orientation = {0, 0, 0, 1};
		if (!exactly(source.scale, transform.scale)) transform.scale = {1, 1, 1};
		if (source.matrix.size() == 16) {
			for (std::size_t i = 0; i < 16; ++i) transform.model.components[i] = static_cast<float>(source.matrix[i]);
		} else {
			transform.model = zy::matrix::identity();
		}
		// The whole placement is mirrored with the vertices, or a turning node turns the wrong way.
		if (in.settings.invert) {
			mirror::rotation(transform.orientation);
			mirror::matrix(transform.model);
		}
		transform.reference = parent >= 0 ? &in.graph.nodes[static_cast<std::size_t>(parent)].transform : nullptr;
	}
}

void ext::gltf::detail::skins(Import& in) {
	const auto& list = in.model.skins;
	in.graph.skins.reserve(list.size());
	in.storage.skins.reserve(list.size());
	for (std::size_t i = 0; i < list.size(); ++i) {
		const auto& source = list[i];
		const std::string own = Import::own(source.name, "skin", i);
		if (in.settings.print.skins) ZY_LOG_DEBUG("Skin: {}", own);
		const std::string name = in.key + own;
		in.graph.skins.push_back(name);
		auto& skin = in.storage.skins[name];
		skin.name = own;
		if (source.inverseBindMatrices >= 0) {
			if (const auto e = elements(in, source.inverseBindMatrices, "skin " + own + " inverse bind matrices", true)) {
				if (e->components == 16) {
					skin.inverseBindMatrices.assign(e->count, pod::Matrix<float, 4, 4>{});
					readFloats(*e, 16, [&](std::size_t m, std::size_t c, float value) { skin.inverseBindMatrices[m].components[c] = value; });
					if (in.settings.invert)
						for (auto& matrix : skin.inverseBindMatrices) mirror::matrix(matrix);
				} else {
					ZY_LOG_ERROR("glTF: skin {}: inverse bind matrices of {} components, not 16; they are not read", own, e->components);
				}
			}
		}
		zy::stl::reserveGrowing(skin.joints, skin.joints.size() + source.joints.size());
		skin.joints.insert(skin.joints.end(), source.joints.begin(), source.joints.end());
	}
}

void ext::gltf::detail::animations(Import& in) {
	const auto& list = in.model.animations;
	in.graph.animations.reserve(list.size());
	in.storage.animations.reserve(list.size());
	for (std::size_t i = 0; i < list.size(); ++i) {
		const auto& source = list[i];
		const std::string own = Import::own(source.name, "animation", i);
		if (in.settings.print.animations) ZY_LOG_DEBUG("Animation: {}", own);
		const std::string name = in.key + own;
		in.graph.animations.push_back(name);
		auto& animation = in.storage.animations[name];
		animation.name = own;
		zy::stl::reserveGrowing(animation.samplers, animation.samplers.size() + source.samplers.size());
		for (std::size_t s = 0; s < source.samplers.size(); ++s)
			readSampler(in, source.samplers[s], fmt::format("animation {} sampler {}", own, s), animation);
		zy::stl::reserveGrowing(animation.channels, animation.channels.size() + source.channels.size());
		for (const auto& channel : source.channels) animation.channels.push_back({channel.target_path, channel.target_node, channel.sampler});
		if (in.settings.invert) {
			// A sampler is mirrored once, as the first channel reading it drives.
			const std::size_t first = animation.samplers.size() - source.samplers.size();
			zy::stl::vector<bool> mirrored(source.samplers.size(), false);
			for (const auto& channel : source.channels) {
				if (channel.sampler < 0 || static_cast<std::size_t>(channel.sampler) >= source.samplers.size()) continue;
				const auto s = static_cast<std::size_t>(channel.sampler);
				if (mirrored[s]) continue;
				mirrored[s] = true;
				mirror::outputs(animation.samplers[first + s], channel.target_path);
			}
		}
	}
}

void ext::gltf::detail::lights(Import& in) {
	const auto& list = in.model.lights;
	in.graph.lights.reserve(list.size());
	for (std::size_t i = 0; i < list.size(); ++i) {
		const auto& source = list[i];
		// Lights belong to the node of the same name: an unnamed one must not fall to every unnamed node.
		const std::string own = Import::own(source.name, "light", i);
		if (in.settings.print.lights) ZY_LOG_DEBUG("Light: {}", own);
		auto& light = in.graph.lights[own];
		// A light without a colour is white.
		light.color = {1, 1, 1};
		if (source.color.size() >= 3)
			for (std::size_t c = 0; c < 3; ++c) light.color[c] = static_cast<float>(source.color[c]);
		light.intensity = static_cast<float>(source.intensity);
		light.range = static_cast<float>(source.range);
	}
}

void ext::gltf::detail::nodes(Import& in) {
	const auto& model = in.model;
	const std::size_t count = model.nodes.size();
	auto& graph = in.graph;
	graph.nodes.resize(count);
	graph.root.name = "%ROOT%";
	graph.root.index = -1;

	const tinygltf::Scene* scene = nullptr;
	if (model.scenes.empty()) {
		// Valid glTF: a model may hold only parts for others to use.
		ZY_LOG_INFO("glTF: {} has no scene; nothing of it is shown", in.path);
	} else if (model.defaultScene >= 0 && static_cast<std::size_t>(model.defaultScene) >= model.scenes.size()) {
		ZY_LOG_ERROR("glTF: {} names scene {} of {} as its scene; scene 0 is shown", in.path, model.defaultScene, model.scenes.size());
		scene = &model.scenes[0];
	} else {
		scene = &model.scenes[model.defaultScene >= 0 ? static_cast<std::size_t>(model.defaultScene) : 0];
	}

	// Each node is placed once, under the first node that lists it: a node listed again (which
	// would give it two parents, or make it its own ancestor) is reported and not listed there.
	zy::stl::vector<bool> placed(count, false);
	auto admit = [&](int child, std::int32_t parent, const std::string& owner) {
		if (child < 0 || static_cast<std::size_t>(child) >= count) {
			ZY_LOG_ERROR("glTF: {} lists node {} of {}; it is left out", owner, child, count);
			return false;
		}
		if (placed[static_cast<std::size_t>(child)]) {
			ZY_LOG_ERROR("glTF: {} lists node {}, which is already placed{}; it is not listed again", owner, child,
				child == parent ? " (it is that node)" : "");
			return false;
		}
		placed[static_cast<std::size_t>(child)] = true;
		return true;
	};

	// Depth first, without recursion: a model may nest its nodes as deep as it likes.
	zy::stl::vector<std::size_t> pending;
	if (scene) {
		graph.root.children.reserve(scene->nodes.size());
		for (int top : scene->nodes) {
			if (!admit(top, -1, "the scene")) continue;
			graph.root.children.push_back(top);
			fillNode(in, static_cast<std::size_t>(top), -1);
			pending.push_back(static_cast<std::size_t>(top));
		}
	}
	while (!pending.empty()) {
		const std::size_t index = pending.back();
		pending.pop_back();
		auto& node = graph.nodes[index];
		const auto& children = model.nodes[index].children;
		node.children.reserve(children.size());
		const std::string owner = fmt::format("node {}", index);
		for (int child : children) {
			if (!admit(child, static_cast<std::int32_t>(index), owner)) continue;
			graph.nodes[index].children.push_back(child);
			fillNode(in, static_cast<std::size_t>(child), static_cast<std::int32_t>(index));
			pending.push_back(static_cast<std::size_t>(child));
		}
	}
	// A node no scene reaches keeps its defaults, but still knows its place.
	for (std::size_t i = 0; i < count; ++i)
		if (!placed[i]) graph.nodes[i].index = static_cast<std::int32_t>(i);
}
