#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <span>
#include <string>

#include <zy/ext/vulkan/attribute.h>
#include <zy/utils/io/log.h>
#include <zy/utils/memory/allocator.h>
#include <zy/utils/mesh/conversion.h>
#include <zy/utils/mesh/draw_command.h>
#include <zy/utils/mesh/type_code.h>

namespace zy {
	// Geometry over plain byte buffers. Four inputs (vertices, indices, instances,
	// draw commands) each describe their elements with attribute descriptors; an
	// input keeps all attributes in one shared buffer (interleaved records) or
	// each attribute in a buffer of its own (separate).
	//
	// Element e of attribute a is always at a.pointer + e * a.stride. Those derived
	// fields (pointer, stride, length, the input's size) are current after
	// updateDescriptor() until a buffer changes; hand a mesh on only after refreshing them.
	class Mesh {
	public:
		using buffer_t = zy::stl::vector<std::uint8_t>;
		using descriptors_t = std::span<const ext::vulkan::AttributeDescriptor>;

		struct Attribute {
			ext::vulkan::AttributeDescriptor descriptor{};
			std::int32_t buffer = -1;     // index into buffers (the shared one for interleaved inputs)
			std::uint64_t offset = 0;     // byte offset of the data inside its buffer
			std::uint64_t stride = 0;     // derived: bytes from one element to the next
			std::uint64_t length = 0;     // derived: byte size of the buffer holding the data
			void* pointer = nullptr;      // derived: first element; stale once its buffer reallocates
		};

		struct Input {
			zy::stl::vector<Attribute> attributes;
			std::uint64_t count = 0;      // elements
			std::uint64_t first = 0;      // first element of a sub-range (see remapInput)
			std::uint64_t size = 0;       // derived: bytes of one whole element
			std::uint64_t offset = 0;     // carried for graph files, unused here
			std::int32_t interleaved = -1; // shared buffer index, or -1 for one buffer per attribute
		};

		// Layout new meshes are bound with; set from the engine configuration.
		static bool defaultInterleaved;

		Input vertex;
		Input index;
		Input instance;
		Input indirect;
		zy::stl::vector<buffer_t> buffers;

		void initialize();
		void destroy();
		void _destroy(Input& input);

		bool isInterleaved() const;
		bool isInterleaved(const Input& input) const;
		bool isInterleaved(std::size_t buffer) const;

		buffer_t& getBuffer(const Input& input, std::size_t attribute);
		const buffer_t& getBuffer(const Input& input, std::size_t attribute) const;
		buffer_t& getBuffer(const Input& input, const Attribute& attribute);
		const buffer_t& getBuffer(const Input& input, const Attribute& attribute) const;

		void _updateDescriptor(Input& input);
		void updateDescriptor();

		// Layout.
		void _bindV(Input& input, descriptors_t descriptors);
		void _bindI(Input& input, std::size_t size, std::size_t type, std::size_t count);
		void _bind(bool interleave);
		void bind(const Mesh& other, bool interleave);
		void bind(const Mesh& other);
		bool _hasV(const Input& input, descriptors_t descriptors) const;
		bool _hasV(const Input& input, const Input& other) const;

		// Element data from raw memory: src holds tightly packed elements.
		void _reserveVs(Input& input, std::size_t count);
		void _resizeVs(Input& input, std::size_t count);
		void _insertV(Input& input, const void* source);
		void _insertVs(Input& input, const void* source, std::size_t count);
		void _reserveIs(Input& input, std::size_t count, std::size_t attribute);
		void _resizeIs(Input& input, std::size_t count, std::size_t attribute);
		void _insertI(Input& input, const void* source, std::size_t attribute);
		void _insertIs(Input& input, const void* source, std::size_t count, std::size_t attribute);

		// Element data from another mesh; attributes are matched by name where the layouts differ.
		void _insertVs(Input& input, const Mesh& other, const Input& otherInput);
		void _insertIs(Input& input, const Mesh& other, const Input& otherInput);
		void insert(const Mesh& other);

