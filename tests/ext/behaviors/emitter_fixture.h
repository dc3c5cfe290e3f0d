#pragma once

#include <string>

#include <zy/ext/oal/audio.h>
#include <zy/ext/oal/emitter.h>
#include <zy/ext/oal/oal.h>
#include <zy/ext/oal/settings.h>

#include "engine/engine/object/load/fixture.h"
#include "support/assets.h"
#include "support/fake_clock.h"
#include "support/ogg_tone.h"

namespace test {
	// Entities under a test scene, in a data root of generated sounds, with the audio device
	// open on OpenAL Soft's null output and the engine clock in the test's hands.
	class EmitterTest : public zy::test::DocumentFixture {
	protected:
		void SetUp() override {
			zy::test::DocumentFixture::SetUp();
			zy::audio::muted = false;
			zy::audio::volumes::bgm = zy::audio::volumes::sfx = zy::audio::volumes::voice = 1.0f;
			ext::al::initialize();
			ASSERT_TRUE(ext::al::initialized()) << "run with ALSOFT_DRIVERS=null";
		}
		void TearDown() override {
			zy::test::DocumentFixture::TearDown();
			ext::al::destroy();
			zy::audio::muted = false;
			zy::audio::volumes::bgm = zy::audio::volumes::sfx = zy::audio::volumes::voice = 1.0f;
		}

		// A generated tone where sounds live (the data root's audio/), as a bare name finds it;
		// the full path.
		std::string tone(const std::string& name, double seconds) {
			return put("audio/" + name, test::oggTone(1, 22050, seconds));
		}

		// A child of the scene from the document, with the behavior bound and initialized.
		zy::Entity& entityWith(const std::string& behavior, const std::string& document) {
			zy::Entity& entity = scene().loadChild(zy::Serializer(document), false);
			zy::instantiator::bind(behavior, entity);
			entity.initialize();
			return entity;
		}

		// Frames: asset jobs finished, frame time moved on and the entity ticked (its queued
		// hooks fire in its tick once their time has passed).
		static void frames(zy::Entity& entity, int count = 1) {
			for (int i = 0; i < count; ++i) {
				::test::finishAssetJobs();
				zy::time::current.store(zy::time::current.load() + 0.016);
				entity.tick();
			}
		}

		static float gainOf(const zy::Audio& sound) {
			float gain = -1;
			if (sound.getMetadata()) sound.getMetadata()->al.source.get("GAIN", gain);
			return gain;
		}

		FakeClock clock;
	};
}
