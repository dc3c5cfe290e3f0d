/*
 * Finds bad indices, links and sizes in a graph and in the storage entries it names, and mends
 * them in place. The graph overload of validate runs a Checker, which logs and counts each
 * problem: a bad reference becomes none, a bad child or channel leaves its list, a bad mesh or
 * skin is emptied. The mesh overload changes nothing in the mesh; it stops at the first attribute
 * that does not fit its buffer and describes it in a string. The node steps run first and in a
 * fixed order, because later ones index with values the earlier ones mended.
 */
#include <zy/engine/graph/file.h>
#include <zy/utils/io/log.h>

#include <algorithm>
#include <cstdint>

#include <fmt/format.h>

namespace {
	constexpr std::int32_t none = -1;

	bool inRange(std::int32_t index, std::size_t count) { return index >= 0 && static_cast<std::size_t>(index) < count; }

	// Overflow-checked sums and products: sizes from a file may be anything.
	bool add(std::uint64_t a, std::uint64_t b, std::uint64_t& out) { return !__builtin_add_overflow(a, b, &out); }
	bool multiply(std::uint64_t a, std::uint64_t b, std::uint64_t& out) { return !__builtin_mul_overflow(a, b, &out); }

	// Where the last byte of an attribute's data ends, or false when that does not fit 64 bits.
	bool attributeEnd(const zy::Mesh::Input& input, const zy::Mesh::Attribute& attribute, bool shared, std::uint64_t record, std::uint64_t& end) {
		std::uint64_t start = attribute.offset;
		// The descriptor's offset places an attribute inside a shared record; with a buffer of its
		// own, only the attribute's offset counts.
		if (shared && !add(start, attribute.descriptor.offset, start)) return false;
		// Without this case count - 1 would turn into a huge number below.
		if (input.count == 0) {
			end = start;
			return true;
		}
		// The last element needs its own bytes, not a whole stride. Three 12-byte elements at
		// offset 12 of a 32-byte record end at 12 + 2 * 32 + 12 = 88, although three full records
		// take 96.
		const std::uint64_t stride = shared ? record : attribute.descriptor.size;
		std::uint64_t span = 0;
		return multiply(input.count - 1, stride, span) && add(start, span, end) && add(end, attribute.descriptor.size, end);
	}

	bool checkInput(const zy::Mesh& mesh, const zy::Mesh::Input& input, const char* name, std::string& problem) {
		if (input.attributes.empty()) return true;
		const bool shared = input.interleaved >= 0;
		if (shared && static_cast<std::uint64_t>(input.interleaved) >= mesh.buffers.size()) {
			problem = fmt::format("the {} input shares buffer {} of {}", name, input.interleaved, mesh.buffers.size());
			return false;
		}
		// A shared record is as long as its attributes' sizes together, without padding: 12 + 12 +
		// 8 gives 32. The sum must be complete before the next loop, which holds even the first
		// attribute against the whole record.
		std::uint64_t record = 0;
		for (const auto& attribute : input.attributes) {
			if (!add(record, attribute.descriptor.size, record)) {
				problem = fmt::format("the {} input's records are too large", name);
				return false;
			}
		}
		for (const auto& attribute : input.attributes) {
			const auto& label = attribute.descriptor.name;
			std::uint64_t within = 0;
			// In a 32-byte record, 8 bytes at offset 24 end at 32 and pass; at offset 28 they end
			// at 36 and fail.
			if (shared && (!add(attribute.descriptor.offset, attribute.descriptor.size, within) || within > record)) {
				problem = fmt::format("attribute \"{}\" of the {} input lies outside its {}-byte record", label, name, record);
				return false;
			}
			const zy::Mesh::buffer_t* buffer = mesh.findBuffer(input, attribute);
			if (!buffer) {
				// Without data to read nothing is read; with some it would be missing.
				if (input.count == 0) continue;
				problem = fmt::format("attribute \"{}\" of the {} input names buffer {} of {}", label, name, attribute.buffer, mesh.buffers.size());
				return false;
			}
			std::uint64_t end = 0;
			// Ending exactly at the buffer's size is fine. With no elements the end is the start,
			// so an offset beyond the buffer is still reported.
			if (!attributeEnd(input, attribute, shared, record, end) || end > buffer->size()) {
				problem = fmt::format("the {} {} of attribute \"{}\" of the {} input reach past the end of its {}-byte buffer",
					input.count, input.count == 1 ? "element" : "elements", label, name, buffer->size());
				return false;
			}
		}
		return true;
	}

	class Checker {
	public:
		Checker(pod::Graph& graph, pod::Graph::Storage& storage) : graph(graph), storage(storage) {}