		// Generated data and sub-ranges.
		void generateIndices();
		void generateIndirect();
		Input remapInput(const Input& input, std::size_t command) const;
		Input remapVertexInput(std::size_t command) const;
		Input remapIndexInput(std::size_t command) const;
		Attribute _remapAttribute(const Input& input, const Attribute& attribute, std::size_t command) const;
		void eraseAttribute(Input& input, std::size_t attribute);
		void eraseAttribute(Input& input, const Attribute& attribute);

		// Layout copies.
		Mesh copy(bool interleave) const;
		Mesh copy() const;
		Mesh convert() const;
		Mesh interleave() const;
		Mesh deinterleave() const;
		Mesh expand(bool interleave) const;
		Mesh expand() const;

		// Element type conversion of the vertex attributes of type A, in place (separate meshes only).
		template <typename A, typename B> void convert();

		// Readable text for debugging.
		std::string printVertices(bool full) const;
		std::string printIndices(bool full) const;
		std::string printInstances(bool full) const;
		std::string printIndirects(bool full) const;
		void print(bool full) const;

		// Typed forms over a vertex format V (with a static descriptor table) and an index type I.
		template <typename V, typename I = std::uint32_t> void bind(bool interleave = defaultInterleaved) {
			static_assert(sizeof(I) == 1 || sizeof(I) == 2 || sizeof(I) == 4, "indices are 8, 16 or 32-bit");
			_bindV(vertex, V::descriptor);
			_bindI(index, sizeof(I), mesh::typeCode<I>, 1);
			_bind(interleave);
		}
		template <typename V> bool hasVertex() const { return _hasV(vertex, V::descriptor); }

		template <typename V> void insertVertex(const V& value) { _insertV(vertex, &value); }
		template <typename V> void insertVertices(const V* data, std::size_t count) { _insertVs(vertex, data, count); }
		template <typename Range> void insertVertices(const Range& range) { _insertVs(vertex, std::data(range), std::size(range)); }
		template <typename I> void insertIndex(const I& value) { _insertI(index, &value, 0); }
		template <typename I> void insertIndices(const I* data, std::size_t count) { _insertIs(index, data, count, 0); }
		template <typename Range> void insertIndices(const Range& range) { _insertIs(index, std::data(range), std::size(range), 0); }

		// The buffer holding an attribute of the input, or null when its buffer index names none.
		buffer_t* findBuffer(const Input& input, const Attribute& attribute);
		const buffer_t* findBuffer(const Input& input, const Attribute& attribute) const;

	private:
		void rebindKeeping(const Input& regenerated);
	};

	template <typename A, typename B> void Mesh::convert() {
		using Rule = mesh::Conversion<A, B>;
		if (isInterleaved()) {
			ZY_LOG_DEBUG("Downcasting/upcasting requested yet mesh is interleaved, ignoring...");
			return;
		}
		for (auto& attribute : vertex.attributes) {
			if (attribute.descriptor.type != mesh::typeCode<A>) continue;
			buffer_t* old = findBuffer(vertex, attribute);
			if (!old) continue;
			const std::size_t values = old->size() / sizeof(A);
			std::size_t count = attribute.descriptor.components * vertex.count;
			if (count > values) count = values;

			if constexpr (sizeof(B) < sizeof(A)) {
				// Narrowed where it lies, front to back: every value is read before the narrower
				// place that takes it is written. No second buffer is made, filled and faulted in,
				// and the pages the narrower values no longer reach go back to the system.
				Rule::run(old->data(), old->data(), count);
				std::memset(old->data() + count * sizeof(B), 0, (values - count) * sizeof(B));
				old->resize(values * sizeof(B));
				zy::allocator::discard(old->data() + old->size(), old->capacity() - old->size());
			} else {
				buffer_t converted(values * sizeof(B), 0);
				Rule::run(old->data(), converted.data(), count);
				*old = std::move(converted);
			}

			attribute.pointer = old->data();
			attribute.length = attribute.length / sizeof(A) * sizeof(B);
			attribute.descriptor.size = attribute.descriptor.size / sizeof(A) * sizeof(B);
			attribute.descriptor.type = mesh::typeCode<B>;
			if (VkFormat format = Rule::format(attribute.descriptor.components); format != VK_FORMAT_UNDEFINED)
				attribute.descriptor.format = format;
		}
	}
}
