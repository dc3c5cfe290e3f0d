/*
 * Inverts 4x4 matrices and builds perspective projections, both returned by value in one flat
 * sixteen-element order. The functions share no state: the flag below steers perspective alone, at
 * the moment of the call, so matrices built earlier keep their depth convention.
 */
#include <zy/utils/math/matrix.h>

#include <cmath>

namespace zy::matrix {
	// Read without synchronisation, so set it before other threads build projections; depth tests
	// and clears have to match the chosen convention.
	bool reverseInfiniteProjection = true;

	pod::Matrix4f inverse(const pod::Matrix4f& m) {
		// Adjugate: each element the signed 3x3 minor of the transposed position.
		pod::Matrix4f adj;
		adj[0] = m[5] * m[10] * m[15] - m[5] * m[11] * m[14] - m[9] * m[6] * m[15] + m[9] * m[7] * m[14] + m[13] * m[6] * m[11] - m[13] * m[7] * m[10];
		adj[4] = -m[4] * m[10] * m[15] + m[4] * m[11] * m[14] + m[8] * m[6] * m[15] - m[8] * m[7] * m[14] - m[12] * m[6] * m[11] + m[12] * m[7] * m[10];
		adj[8] = m[4] * m[9] * m[15] - m[4] * m[11] * m[13] - m[8] * m[5] * m[15] + m[8] * m[7] * m[13] + m[12] * m[5] * m[11] - m[12] * m[7] * m[9];
		adj[12] = -m[4] * m[9] * m[14] + m[4] * m[10] * m[13] + m[8] * m[5] * m[14] - m[8] * m[6] * m[13] - m[12] * m[5] * m[10] + m[12] * m[6] * m[9];
		adj[1] = -m[1] * m[10] * m[15] + m[1] * m[11] * m[14] + m[9] * m[2] * m[15] - m[9] * m[3] * m[14] - m[13] * m[2] * m[11] + m[13] * m[3] * m[10];
		adj[5] = m[0] * m[10] * m[15] - m[0] * m[11] * m[14] - m[8] * m[2] * m[15] + m[8] * m[3] * m[14] + m[12] * m[2] * m[11] - m[12] * m[3] * m[10];
		adj[9] = -m[0] * m[9] * m[15] + m[0] * m[11] * m[13] + m[8] * m[1] * m[15] - m[8] * m[3] * m[13] - m[12] * m[1] * m[11] + m[12] * m[3] * m[9];
		adj[13] = m[0] * m[9] * m[14] - m[0] * m[10] * m[13] - m[8] * m[1] * m[14] + m[8] * m[2] * m[13] + m[12] * m[1] * m[10] - m[12] * m[2] * m[9];
		adj[2] = m[1] * m[6] * m[15] - m[1] * m[7] * m[14] - m[5] * m[2] * m[15] + m[5] * m[3] * m[14] + m[13] * m[2] * m[7] - m[13] * m[3] * m[6];
		adj[6] = -m[0] * m[6] * m[15] + m[0] * m[7] * m[14] + m[4] * m[2] * m[15] - m[4] * m[3] * m[14] - m[12] * m[2] * m[7] + m[12] * m[3] * m[6];
		adj[10] = m[0] * m[5] * m[15] - m[0] * m[7] * m[13] - m[4] * m[1] * m[15] + m[4] * m[3] * m[13] + m[12] * m[1] * m[7] - m[12] * m[3] * m[5];
		adj[14] = -m[0] * m[5] * m[14] + m[0] * m[6] * m[13] + m[4] * m[1] * m[14] - m[4] * m[2] * m[13] - m[12] * m[1] * m[6] + m[12] * m[2] * m[5];
		adj[3] = -m[1] * m[6] * m[11] + m[1] * m[7] * m[10] + m[5] * m[2] * m[11] - m[5] * m[3] * m[10] - m[9] * m[2] * m[7] + m[9] * m[3] * m[6];
		adj[7] = m[0] * m[6] * m[11] - m[0] * m[7] * m[10] - m[4] * m[2] * m[11] + m[4] * m[3] * m[10] + m[8] * m[2] * m[7] - m[8] * m[3] * m[6];
		adj[11] = -m[0] * m[5] * m[11] + m[0] * m[7] * m[9] + m[4] * m[1] * m[11] - m[4] * m[3] * m[9] - m[8] * m[1] * m[7] + m[8] * m[3] * m[5];
		adj[15] = m[0] * m[5] * m[10] - m[0] * m[6] * m[9] - m[4] * m[1] * m[10] + m[4] * m[2] * m[9] + m[8] * m[1] * m[6] - m[8] * m[2] * m[5];

		// Expands along m[0] to m[3] with cofactors already in adj. For a diagonal of 2, 2, 2, 1,
		// adj[0] is 4 and det is 8, so element 0 ends as 4 / 8 = 0.5.
		const float det = m[0] * adj[0] + m[1] * adj[4] + m[2] * adj[8] + m[3] * adj[12];
		// A singular matrix comes back unchanged, with nothing to tell the caller so; only an
		// exact zero counts as singular.
		if (det == 0.0f) return m;
		const float invDet = 1.0f / det;
		for (unsigned char i = 0; i < 16; ++i) adj[i] *= invDet;
		return adj;
	}

	pod::Matrix4f perspective(float fov, float aspect, float near, float far) {
		pod::Matrix4f m{};
		// fov is the full vertical angle in radians; aspect enters the x term alone.
		const double h = std::tan(static_cast<double>(fov / 2.0f));
		if (reverseInfiniteProjection) {
			// Depth is near / z: 1 at the near plane, falling toward 0 at infinity.
			const float f = static_cast<float>(1.0 / h);
			m[0] = f / aspect;
			m[5] = -f;
			m[10] = 0.0f;
			// Puts view z into w, so the later divide is by z. With near 0.1, z = 10 gives depth
			// 0.01; far has no part in this branch.
			m[11] = 1.0f;
			m[14] = near;
		} else {
			// Depth -1 at the near plane, 1 at the far plane.
			const float t = static_cast<float>(h);
			m[0] = 1.0f / (aspect * t);
			m[5] = -(1.0f / t);
			// With near 1 and far 3 this is 2 and m[14] is -3: z = 1 gives (2 - 3) / 1 = -1, z = 3
			// gives (6 - 3) / 3 = 1.
			m[10] = (-near - far) / (near - far);
			m[11] = 1.0f;
			m[14] = near * (2.0f * far) / (near - far);
		}
		return m;
	}
}