		// nodeFields() has to come first: children() takes a node's index for its position, and
		// breakCycles() uses parents as positions in its state list without testing their upper
		// bound.
		std::uint64_t run() {
			nodeFields();
			children();
			parents();
			meshes();
			skins();
			animations();
			materials();
			textures();
			return problems;
		}

	private:
		pod::Graph& graph;
		pod::Graph::Storage& storage;
		// Counts reports, not parts: one node with a bad mesh and a bad skin adds two.
		std::uint64_t problems = 0;

		template <typename... Args>
		void report(fmt::format_string<Args...> format, Args&&... args) {
			++problems;
			ZY_LOG_ERROR("Graph {}: {}", graph.name, fmt::format(format, std::forward<Args>(args)...));
		}

		std::string label(const pod::Node& node) const {
			// The root lives outside the node list, so it is told apart by its address.
			return &node == &graph.root ? fmt::format("the root \"{}\"", node.name) : fmt::format("node {} \"{}\"", node.index, node.name);
		}

		// An index into a list of `count` parts, or none; anything else becomes none. The owner's
		// description is only made for a report.
		template <typename Owner>
		void reference(std::int32_t& index, std::size_t count, Owner&& owner, const char* what) {
			if (index == none || inRange(index, count)) return;
			report("{} refers to {} {} of {}; the reference is dropped", owner(), what, index, count);
			index = none;
		}

		void nodeFields() {
			for (std::size_t i = 0; i < graph.nodes.size(); ++i) {
				auto& node = graph.nodes[i];
				// Mended before anything else, since label() and the self-parent test below rely
				// on it.
				if (node.index != static_cast<std::int32_t>(i)) {
					report("node \"{}\" at position {} says it is node {}; it is node {}", node.name, i, node.index, i);
					node.index = static_cast<std::int32_t>(i);
				}
				if (node.parent == node.index) {
					report("{} is its own parent; it gets none", label(node));
					node.parent = none;
				}
				reference(node.parent, graph.nodes.size(), [&] { return label(node); }, "parent node");
			}
			for (auto* node : all()) {
				reference(node->mesh, graph.meshes.size(), [&] { return label(*node); }, "mesh");
				reference(node->skin, graph.skins.size(), [&] { return label(*node); }, "skin");
			}
		}

		zy::stl::vector<pod::Node*> all() {
			zy::stl::vector<pod::Node*> nodes;
			nodes.reserve(graph.nodes.size() + 1);
			// The root comes first, so in children() its claim on a node wins over any other
			// node's.
			nodes.push_back(&graph.root);
			for (auto& node : graph.nodes) nodes.push_back(&node);
			return nodes;
		}

		// Makes the child lists a forest: every child index names a node, no node is listed
		// twice, and following children never comes back to where it started.
		void children() {
			const std::size_t count = graph.nodes.size();
			// Both marks are negative, which ends a walk in breakCycles().
			zy::stl::vector<std::int64_t> owner(count, -2); // -2: nobody's child, -1: the root's
			for (auto* node : all()) {
				const std::int64_t self = node == &graph.root ? -1 : node->index;
				std::erase_if(node->children, [&](std::int32_t child) {
					if (!inRange(child, count)) {
						report("{} lists child {} of {} nodes; it is dropped", label(*node), child, count);
						return true;
					}
					auto& claimed = owner[static_cast<std::size_t>(child)];
					// The first list to name a child keeps it. A list holding 3 twice keeps the
					// first 3 and loses the second, as the claim is already made.
					if (child == self || claimed != -2) {
						report("{} lists node {} as a child, which {}; it is dropped", label(*node), child,
							child == self ? "is itself" : "already has a parent");
						return true;
					}
					claimed = self;
					return false;
				});
			}
			// Each node now has at most one owner: a cycle is a closed chain of owners, broken at
			// the node where the walk finds it.
			breakCycles(count, [&](std::size_t node) { return owner[node]; }, [&](std::size_t node) {
				// A node on a cycle is owned by another node, never by the root, so its owner is a
				// valid position here. The cut node becomes the top of a tree of its own; it is
				// not hung from the root.
				auto& list = graph.nodes[static_cast<std::size_t>(owner[node])].children;
				report("node {} is its own descendant; it is dropped from the children of node {}", node, owner[node]);
				std::erase(list, static_cast<std::int32_t>(node));
				// Reset last: the lookup and the report above still need the former owner.
				owner[node] = -2;
			});
		}

		// Transforms follow "parent" to the top: the chain may not loop.
		void parents() {
			breakCycles(graph.nodes.size(), [&](std::size_t node) { return std::int64_t(graph.nodes[node].parent); }, [&](std::size_t node) {
				report("node {} is its own ancestor through \"parent\"; it gets no parent", node);
				graph.nodes[node].parent = none;
			});
		}

