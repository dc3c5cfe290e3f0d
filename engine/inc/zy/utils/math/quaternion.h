#pragma once

#include <cmath>
#include <type_traits>

#include <zy/utils/math/matrix.h>
#include <zy/utils/math/vector.h>

// Orientations as unit quaternions in a 4-vector (x, y, z, w); angles in radians.
// Rotations follow the matrix convention: column vectors, +X right, +Y up, +Z forward.
namespace zy::quaternion {
	template <typename T = float>
	pod::Vector<T, 4> axisAngle(const pod::Vector<T, 3>& axis, std::type_identity_t<T> angle) {
		// Only the result is normalised, so a non-unit axis changes the angle represented.
		const T half = angle / T(2);
		const T s = static_cast<T>(std::sin(static_cast<double>(half)));
		const T c = static_cast<T>(std::cos(static_cast<double>(half)));
		return zy::vector::normalize(pod::Vector<T, 4>{axis.x * s, axis.y * s, axis.z * s, c});
	}

	// Hamilton product of the normalised factors, normalised: b applies first, then a.
	template <typename Q>
	Q multiply(const Q& qa, const Q& qb) {
		const Q a = zy::vector::normalize(qa), b = zy::vector::normalize(qb);
		return zy::vector::normalize(Q{
			a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y,
			a.w * b.y + a.y * b.w + a.z * b.x - a.x * b.z,
			a.w * b.z + a.z * b.w + a.x * b.y - a.y * b.x,
			a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z,
		});
	}

	// Conjugate over the squared norm; the zero quaternion gives NaN.
	template <typename Q>
	Q inverse(const Q& q) {
		const auto n = zy::vector::dot(q, q);
		return Q{-q.x / n, -q.y / n, -q.z / n, q.w / n};
	}
	template <typename Q>
	Q& inverse(Q& q) {
		return q = inverse(static_cast<const Q&>(q));
	}

	// Rotation matrix of normalize(q).
	template <typename Q>
	pod::Matrix<typename Q::type_t, 4, 4> matrix(const Q& q) {
		using T = typename Q::type_t;
		const Q n = zy::vector::normalize(q);
		const T x = n.x, y = n.y, z = n.z, w = n.w;
		return {{
			T(1) - T(2) * (y * y + z * z), T(2) * (x * y + z * w), T(2) * (x * z - y * w), T(0),
			T(2) * (x * y - z * w), T(1) - T(2) * (x * x + z * z), T(2) * (y * z + x * w), T(0),
			T(2) * (x * z + y * w), T(2) * (y * z - x * w), T(1) - T(2) * (x * x + y * y), T(0),
			T(0), T(0), T(0), T(1),
		}};
	}

	// Spherical interpolation along the shorter arc; t is not clamped.
	template <typename Q>
	Q slerp(const Q& a, const Q& bIn, std::type_identity_t<typename Q::type_t> t) {
		using T = typename Q::type_t;
		Q b = bIn;
		T d = a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
		if (d < T(0)) {
			b = zy::vector::negate(b);
			d = -d;
		}
		// Nearly parallel: plain linear mix, not normalised.
		if (d > T(1) - T(1) / T(8388608)) return zy::vector::mix(a, b, static_cast<double>(t), false);
		const T theta = static_cast<T>(std::acos(static_cast<double>(d)));
		const T wa = static_cast<T>(std::sin(static_cast<double>((T(1) - t) * theta)));
		const T wb = static_cast<T>(std::sin(static_cast<double>(t * theta)));
		const T inv = T(1) / static_cast<T>(std::sin(static_cast<double>(theta)));
		return zy::vector::multiply(zy::vector::add(zy::vector::multiply(a, wa), zy::vector::multiply(b, wb)), inv);
	}

	// The rotation turning +Z to forward and +Y toward up. Also handles a forward
	// pointing backwards (the other branches of the matrix-to-quaternion conversion).
	template <typename T = float>
	pod::Vector<T, 4> lookAt(const pod::Vector<T, 3>& forward, const pod::Vector<T, 3>& up) {
		auto f = zy::vector::normalize(forward);
		auto u = up;
		zy::vector::orthonormalize(u, f);
		const auto r = zy::vector::cross(u, f);
		// r, u, f are the rotated axes: the columns of the rotation matrix.
		pod::Vector<T, 4> q;
		const T trace = T(1) + r.x + u.y + f.z;
		if (trace > T(0)) {
			const T s = std::sqrt(trace);
			q.w = s / T(2);
			const T k = T(1) / (T(4) * q.w);
			q.x = (u.z - f.y) * k;
			q.y = (f.x - r.z) * k;
			q.z = (r.y - u.x) * k;
		} else if (r.x > u.y && r.x > f.z) {
			const T s = std::sqrt(T(1) + r.x - u.y - f.z) * T(2);
			q = {s / T(4), (u.x + r.y) / s, (f.x + r.z) / s, (u.z - f.y) / s};
		} else if (u.y > f.z) {
			const T s = std::sqrt(T(1) + u.y - r.x - f.z) * T(2);
			q = {(u.x + r.y) / s, s / T(4), (f.y + u.z) / s, (f.x - r.z) / s};
		} else {
			const T s = std::sqrt(T(1) + f.z - r.x - u.y) * T(2);
			q = {(f.x + r.z) / s, (f.y + u.z) / s, s / T(4), (r.y - u.x) / s};
		}
		return zy::vector::normalize(q);
	}

	// Euler angles from the components as stored (not normalised).
	template <typename Q>
	typename Q::type_t roll(const Q& q) {
		using T = typename Q::type_t;
		const T y = T(2) * (q.x * q.y + q.w * q.z);
		const T x = q.w * q.w + q.x * q.x - q.y * q.y - q.z * q.z;
		const T epsilon = T(1) / T(8388608);
		if (std::abs(x) < epsilon && std::abs(y) < epsilon) return T(0);
		return static_cast<T>(std::atan2(static_cast<double>(y), static_cast<double>(x)));
	}
	template <typename Q>
	typename Q::type_t pitch(const Q& q) {
		using T = typename Q::type_t;
		const T y = T(2) * (q.y * q.z + q.w * q.x);
		const T x = q.w * q.w - q.x * q.x - q.y * q.y + q.z * q.z;
		const T epsilon = T(1) / T(8388608);
		if (std::abs(x) < epsilon && std::abs(y) < epsilon)
			return static_cast<T>(T(2) * static_cast<T>(std::atan2(static_cast<double>(q.x), static_cast<double>(q.w))));
		return static_cast<T>(std::atan2(static_cast<double>(y), static_cast<double>(x)));
	}
}
