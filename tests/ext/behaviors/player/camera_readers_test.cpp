// What follows the player's camera on the main thread while the player ticks on a worker: the
// audio listener and the voxel volume (run under ThreadSanitizer as well).
#include <algorithm>
#include <cmath>
#include <functional>

#include <ext/behaviors/scene/frame.h>
#include <ext/behaviors/vxgi/behavior.h>

#include "fixture.h"

namespace {
	namespace keys = zy::inputs::kbm::states;

	class CameraReaders : public test::PlayerFixture {
	protected:
		static constexpr std::size_t turns = 300;

		// A player 1.7 up whose eye is 0.7 above it, looking up for 60 ticks, then down for 60, and
		// so on for 300 ticks on a worker; after each tick the main thread starts a frame and reads.
		zy::Entity& lookUpAndDownWhileReading(const std::function<void(zy::Entity&)>& read) {
			zy::Entity& entity = player(R"({"camera": {"position": [0, 0.7, 0]}, "movement": {"rotate": 3}})");
			tickOnAWorkerWhileReading(
				entity, turns,
				[](std::size_t i) {
					keys::Up = (i / 60) % 2 == 0;
					keys::Down = !keys::Up;
				},
				read);
			return entity;
		}
	};

	class GameplayPlayerListener : public CameraReaders {};
	class GameplayPlayerVolume : public CameraReaders {};
}

// Every place the listener takes is one the player's camera had, and both looks reach it.
TEST_F(GameplayPlayerListener, FollowsTheCameraOfAPlayerTickingOnAWorker) {
	float lowest = 0, highest = 0;
	std::size_t misplaced = 0;
	zy::Entity& entity = lookUpAndDownWhileReading([&](zy::Entity& player) {
		const auto listener = ext::scenebehavior::listenerPlace(player);
		misplaced += std::abs(listener.position.y - (1.7f + 0.7f)) > 1e-4f || std::abs(zy::vector::length(listener.forward) - 1) > 1e-3f;
		// The listener looks the other way along the camera's forward axis.
		lowest = std::min(lowest, -listener.forward.y);
		highest = std::max(highest, -listener.forward.y);
	});
	EXPECT_EQ(misplaced, 0u);
	const auto last = ext::scenebehavior::listenerPlace(entity);
	EXPECT_NEAR(-last.forward.y, view(entity).forward.y, 1e-5f);
	EXPECT_GT(highest, 0.5f);
	EXPECT_LT(lowest, -0.5f);
}

// The voxel volume is placed around the camera's eye every frame, whichever way it looks.
TEST_F(GameplayPlayerVolume, StaysAroundTheCameraOfAPlayerTickingOnAWorker) {
	ext::vxgi::Metadata volume;
	volume.extents.min = {-8, -8, -8};
	volume.extents.max = {8, 8, 8};
	const auto around = ext::vxgi::volumeMatrix({0, 1.7f + 0.7f, 0}, volume.extents.min, volume.extents.max);
	std::size_t misplaced = 0;
	lookUpAndDownWhileReading([&](zy::Entity&) {
		volume.matrix = zy::matrix::identity();
		ext::vxgi::updateVolume(scene(), volume);
		misplaced += !zy::matrix::equals(volume.matrix, around);
	});
	EXPECT_EQ(misplaced, 0u);
}

// The listener stands where the frame is drawn from: a tick that turns the camera later in the
// frame reaches the listener with the next frame, as it reaches the picture.
TEST_F(GameplayPlayerListener, StandsWhereTheFrameIsDrawnFrom) {
	zy::Entity& entity = player(R"({"camera": {"position": [0, 0.7, 0]}, "movement": {"rotate": 3}})");
	zy::scene::getGraph(scene());
	zy::time::frame.fetch_add(1);
	const auto drawn = zy::scene::getCamera(entity).getTransform().forward;
	keys::Up = true;
	tick(entity, 10);
	ASSERT_GT(view(entity).forward.y, drawn.y + 0.1f);
	EXPECT_NEAR(-ext::scenebehavior::listenerPlace(entity).forward.y, drawn.y, 1e-5f);
	zy::time::frame.fetch_add(1);
	EXPECT_NEAR(-ext::scenebehavior::listenerPlace(entity).forward.y, view(entity).forward.y, 1e-5f);
}