		// Walks every chain of `next` (negative: the chain ends) and calls `cut` on the node where
		// a walk meets itself.
		template <typename Next, typename Cut>
		static void breakCycles(std::size_t count, Next next, Cut cut) {
			// "walking" marks the current path, "done" the nodes of earlier walks.
			enum : std::uint8_t { fresh, walking, done };
			zy::stl::vector<std::uint8_t> state(count, fresh);
			zy::stl::vector<std::size_t> path;
			for (std::size_t start = 0; start < count; ++start) {
				path.clear();
				std::int64_t at = static_cast<std::int64_t>(start);
				while (at >= 0 && state[static_cast<std::size_t>(at)] == fresh) {
					state[static_cast<std::size_t>(at)] = walking;
					path.push_back(static_cast<std::size_t>(at));
					at = next(static_cast<std::size_t>(at));
				}
				// Only a node of the current path closes a loop; a done one merely joins a chain
				// already checked. With parents 0 to 1, 1 to 2 and 2 to 1, the walk from 0 comes
				// back to 1 and cuts there, leaving 0 and 2 both under 1.
				if (at >= 0 && state[static_cast<std::size_t>(at)] == walking) cut(static_cast<std::size_t>(at));
				// Left as walking, these nodes would look like a loop to the next walk that
				// reaches them.
				for (auto node : path) state[node] = done;
			}
		}

		template <typename T>
		T* find(zy::stl::KeyMap<T>& map, const std::string& name) {
			auto found = map.map.find(name);
			return found == map.map.end() ? nullptr : &found->second;
		}

		void meshes() {
			for (const auto& name : graph.meshes) {
				auto* mesh = find(storage.meshes, name);
				std::string problem;
				// A name without an entry in the storage is passed over, here and in the steps
				// below, and does not count as a problem.
				if (!mesh || zy::graph::validate(*mesh, problem)) continue;
				// The name and its entry stay, with an empty mesh in it, so the nodes' mesh
				// indices keep their meaning.
				report("mesh {} is dropped: {}", name, problem);
				*mesh = zy::Mesh{};
			}
		}

		void skins() {
			for (const auto& name : graph.skins) {
				auto* skin = find(storage.skins, name);
				if (!skin) continue;
				for (auto joint : skin->joints) {
					if (inRange(joint, graph.nodes.size())) continue;
					report("skin {} names joint {} of {} nodes; the skin is emptied", name, joint, graph.nodes.size());
					// One bad joint empties both lists. The loop must end right after, because
					// clearing the list invalidates its iterators.
					skin->joints.clear();
					skin->inverseBindMatrices.clear();
					break;
				}
			}
		}

		void animations() {
			for (const auto& name : graph.animations) {
				auto* animation = find(storage.animations, name);
				if (!animation) continue;
				// A channel needs both its node and its sampler; the animation's other channels
				// stay.
				std::erase_if(animation->channels, [&](const pod::Animation::Channel& channel) {
					if (inRange(channel.node, graph.nodes.size()) && inRange(channel.sampler, animation->samplers.size())) return false;
					report("animation {} has a channel \"{}\" for node {} of {} through sampler {} of {}; it is dropped", name,
						channel.path, channel.node, graph.nodes.size(), channel.sampler, animation->samplers.size());
					return true;
				});
			}
		}

		void materials() {
			for (const auto& name : graph.materials) {
				auto* material = find(storage.materials, name);
				if (!material) continue;
				const auto owner = [&] { return fmt::format("material {}", name); };
				// Pointers, so that a dropped reference is written to the material itself.
				for (auto* index : {&material->iAlbedo, &material->iNormal, &material->iEmissive, &material->iOcclusion, &material->iMetallicRoughness})
					reference(*index, graph.textures.size(), owner, "texture");
			}
		}

		void textures() {
			for (const auto& name : graph.textures) {
				auto* texture = find(storage.textures, name);
				if (!texture) continue;
				const auto owner = [&] { return fmt::format("texture {}", name); };
				reference(texture->index, graph.images.size(), owner, "image");
				reference(texture->sampler, graph.samplers.size(), owner, "sampler");
			}
		}
	};
}

// Stops at the first input that fails; the text is written only then.
bool zy::graph::validate(const zy::Mesh& mesh, std::string& problem) {
	return checkInput(mesh, mesh.vertex, "vertex", problem) && checkInput(mesh, mesh.index, "index", problem)
		&& checkInput(mesh, mesh.instance, "instance", problem) && checkInput(mesh, mesh.indirect, "indirect", problem);
}

// Returns how many problems were reported; zero means nothing was changed.
std::uint64_t zy::graph::validate(pod::Graph& graph, pod::Graph::Storage& storage) {
	return Checker(graph, storage).run();
}
