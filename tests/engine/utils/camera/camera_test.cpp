/*
 * Checks how a camera keeps a view and a projection matrix for six eyes and when it recomputes the
 * views from its transform. The outcome depends on the global frame counter: setting a matrix
 * stamps the camera with the current frame plus one, and an unforced update is held back until
 * that stamp has passed. The fixture therefore pins the counter to 100, and tests move it by hand.
 * The eye position, by contrast, is read from the transform chain without an update.
 */
#include <zy/utils/camera/camera.h>

#include <gtest/gtest.h>

#include <numbers>

#include <zy/utils/time/frame_clock.h>

namespace {
	// Runs each test at a chosen frame and restores the clock afterwards.
	class CameraTest : public ::testing::Test {
	protected:
		void SetUp() override { saved = zy::time::frame.load(); zy::time::frame = 100; }
		void TearDown() override { zy::time::frame = saved; }
		std::uint64_t saved = 0;
	};

	// Not a usable transform, only a matrix whose single value shows which setter call wrote it.
	pod::Matrix4f filled(float value) {
		pod::Matrix4f m;
		for (int i = 0; i < 16; ++i) m[i] = value;
		return m;
	}
}

TEST_F(CameraTest, Defaults) {
	const zy::Camera camera;
	EXPECT_TRUE(camera.data().stereoscopic);
	EXPECT_EQ(camera.data().modified, 0u);
	EXPECT_EQ(camera.getTransform().reference, nullptr);
	for (int eye = 0; eye < 6; ++eye) {
		EXPECT_TRUE(zy::matrix::equals(camera.getView(eye), zy::matrix::identity()));
		EXPECT_TRUE(zy::matrix::equals(camera.getProjection(eye), zy::matrix::identity()));
	}
	// The class may add no data members or virtual functions to the plain struct.
	static_assert(sizeof(zy::Camera) == sizeof(pod::Camera));
}

TEST_F(CameraTest, EyeIndices) {
	zy::Camera camera;
	// An index past the last eye, 5, writes all six views.
	camera.setView(filled(7), 7);
	for (int eye = 0; eye < 6; ++eye) EXPECT_TRUE(zy::matrix::equals(camera.getView(eye), filled(7)));
	// The current frame, 100, plus one.
	EXPECT_EQ(camera.data().modified, 101u);

	camera.setView(filled(5), 5);
	EXPECT_TRUE(zy::matrix::equals(camera.getView(5), filled(5)));
	EXPECT_TRUE(zy::matrix::equals(camera.getView(4), filled(7)));
	// Getters treat a large index differently from setters: they clamp it to eye 5. Comparing
	// addresses shows that the same stored matrix is returned, not a copy.
	EXPECT_EQ(&camera.getView(9), &camera.getView(5));
	EXPECT_EQ(&camera.getProjection(200), &camera.getProjection(5));

	camera.setProjection(filled(3), 2);
	EXPECT_TRUE(zy::matrix::equals(camera.getProjection(2), filled(3)));
	EXPECT_TRUE(zy::matrix::equals(camera.getProjection(1), zy::matrix::identity()));
}

TEST_F(CameraTest, ModifiedStampAndUnforcedUpdates) {
	zy::Camera camera;
	EXPECT_FALSE(camera.modified());
	// Without an index all eyes are set. This also stamps 101, which is what holds back the
	// updates in frames 100 and 101.
	camera.setProjection(filled(2));
	camera.getTransform().position = {1, 2, 3};

	// Frames F and F + 1: modified, an unforced update changes nothing.
	for (std::uint64_t frame : {100u, 101u}) {
		zy::time::frame = frame;
		EXPECT_TRUE(camera.modified()) << frame;
		camera.update();
		EXPECT_TRUE(zy::matrix::equals(camera.getView(0), zy::matrix::identity())) << frame;
	}
	// Frame F + 2: recomputed, and stamped again.
	zy::time::frame = 102;
	EXPECT_FALSE(camera.modified());
	camera.update();
	// The view is the inverse of the model, so the position {1, 2, 3} appears negated in elements
	// 12 to 14.
	EXPECT_EQ(camera.getView(3)[12], -1.0f);
	EXPECT_EQ(camera.getView(0)[14], -3.0f);
	EXPECT_TRUE(zy::matrix::equals(camera.getProjection(4), filled(2)));
	// The recomputation happened in frame 102, so the new stamp is 103.
	EXPECT_EQ(camera.data().modified, 103u);

	// setTransform and setStereoscopic do not stamp.
	zy::time::frame = 200;
	camera.setTransform(pod::Transform<float>{});
	camera.setStereoscopic(false);
	EXPECT_FALSE(camera.modified());
	EXPECT_FALSE(camera.data().stereoscopic);
}

TEST_F(CameraTest, ForcedUpdateInvertsTheChainedModel) {
	zy::Camera camera;
	camera.update(true);
	for (int eye = 0; eye < 6; ++eye) EXPECT_TRUE(zy::matrix::equals(camera.getView(eye), zy::matrix::identity()));

	pod::Transform<float> parent;
	parent.position = {0, 5, 0};
	parent.orientation = zy::quaternion::axisAngle(pod::Vector3f{0, 1, 0}, std::numbers::pi_v<float> / 2);
	camera.getTransform().position = {1, 0, 0};
	camera.getTransform().reference = &parent;
	camera.update(true);
	// A view times the model it inverts gives the identity, so this covers the parent's rotation
	// and offset without spelling out the expected matrix.
	const auto product = camera.getView(2) * zy::transform::model(camera.getTransform());
	for (int i = 0; i < 16; ++i) EXPECT_NEAR(product[i], zy::matrix::identity()[i], 1e-6f) << i;
}

TEST_F(CameraTest, EyeIsTheWorldPosition) {
	zy::Camera camera;
	pod::Transform<float> parent;
	parent.position = {10, 0, 0};
	camera.getTransform().position = {1, 2, 3};
	camera.getTransform().reference = &parent;
	EXPECT_EQ(camera.getEye(0), (pod::Vector3f{11, 2, 3}));
	EXPECT_EQ(camera.getEye(3), camera.getEye(0));

	// The parent's rotation and scale move the eye as they move the rendered view.
	parent.orientation = zy::quaternion::axisAngle(pod::Vector3f{0, 1, 0}, std::numbers::pi_v<float> / 2);
	parent.scale = {2, 2, 2};
	const auto eye = camera.getEye();
	// Scaling {1, 2, 3} by 2 gives {2, 4, 6}, a quarter turn about y makes that {6, 4, -2}, and
	// the parent's offset of 10 in x gives {16, 4, -2}.
	EXPECT_NEAR(eye.x, 16.0f, 1e-5f);
	EXPECT_NEAR(eye.y, 4.0f, 1e-5f);
	EXPECT_NEAR(eye.z, -2.0f, 1e-5f);
}
