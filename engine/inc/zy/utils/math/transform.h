#pragma once

#include <cstdint>
#include <limits>

#include <zy/utils/math/matrix.h>
#include <zy/utils/math/quaternion.h>
#include <zy/utils/math/vector.h>

namespace pod {
	// Places an object: its local matrix is translation x rotation x scale x model, and
	// `reference` chains it to a parent transform (not owned) whose matrix goes on the left.
	template <typename T = float>
	struct Transform {
		Vector<T, 3> position{T(0), T(0), T(0)};
		Vector<T, 3> scale{T(1), T(1), T(1)};
		// Axes of the orientation, cached: reorient() recomputes them.
		Vector<T, 3> up{T(0), T(1), T(0)};
		Vector<T, 3> right{T(1), T(0), T(0)};
		Vector<T, 3> forward{T(0), T(0), T(1)};
		Vector<T, 4> orientation{T(0), T(0), T(0), T(1)};
		Matrix<T, 4, 4> model = zy::matrix::identity<Matrix<T, 4, 4>>();
		Transform* reference = nullptr;
	};
}

namespace zy::transform {
	// The most links a walk up a chain of references follows. A chain that comes back on itself
	// would keep the walk going for ever: it is cut there, and said (see `chainCut`).
	inline constexpr std::uint64_t longestChain = 65536;

	namespace detail {
		template <typename T>
		bool isLast(const pod::Transform<T>& t) { return t.reference == nullptr || t.reference == &t; }
		// One ERROR for the first chain cut, then one at most every ten seconds with the count since.
		void chainCut();
	}

	// T(position) x R(orientation) x S(scale) x model of this transform alone. The first
	// three factors are written out (rotation columns scaled, translation in column 3):
	// the same numbers as the three products, which only add zero terms.
	template <typename T>
	pod::Matrix<T, 4, 4> local(const pod::Transform<T>& t) {
		auto trs = zy::quaternion::matrix(t.orientation);
		for (unsigned char column = 0; column < 3; ++column)
			for (unsigned char row = 0; row < 3; ++row) trs[column * 4 + row] *= t.scale[column];
		trs[12] = t.position.x, trs[13] = t.position.y, trs[14] = t.position.z;
		return zy::matrix::multiply(trs, t.model);
	}

	// Recomputes up, right and forward from the orientation as stored.
	template <typename T>
	pod::Transform<T>& reorient(pod::Transform<T>& t) {
		const T x = t.orientation.x, y = t.orientation.y, z = t.orientation.z, w = t.orientation.w;
		t.right = {T(1) - T(2) * (y * y + z * z), T(2) * (x * y + w * z), T(2) * (x * z - w * y)};
		t.up = {T(2) * (x * y - w * z), T(1) - T(2) * (x * x + z * z), T(2) * (y * z + w * x)};
		t.forward = {T(2) * (x * z + w * y), T(2) * (y * z - w * x), T(1) - T(2) * (x * x + y * y)};
		return t;
	}

	// One transform without a reference standing for up to `depth` links of the chain (at most
	// `longestChain`):
	// positions are added, orientations and scales combined, models multiplied.
	template <typename T>
	pod::Transform<T> flatten(const pod::Transform<T>& t, std::uint64_t depth = std::numeric_limits<std::uint64_t>::max()) {
		if (!t.reference) return t;
		pod::Transform<T> result = t;
		result.reference = nullptr;
		if (t.reference != &t) {
			const pod::Transform<T>* parent = t.reference;
			for (std::uint64_t step = 0; step < depth; ++step) {
				result.position = zy::vector::add(result.position, parent->position);
				result.orientation = zy::quaternion::multiply(parent->orientation, result.orientation);
				result.scale = zy::vector::multiply(result.scale, parent->scale);
				result.model = zy::matrix::multiply(parent->model, result.model);
				if (detail::isLast(*parent)) break;
				if (step + 1 == longestChain) {
					detail::chainCut();
					break;
				}
				parent = parent->reference;
			}
		}
		return reorient(result);
	}

	// The model matrix through the whole chain (at most `longestChain` links), parents on the left; or, flattened,
	// the local matrix of flatten(t, depth).
	template <typename T>
	pod::Matrix<T, 4, 4> model(const pod::Transform<T>& t, bool flattened = false, std::uint64_t depth = std::numeric_limits<std::uint64_t>::max()) {
		if (flattened) return local(flatten(t, depth));
		pod::Matrix<T, 4, 4> result = local(t);
		std::uint64_t links = 0;
		for (const pod::Transform<T>* link = &t; !detail::isLast(*link);) {
			if (links++ == longestChain) {
				detail::chainCut();
				break;
			}
			link = link->reference;
			result = zy::matrix::multiply(local(*link), result);
		}
		return result;
	}

	// Turns about the axis as seen in the transform's own frame.
	template <typename T>
	pod::Transform<T>& rotate(pod::Transform<T>& t, const pod::Vector<T, 3>& axis, std::type_identity_t<T> angle) {
		t.orientation = zy::vector::normalize(zy::quaternion::multiply(t.orientation, zy::quaternion::axisAngle(axis, angle)));
		return reorient(t);
	}

	// Faces the point `at`, keeping up as close to the current up as possible. A target at
	// the transform's own position leaves it unchanged; a target straight along up keeps
	// the current right axis instead.
	template <typename T>
	pod::Transform<T>& lookAt(pod::Transform<T>& t, const pod::Vector<T, 3>& at) {
		const auto d = zy::vector::normalize(zy::vector::subtract(at, t.position));
		if (zy::vector::equals(d, pod::Vector<T, 3>{})) return t;
		auto r = zy::vector::normalize(zy::vector::cross(t.up, d));
		if (zy::vector::equals(r, pod::Vector<T, 3>{})) {
			r = zy::vector::normalize(zy::vector::subtract(t.right, zy::vector::multiply(d, zy::vector::dot(t.right, d))));
			if (zy::vector::equals(r, pod::Vector<T, 3>{})) return t;
		}
		const auto u = zy::vector::normalize(zy::vector::cross(d, r));
		t.forward = d;
		t.right = r;
		t.up = u;
		t.orientation = zy::quaternion::lookAt(d, u);
		return t;
	}
}

#include <zy/utils/math/transform/json.h>
