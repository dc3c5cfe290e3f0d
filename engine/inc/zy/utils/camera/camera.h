#pragma once

#include <cstdint>

#include <zy/utils/math/matrix.h>
#include <zy/utils/math/transform.h>
#include <zy/utils/math/vector.h>

namespace pod {
	// A transform plus six eyes (one per cube-map face for lights; otherwise all alike),
	// and the frame stamp that tells renderers when the camera last changed.
	struct Camera {
		struct Eye {
			Matrix4f view = zy::matrix::identity();
			Matrix4f projection = zy::matrix::identity();
		};

		bool stereoscopic = true;
		// Modified while this is not below zy::time::frame; stamps are frame + 1.
		std::uint64_t modified = 0;
		Transform<float> transform;
		Eye eyes[6];
	};
}

namespace zy::camera {
	// Eye 0-5 sets that eye, any index above 5 all six; both stamp the camera.
	void view(pod::Camera& camera, const pod::Matrix4f& matrix, std::uint8_t eye = 6);
	void projection(pod::Camera& camera, const pod::Matrix4f& matrix, std::uint8_t eye = 6);
	// The camera's world position: the translation of its full model matrix.
	pod::Vector3f eye(const pod::Camera& camera, std::uint8_t eye = 0);
	// Unless forced, does nothing while the camera counts as modified; otherwise sets
	// every eye's view to the inverse of the transform's model matrix and stamps.
	void update(pod::Camera& camera, bool force = false);
	bool modified(const pod::Camera& camera);
}

namespace zy {
	class Camera {
	public:
		Camera() = default;

		pod::Camera& data() { return m_camera; }
		const pod::Camera& data() const { return m_camera; }

		pod::Transform<float>& getTransform() { return m_camera.transform; }
		const pod::Transform<float>& getTransform() const { return m_camera.transform; }
		// Copies the whole transform, its parent reference included; does not stamp.
		void setTransform(const pod::Transform<float>& transform) { m_camera.transform = transform; }

		// An index above 5 gives eye 5.
		pod::Matrix4f& getView(std::uint8_t eye = 0) { return m_camera.eyes[clampEye(eye)].view; }
		const pod::Matrix4f& getView(std::uint8_t eye = 0) const { return m_camera.eyes[clampEye(eye)].view; }
		pod::Matrix4f& getProjection(std::uint8_t eye = 0) { return m_camera.eyes[clampEye(eye)].projection; }
		const pod::Matrix4f& getProjection(std::uint8_t eye = 0) const { return m_camera.eyes[clampEye(eye)].projection; }

		void setView(const pod::Matrix4f& matrix, std::uint8_t eye = 6) { zy::camera::view(m_camera, matrix, eye); }
		void setProjection(const pod::Matrix4f& matrix, std::uint8_t eye = 6) { zy::camera::projection(m_camera, matrix, eye); }

		bool modified() const { return zy::camera::modified(m_camera); }
		void setStereoscopic(bool stereoscopic) { m_camera.stereoscopic = stereoscopic; }

		pod::Vector3f getEye(std::uint8_t eye = 0) const { return zy::camera::eye(m_camera, eye); }
		void update(bool force = false) { zy::camera::update(m_camera, force); }

	private:
		static constexpr std::uint8_t clampEye(std::uint8_t eye) { return eye > 5 ? 5 : eye; }

		pod::Camera m_camera;
	};
}
