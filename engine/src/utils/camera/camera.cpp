/*
 * Sets a camera's per-eye matrices by hand or derives the views from its transform, with a shared
 * frame stamp deciding when update recomputes them.
 */
#include <zy/utils/camera/camera.h>

#include <zy/utils/time/frame_clock.h>

namespace {
	// One ahead, so modified() holds through the next frame too: a stamp in frame 10 stores 11 and
	// lapses at 12.
	void stamp(pod::Camera& camera) { camera.modified = zy::time::frame.load() + 1; }

	template <typename Member>
	void setEyes(pod::Camera& camera, const pod::Matrix4f& matrix, std::uint8_t eye, Member member) {
		// An index above 5 writes every eye.
		if (eye > 5) {
			for (auto& each : camera.eyes) each.*member = matrix;
		} else {
			camera.eyes[eye].*member = matrix;
		}
		stamp(camera);
	}
}

namespace zy::camera {
	void view(pod::Camera& camera, const pod::Matrix4f& matrix, std::uint8_t eye) {
		setEyes(camera, matrix, eye, &pod::Camera::Eye::view);
	}

	void projection(pod::Camera& camera, const pod::Matrix4f& matrix, std::uint8_t eye) {
		setEyes(camera, matrix, eye, &pod::Camera::Eye::projection);
	}

	pod::Vector3f eye(const pod::Camera& camera, std::uint8_t) {
		// The full model matrix, so a parent's rotation and scale move the eye too.
		const auto model = zy::transform::model(camera.transform);
		return {model[12], model[13], model[14]};
	}

	bool modified(const pod::Camera& camera) { return camera.modified >= zy::time::frame.load(); }

	void update(pod::Camera& camera, bool force) {
		// Setting a projection stamps too, so it also holds back the view's recomputation unless
		// forced.
		if (!force && modified(camera)) return;
		const auto view = zy::matrix::inverse(zy::transform::model(camera.transform));
		for (auto& each : camera.eyes) each.view = view;
		stamp(camera);
	}
}
